#include "shell/view_kit.hpp"

#include <map>
#include <mutex>

#include "media/shot.hpp"

namespace kit {

gui::Element label(std::string content, float size, gui::Color color) {
    gui::Element t = gui::text(std::move(content));
    t.size(size).color(color);
    return t;
}

gui::Element glyph(uint32_t codepoint, float size, gui::Color color) {
    gui::Element g = gui::icon(codepoint, size);
    g.color(color);
    return g;
}

gui::Element text_button(gui::Element content, Message message, gui::Padding padding) {
    gui::Element b = gui::button(std::move(content));
    b.padding(padding).style(gui::ButtonStyle(gui::style::text_button)).on_press(std::move(message));
    return b;
}

gui::Element text_button(std::string content, float size, gui::Color color, Message message, gui::Padding padding) {
    return text_button(label(std::move(content), size, color), std::move(message), padding);
}

namespace {

// Picture ids for icons sit between the toolkit's own and the frames'.
constexpr uint64_t ICON_IDS = uint64_t(1) << 61;

// The pictures of the icons the worker has decoded (`apps::decoded_icon`),
// made once each so the toolkit uploads each once.
struct Decoded {
    std::mutex lock;
    std::map<uint64_t, gui::ImageHandle> pictures;
};

Decoded& decoded() {
    static Decoded d;
    return d;
}

}  // namespace

gui::ImageHandle icon_image(const apps::AppEntry& app) {
    const apps::Icon& icon = app.icon;
    if (icon.decoded()) {
        gui::ImageHandle h;
        h.id = ICON_IDS | icon.id();
        h.width = static_cast<int>(icon.width());
        h.height = static_cast<int>(icon.height());
        h.rgba = icon.pixels();
        return h;
    }
    if (icon.encoded().empty()) return {};
    Decoded& d = decoded();
    std::lock_guard guard(d.lock);
    if (auto it = d.pictures.find(icon.id()); it != d.pictures.end()) return it->second;
    // Not decoded yet: the tile colour shows until the worker is done.
    auto pixels = apps::decoded_icon(icon);
    if (!pixels) return {};
    gui::ImageHandle h;
    if (pixels->decoded() && pixels->width() > 0 && pixels->height() > 0) {
        h.id = ICON_IDS | icon.id();
        h.width = static_cast<int>(pixels->width());
        h.height = static_cast<int>(pixels->height());
        h.rgba = pixels->pixels();
    }
    d.pictures[icon.id()] = h;
    return h;
}

gui::Element app_icon(const apps::AppEntry& app, float size) {
    gui::ImageHandle picture = icon_image(app);
    gui::Element inner;
    if (picture.valid()) {
        inner = gui::image(picture);
        inner.width(size).height(size).fit(gui::Fit::Contain);
    } else {
        // Until the picture is there: the app's tile colour.
        gui::Style tile;
        tile.background(gui::Color{app.tile.red / 255.0f, app.tile.green / 255.0f, app.tile.blue / 255.0f, 1});
        tile.border.radius = gui::Radius(0.27f * size);
        inner = gui::container(gui::space());
        inner.width(size).height(size).style(tile);
    }
    gui::Element plate = gui::container(inner);
    plate.style(gui::style::icon_plate(size));
    return plate;
}

size_t decoded_icon_count() {
    Decoded& d = decoded();
    std::lock_guard guard(d.lock);
    return d.pictures.size();
}

}  // namespace kit
