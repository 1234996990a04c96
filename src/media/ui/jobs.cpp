#include "media/ui/jobs.hpp"

#include <fmt/format.h>

#include <exception>

#include "link/adb.hpp"
#include "link/auth.hpp"
#include "media/mediafeed.hpp"
#include "media/shot.hpp"
#include "media/ui/pictures.hpp"
#include "peripherals/cam.hpp"

namespace mediaui {

std::string thrown_text(std::string_view templ) {
    std::string why = "未知错误";
    try {
        throw;
    } catch (const std::exception& e) {
        why = e.what();
    } catch (...) {
    }
    return fmt::format(fmt::runtime(templ), why);
}

Cover load_cover(const std::string& serial) {
    Cover c;
    auto bytes = mediafeed::cover(serial);
    if (!bytes) return c;
    c.colour = player::dominant(*bytes);
    if (auto picture = screen_picture(*bytes, ART_SIDE)) c.image = std::move(picture.value());
    c.png = std::move(*bytes);
    return c;
}

namespace {

// The picture of the current page; an undecodable one fails like an
// unreadable picture header does.
Result<gui::ImageHandle> decoded_page(const viewer::Page& page) {
    if (!page.bytes) return fail("不是能解码的图片：没有数据");
    auto picture = screen_picture(*page.bytes, PAGE_SIDE);
    if (!picture) return fail(fmt::format("不是能解码的图片：{}", picture.error()));
    return picture;
}

}  // namespace

Opened open_document(const std::string& serial, const std::string& path, uint16_t rpc_port) {
    std::optional<viewer::PhoneLink> link;
    // Only a phone file needs the service; looking its host up may set up
    // the USB forwards, which is why it happens here and not in the handler.
    if (viewer::looks_like_phone_path(path) && !serial.empty()) {
        auto host = adb::service_host(serial);
        if (!host.empty()) link = viewer::PhoneLink{host, auth::for_phone(serial).value_or(""), rpc_port};
    }
    Opened o;
    o.viewer = viewer::open(path, link);
    if (!o.viewer) return o;
    auto page = o.viewer->cache.find(o.viewer->current);
    if (page == o.viewer->cache.end()) return o;
    auto picture = decoded_page(page->second);
    if (!picture) o.viewer = fail(picture.error());
    else o.image = std::move(picture.value());
    return o;
}

Rendered render_page(const viewer::Viewer& working_copy, uint32_t n) {
    Rendered r;
    r.page = viewer::load_page(working_copy, n);
    if (!r.page) return r;
    auto picture = decoded_page(*r.page);
    if (!picture) r.page = fail(picture.error());
    else r.image = std::move(picture.value());
    return r;
}

Shot take_screenshot(const std::string& serial, bool long_one) {
    auto taken = shot::take(serial, long_one);
    Shot s{taken.text, std::nullopt};
    if (taken.png)
        if (auto picture = screen_picture(*taken.png, PREVIEW_SIDE))
            s.preview = Preview{std::move(picture.value()), taken.path, ""};
    return s;
}

Result<std::string> phone_camera(const std::string& serial, const std::filesystem::path& png) {
    return cam::camera_shot(serial, png.string());
}

}  // namespace mediaui
