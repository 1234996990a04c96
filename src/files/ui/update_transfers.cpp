// Handlers for the file transfers.
// Not built yet: each arm changes nothing until its feature arrives.

#include "app/handlers.hpp"

Task on(App&, msg::StartTransfers&) { return {}; }
Task on(App&, msg::FilesDownload&) { return {}; }
Task on(App&, msg::FilesDropped&) { return {}; }
Task on(App&, msg::UploadChunk&) { return {}; }
Task on(App&, msg::UploadDone&) { return {}; }
Task on(App&, msg::TransferFailed&) { return {}; }
Task on(App&, msg::DownloadChunk&) { return {}; }
Task on(App&, msg::DownloadDone&) { return {}; }
