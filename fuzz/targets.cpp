// The parsers of outside input, each as one fuzz target: records off a
// socket and the protobuf reader, the JSON reader, control-line replies,
// beacons, adb's listings and the phone's tool output, dumpsys and
// uiautomator dumps, the settings file, and the picture decoder.

#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

#include "automation/uidump.hpp"
#include "base/config.hpp"
#include "base/json.hpp"
#include "base/net.hpp"
#include "base/picture.hpp"
#include "base/text.hpp"
#include "clipboard/notify.hpp"
#include "clipboard/sms.hpp"
#include "fuzz.hpp"
#include "link/adb.hpp"
#include "link/beacon.hpp"
#include "link/devices.hpp"
#include "link/display_id.hpp"
#include "media/media.hpp"
#include "panel/apps_admin.hpp"
#include "panel/gfxinfo.hpp"
#include "panel/guard.hpp"
#include "panel/health.hpp"
#include "session/apps.hpp"
#include "session/proto.hpp"
#include "session/rpc.hpp"
#include "streams/stream.hpp"
#include "support/png_bytes.hpp"

#include <turbojpeg.h>

namespace fuzz {

namespace {

std::string fixture(const char* relative) {
    std::ifstream in(std::string(VORN_SOURCE_DIR) + "/tests/fixtures/" + relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string be32(uint32_t n) {
    return {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
}

// Bytes that arrive on a socket and end: the peer wrote them and hung up.
net::Socket socket_with(std::string_view bytes) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return net::Socket();
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fds[1], bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    ::close(fds[1]);
    net::Socket s(fds[0]);
    s.set_read_timeout(net::Ms{1000});
    return s;
}

// Records off a socket: the service RPC's framing and the control lines'
// length-prefixed block; the first byte picks which.
void records(std::string_view input) {
    if (input.empty()) return;
    const bool rpc_side = (input[0] & 1) == 0;
    auto s = socket_with(input.substr(1));
    if (!s.valid()) return;
    if (rpc_side) {
        while (auto f = rpc::read_frame(s)) require(f->payload.size() + 1 <= rpc::MAX_RECORD, "record within its limit");
    } else if (auto block = apps::read_block(s)) {
        require(block->size() <= apps::BLOCK_REPLY_MAX, "block within its limit");
    }
}

// The video framing, the access-unit cutter and every protobuf record.
void protobuf(std::string_view input) {
    std::vector<uint8_t> pending(input.begin(), input.end());
    const size_t before = pending.size();
    for (const auto& u : stream::parse_framed(pending)) require(u.size() < before, "unit inside the bytes");
    pending.assign(input.begin(), input.end());
    size_t cut = 0;
    for (const auto& u : stream::split_access_units(pending)) cut += u.size();
    require(cut + pending.size() <= before, "units and the rest inside the bytes");
    (void)stream::take_paused_unit(pending);

    (void)proto::decode_ack(input);
    (void)proto::decode_text(input);
    (void)proto::decode_text_at(input, 2);
    (void)proto::decode_video_info(input);
    (void)proto::decode_dir_entry(input);
    (void)proto::decode_listing(input);
    (void)proto::decode_chunk(input);
    (void)proto::decode_apps(input);
    (void)proto::decode_sys(input);
    (void)proto::decode_caps(input);
    (void)proto::decode_appops(input);
    (void)proto::decode_sms_event(input);
    (void)proto::decode_sms_recent(input);
    (void)proto::decode_stream(input);
    (void)proto::decode_doc_info(input);
    (void)proto::decode_page_image(input);
}

// The value as the writer can give it back: a number too large for a double
// reads as infinite, which the writer writes as null.
json::Value as_written(const json::Value& v) {
    if (auto n = v.as_number()) return std::isfinite(*n) ? v : json::Value();
    if (auto a = v.as_array()) {
        json::Array out;
        for (const auto& e : *a) out.push_back(as_written(e));
        return out;
    }
    if (auto o = v.as_object()) {
        json::Object out;
        for (const auto& [k, e] : *o) out.emplace_back(k, as_written(e));
        return out;
    }
    return v;
}

// The JSON reader; what it reads, the writer writes back to the same value.
void json_reader(std::string_view input) {
    auto parsed = json::parse(input);
    if (!parsed) return;
    const std::string text = json::to_text(*parsed);
    auto again = json::parse(text);
    require(bool(again), "the written text reads back");
    require(*again == as_written(*parsed), "the written text reads back to the same value");
}

// Control-line replies and the words put into control lines.
void control_replies(std::string_view input) {
    (void)apps::parse_screen(input);
    (void)apps::parse_size(input);
    (void)apps::parse_orientation(input);
    if (apps::plain_word(input))
        for (char c : input) require(c != ' ' && c != '\n' && c != '\r' && c != '\t', "a plain word has no space");
}

void beacons(std::string_view input) { (void)rpc::parse_beacon(input); }

// adb's own listings and the one-line answers of the phone's tools.
void adb_output(std::string_view input) {
    for (const auto& row : adb::parse_devices(input)) require(adb::valid_serial(row.serial), "a listed serial is valid");
    (void)adb::parse_wifi_ip(input);
    (void)adb::parse_session_token(input);
    (void)adb::parse_display_id(input);
    (void)adb::running_service_line(input);
    (void)adb::parse_task(input, "com.example.app");
    (void)adb::visible_task(input, "com.example.app");
    (void)adb::parse_wm_size(input);
    (void)adb::parse_volume_reply(input);
    (void)adb::parse_volume_set_reply(input);
    (void)devices::Registry::parse(input);
    (void)devices::parse_describe(input);
    (void)devices::instance_of(input);
    (void)sms::parse_rows(input);
    (void)sms::parse_clock(input);
    const std::string shown = text::printable(input);
    for (unsigned char c : shown) require(c >= 0x20 && c != 0x7f, "nothing printable is a control byte");
}

// dumpsys of the notification, battery, thermal, activity, gfxinfo, usage
// and media services, and the package listings.
void dumpsys(std::string_view input) {
    (void)notify::parse(input);
    (void)health::parse_device(input);
    (void)health::parse_battery(input);
    (void)health::parse_thermal(input);
    (void)health::parse_foreground(input);
    (void)health::parse_gfx(input);
    (void)gfxinfo::parse(input);
    (void)guard::parse_usage(input);
    (void)apps_admin::parse_installed(input);
    (void)apps_admin::parse_system_packages(input);
    (void)apps_admin::parse_launch_counts(input);
    (void)media::parse(input);
    (void)scanner::parse_display_id(input);
}

void uiautomator(std::string_view input) {
    auto nodes = macro_tool::parse_nodes(input);
    for (const auto& n : nodes) {
        if (n.center()) require(n.bounds.has_value(), "a centre comes from bounds");
    }
    (void)macro_tool::locate(nodes, macro_tool::Target::selector(macro_tool::Target::Kind::Text, "确定"));
    (void)macro_tool::target_at(nodes, 500, 500);
    (void)macro_tool::parse_bounds(input);
    (void)macro_tool::decode_entities(input);
}

// The settings file: read, and written values patched in read back the
// same. Three keys an input (picked by its bytes) keep a run short.
void settings(std::string_view input) {
    config::Config c;
    c.apply(input);
    std::string text(input);
    size_t pick = input.size();
    for (unsigned char b : input.substr(0, 16)) pick = pick * 31 + b;
    for (int k = 0; k < 3; ++k) {
        std::string_view key = config::SAVED_KEYS[(pick >> (8 * k)) % config::SAVED_KEYS.size()];
        auto v = c.value_of(key);
        require(bool(v), "every written key has a text");
        text = config::patch(text, key, *v);
    }
    config::Config again;
    again.apply(text);
    require(again == c, "the patched file reads back to the same settings");
}

// The decoder of outside pictures, under the bounds of two of its uses: an
// app icon (decoded as it is) and a thumbnail (shrunk to its box as it is
// decoded). A picture is refused or comes whole, within the use's bounds.
// The runner bounds the heap an input may hold to what the decoder may take
// beside the largest picture those uses return, so a decoder that unpacks
// more than the picture's rows, or holds what it is about to shrink, is a
// finding.
constexpr size_t PICTURE_HEAP = picture::ICON_PIXELS * 4 * 3 / 2 + (16 << 20);

void pictures(std::string_view input) {
    if (auto d = picture::decode(input, picture::ICON_PIXELS)) {
        require(uint64_t(d->width) * d->height <= picture::ICON_PIXELS, "no icon past its bound");
        require(d->rgba.size() == size_t(d->width) * d->height * 4, "every pixel of the icon there");
    }
    if (auto d = picture::decode(input, picture::THUMB_PIXELS, picture::THUMB_SIDE)) {
        require(d->width <= picture::THUMB_SIDE && d->height <= picture::THUMB_SIDE, "the thumbnail within its box");
        require(d->width > 0 && d->height > 0, "a thumbnail of some size");
        require(d->rgba.size() == size_t(d->width) * d->height * 4, "every pixel of the thumbnail there");
    }
}

// A JPEG of noise, baseline or progressive, made by the library the decoder uses.
std::string jpeg_of(int width, int height, bool progressive) {
    std::string rgb(size_t(width) * height * 3, '\0');
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = char(i * 37 + 11);
    tjhandle tj = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, reinterpret_cast<const unsigned char*>(rgb.data()), width, 0, height, TJPF_RGB, &jpeg, &size,
                TJSAMP_420, 75, progressive ? TJFLAG_PROGRESSIVE : 0);
    std::string out(reinterpret_cast<char*>(jpeg), size);
    tjFree(jpeg);
    tjDestroy(tj);
    return out;
}

}  // namespace

const std::vector<Target>& targets() {
    static const std::vector<Target> all = [] {
        const std::string hello = proto::text(1, "0123456789abcdef0123456789abcdef");
        std::vector<Target> t;
        t.push_back({"records",
                     records,
                     {std::string(1, '\0') + be32(3) + "\x02" + "ab" + be32(1) + "\x04",
                      std::string(1, '\1') + be32(5) + "hello", std::string(1, '\1') + be32(0xffffffff)},
                     // A length near the limit costs a buffer of that size each time:
                     // the limit itself is in the unit tests, here the small ones.
                     {be32(0), be32(1), be32(5), be32(0xffffffff)}});
        t.push_back({"protobuf",
                     protobuf,
                     {hello, proto::text(1, "/sdcard/DCIM") + proto::text(2, proto::text(1, "a.jpg")),
                      be32(3) + "\x02" + "ab" + be32(1) + "\x01",
                      std::string("\0\0\0\1\x67\xaa\0\0\1\x68\xbb\0\0\1\x65\x88\x84\0\0\1\x41\x9a", 23)},
                     {"\x08", "\x12", "\x1a", "\x22", "\x80\x80\x80\x80\x80\x80\x80\x80\x80\x01", "\x0a\xff\xff\xff\x0f",
                      std::string("\0\0\1\x09\xf0", 5), std::string("\0\0\1\x06", 4)}});
        t.push_back({"json",
                     json_reader,
                     {R"({"command":"--tap","args":[100,200.5,true,null],"display":1})",
                      R"([{"version":"0.2.4","published":"2025-01-01","mandatory":false,"sha256":"ab"}])",
                      R"({"a":{"b":[1e308,-0.0,5e-324,"\u00e9\ud83d\ude00"]}})", "[[[[[[[[[[]]]]]]]]]]"},
                     {"{", "}", "[", "]", "\"", "\\u", "\\ud800", ",", ":", "1e999", "-", "0.1", "true", "null",
                      "9007199254740993", "\"\\n\""},
                     1024});
        t.push_back({"control",
                     control_replies,
                     {"ok 3 12 1080x2400", "ok 1 -5", "portrait", "landscape\n", "vorn.page.png", "err busy"},
                     {"ok", " ", "x", "\xe3\x80\x80", "\xc2\x85", "4294967296", "-"},
                     600});
        t.push_back({"beacons",
                     beacons,
                     {R"(VORN1{"port":27186,"video":27183,"control":27180,"proto":1,"tag":"phone","tap":0,"mode":"m","cap":7})",
                      R"(VORN1{"port":27186,"tap":3,"tag":"p"})"},
                     {"VORN1", "{", "}", "\"port\":", "\"tap\":", "\"tag\":\"", ",", "+", "65536"},
                     512});
        t.push_back({"adb",
                     adb_output,
                     {"List of devices attached\nR58M device usb:1-1 product:x model:Pixel_7 device:y transport_id:1\n"
                      "192.168.1.20:5555\toffline\n\n",
                      "30: wlan0: <UP>\n    inet 192.168.1.7/24 brd 192.168.1.255 scope global wlan0\n",
                      "{\"token\":\"abc\",\"pid\":1}", "vorn.VornServer on 127.0.0.1\ndisplay id=3\n",
                      "Physical size: 1080x2400\nOverride size: 720x1600\n",
                      "Row: 0 address=10690000, body=验证码 123456, date=1700000000000\n",
                      "R58M\tPixel\t1700000000\t0\tGoogle\n",
                      "  taskId=12: com.example.app/.Main bounds=[0,0][1080,2400] userId=0 visible=true displayId=2\n"},
                     {"device", "offline", "usb:", "model:", "\t", "\n", ":", "inet ", "display id=", "taskId=",
                      "displayId=", "\x1b[", "\xc2\x9b"}});
        t.push_back({"dumpsys",
                     dumpsys,
                     {fixture("notify/dump.txt"), fixture("panel/battery.txt"), fixture("panel/device.txt"),
                      fixture("panel/gfxinfo.txt"), fixture("panel/pm_list.txt"), fixture("panel/thermal.txt"),
                      fixture("panel/usagestats.txt"),
                      "  Sessions Stack - have 1 sessions:\n    package=com.example.radio\n"
                      "      state=PlaybackState {state=PLAYING(3), position=-1, speed=1.5, updated=2}\n"
                      "      metadata: size=3, description=Song, Artist, Album\n"},
                     {"\n", "=", ": ", "  ", "package=", "state=", "level: ", "Janky frames: ", "time=\"",
                      "mCurrentFocus=", "uniqueId=", "99999999999999999999", "-1", "nan"},
                     8192});
        t.push_back({"uiautomator",
                     uiautomator,
                     {fixture("ui/dialog.xml"), fixture("ui/webview.xml")},
                     {"<node ", "bounds=\"[0,0][1080,2400]\"", "text=\"", "&amp;", "&#x1F600;", "&#", "'", "\"", ">",
                      "[-2147483648,0][2147483647,1]"},
                     8192});
        t.push_back({"settings",
                     settings,
                     {std::string(config::DEFAULT_TEXT.substr(0, 1500)),
                      "[phone]\nwidth = +5 ; c\n[ Net ]\nvideo_port = 92719\n[compat]\ncom.Foo = 1x2@3\n[keys]\nctrl+a = home\n"},
                     {"[", "]", "=", ";", "#", "\n", "\r\n", "phone", "net", "compat", "keys", "true", "1e2", "-1",
                      "18446744073709551616"},
                     2048});
        // Rows each start with their filter byte.
        std::string rgba_rows;
        for (int y = 0; y < 16; ++y) {
            rgba_rows += '\1';
            for (int x = 0; x < 16 * 4; ++x) rgba_rows += char(x * 7 + y);
        }
        std::string adam7;  // 8x8 grey, interlaced: seven passes of their own rows
        for (auto [w, h] : {std::pair{1, 1}, {1, 1}, {2, 1}, {2, 2}, {4, 2}, {4, 4}, {8, 4}})
            for (int r = 0; r < h; ++r) adam7 += '\0' + std::string(size_t(w), char(0x40 * r + w));
        std::vector<std::string> picture_seeds{
            png_bytes::with(1, 1, 8, 0, 0, std::string("\0\x80", 2)), png_bytes::with(16, 16, 8, 6, 0, rgba_rows),
                      png_bytes::with(16, 16, 8, 6, 0, rgba_rows, 0, 7), png_bytes::with(8, 8, 8, 0, 1, adam7),
                      png_bytes::with(2, 2, 16, 2, 0, std::string(2 * 13, '\3')),
                      png_bytes::with(4, 1, 2, 3, 0, std::string("\0\x1b", 2)) ,
                      // Inflate bombs: a picture of one pixel, or a few rows,
                      // whose data goes on for megabytes of zeros.
                      png_bytes::bomb(32 << 20),
                      png_bytes::with(64, 64, 8, 6, 1, "", 32 << 20, 4096), png_bytes::with(3, 2, 1, 0, 0, "", 16 << 20),
                      std::string("GIF89a\1\0\1\0\0\0\0,\0\0\0\0\1\0\1\0\0\2\2D\1\0;", 26),
                      jpeg_of(24, 16, false), jpeg_of(24, 16, true),
                      // 2 x 2 BMP, 24 bits, rows padded to 4 bytes.
                      std::string("BM\x46\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\2\0\0\0\2\0\0\0\1\0\x18\0\0\0\0\0"
                                  "\x10\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 54) +
                          std::string("\xff\0\0\0\xff\0\0\0\0\0\xff\xff\xff\xff\0\0", 16)};
        // Image data without its zlib header behind a `CgBI` chunk at every
        // place a chunk can stand, unpacking to 32 MB: read from two bytes in,
        // its data is a short stream that ends within the rows.
        for (size_t at = 0; at < png_bytes::chunks_of(png_bytes::cgbi_bomb(0, 0)).size(); ++at)
            picture_seeds.push_back(png_bytes::cgbi_bomb(32 << 20, at));
        t.push_back({"picture",
                     pictures,
                     std::move(picture_seeds),
                     {"IHDR", "IDAT", "IEND", "PLTE", "tRNS", "CgBI", be32(0), be32(1), be32(64), be32(0x7fffffff),
                      std::string("\x78\x9c", 2), std::string("\x08\x06\0\0\1", 5), std::string("\xff\xc0", 2),
                      std::string("\xff\xc2", 2), std::string("\xff\xda", 2), std::string("\xff\xd9", 2),
                      std::string("\x20\0", 2), std::string("\0\x20", 2)},
                     1 << 17,
                     PICTURE_HEAP});
        return t;
    }();
    return all;
}

}  // namespace fuzz
