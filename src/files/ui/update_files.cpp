// Handlers for the file manager.
// Not built yet: each arm changes nothing until its feature arrives.

#include "app/handlers.hpp"

Task on(App&, msg::FilesGo&) { return {}; }
Task on(App&, msg::FilesListed&) { return {}; }
Task on(App&, msg::ThumbsLoaded&) { return {}; }
Task on(App&, msg::FilesNote&) { return {}; }
Task on(App&, msg::FilesTrashed&) { return {}; }
Task on(App&, msg::FilesClick&) { return {}; }
Task on(App&, msg::FilesOpen&) { return {}; }
Task on(App&, msg::SetFilesGrid&) { return {}; }
Task on(App&, msg::FilesSortBy&) { return {}; }
Task on(App&, msg::FilesRenameStart&) { return {}; }
Task on(App&, msg::FilesRenameChanged&) { return {}; }
Task on(App&, msg::FilesRename&) { return {}; }
Task on(App&, msg::FilesCutCopy&) { return {}; }
Task on(App&, msg::FilesPaste&) { return {}; }
Task on(App&, msg::FilesPlan&) { return {}; }
Task on(App&, msg::FilesBatchChanged&) { return {}; }
Task on(App&, msg::FilesBatchRename&) { return {}; }
Task on(App&, msg::FilesNewFolder&) { return {}; }
Task on(App&, msg::FilesTrash&) { return {}; }
Task on(App&, msg::FilesRestore&) { return {}; }
