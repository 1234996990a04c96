#pragma once
// The document viewer's window body: the header with the file name and its
// renderer, the page, picture or text, and the footer with the page, zoom,
// retry and close chips above the status line. A pure view of the viewer
// state; every chip sends a ViewerCommand with the viewer's generation.

#include <cstdint>
#include <map>
#include <string>

#include "app/app.hpp"
#include "gui/element.hpp"
#include "media/viewer.hpp"

namespace mediaui {

// `images` holds the decoded pictures of the cached pages by page id.
gui::Element viewer_body(const viewer::Viewer* v, const std::string& error,
                         const std::map<uint64_t, gui::ImageHandle>& images);
gui::Element chip(const std::string& label, Message message, bool active);
gui::Element chip(gui::Element content, Message message, bool active);

// The whole viewer window body: the media player while a media file is
// prepared, played or failed, the document viewer otherwise.
gui::Element media_body(const App& app, gui::Size body);

}  // namespace mediaui
