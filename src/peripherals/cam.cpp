#include "peripherals/cam.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "link/adb.hpp"
#include "peripherals/audio.hpp"
#include "peripherals/bridge.hpp"
#include "base/config.hpp"
#include "base/helpers.hpp"
#include "peripherals/mic.hpp"
#include "session/proto.hpp"
#include "base/shell_quote.hpp"
#include "base/text.hpp"

namespace cam {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* mode_text(const Writer& writer) {
    switch (writer.kind.index()) {
        case 0: return "v4l2loopback";
        case 1: return "文件";
        default: return "录像";
    }
}

// ---- decoding ----------------------------------------------------------

Info decode_info(std::string_view payload) {
    Info info;
    proto::for_fields(payload, [&](proto::Reader& r, proto::Field f) {
        switch (f.number) {
            case 1: return proto::read_u32(r, f, info.width);
            case 2: return proto::read_u32(r, f, info.height);
            case 3: return proto::read_u32(r, f, info.third);
            case 4: return proto::read_u32(r, f, info.rotation);
            default: return proto::Step::skip;
        }
    });
    return info;
}

std::optional<Frame> decode_frame(std::string_view payload) {
    Frame frame;
    proto::for_fields(payload, [&](proto::Reader& r, proto::Field f) {
        if (f.number == 1 && f.wire == proto::wire::len) {
            // A length running past the end discards what was read so far.
            auto b = r.bytes();
            frame.picture = b ? std::string(*b) : std::string();
            return proto::Step::next;
        }
        if (f.number == 2) return proto::read_u64(r, f, frame.stamp);
        if (f.number == 3) return proto::read_flag(r, f, frame.flag);
        return proto::Step::skip;
    });
    if (frame.picture.empty()) return std::nullopt;
    return frame;
}

// ---- the link ----------------------------------------------------------

namespace {

using Shared = bridge::Shared<Stats>;
using Link = bridge::Link<Stats>;

bridge::Slot<Stats> SLOT("摄像头链路已经在跑了");
bridge::Winding WINDING;

std::string missing_device_text(uint32_t n) {
    return "没有 /dev/video" + std::to_string(n) + "：先 sudo modprobe v4l2loopback video_nr=" + std::to_string(n) +
           " exclusive_caps=1";
}

// The writer processes and raw file of one phone connection.
struct Output {
    std::vector<proc::Child> procs;
    int file = -1;
    bool started = false;

    void open_file() {
        auto path = h264_path();
        std::error_code ec;
        if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
        file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    }
    void begin(const Writer& writer, uint32_t rotation) {
        started = true;
        if (auto* d = std::get_if<Writer::Device>(&writer.kind)) {
            if (auto c = spawn_ffmpeg(device_args(d->number, rotation))) procs.push_back(std::move(*c));
            else open_file();
        } else if (auto* r = std::get_if<Writer::Record>(&writer.kind)) {
            std::error_code ec;
            fs::create_directories(r->folder, ec);
            auto recorder = spawn_ffmpeg(recorder_args(r->folder, std::max<uint32_t>(r->seconds, 5)));
            if (recorder) procs.push_back(std::move(*recorder));
            if (auto motion = spawn_ffmpeg(motion_args(r->folder))) procs.push_back(std::move(*motion));
            if (!recorder) open_file();
        } else {
            open_file();
        }
    }
    void write(std::string_view bytes) {
        for (auto& p : procs) p.write(bytes);
        if (file >= 0) {
            size_t done = 0;
            while (done < bytes.size()) {
                ssize_t n = ::write(file, bytes.data() + done, bytes.size() - done);
                if (n <= 0) break;
                done += size_t(n);
            }
        }
    }
    ~Output() {
        for (auto& p : procs) p.close_in();
        for (auto& p : procs) p.wait();  // ffmpeg finishes its output on end of input
        if (file >= 0) ::close(file);
    }
};

void pump(net::Socket& socket, Writer writer, std::optional<uint32_t> rotation, std::stop_token stop,
          Shared& shared) {
    if (auto* d = std::get_if<Writer::Device>(&writer.kind)) {
        if (!fs::exists("/dev/video" + std::to_string(d->number))) {
            shared.status(missing_device_text(d->number));
            writer.kind = Writer::File{};
        }
    }
    auto window = std::chrono::steady_clock::now();
    uint64_t count = 0;
    {
        Output out;
        while (!stop.stop_requested()) {
            auto rec = bridge::read(socket, MAX_RECORD);
            if (!rec) break;
            if (rec->type == 1) {
                auto info = decode_info(rec->payload);
                shared.update([&](Stats& s) { s.info = info; });
                if (!out.started) out.begin(writer, rotation.value_or(info.rotation));
            } else if (rec->type == 2) {
                if (auto frame = decode_frame(rec->payload)) {
                    if (out.started) out.write(frame->picture);
                    shared.update([&](Stats& s) {
                        ++s.frames;
                        s.bytes += frame->picture.size();
                    });
                    ++count;
                }
            }
            auto now = std::chrono::steady_clock::now();
            std::chrono::duration<float> lasted = now - window;
            if (lasted >= 1s) {
                float fps = float(count) / lasted.count();
                shared.update([&](Stats& s) { s.fps = fps; });
                window = now;
                count = 0;
            }
        }
    }
    shared.update([](Stats& s) {
        s.status = "手机断开";
        s.fps = 0;
    });
}

void serve(std::stop_token stop, net::Listener listener, Writer writer, std::optional<uint32_t> rotation,
           peers::Rule phone, std::shared_ptr<Shared> shared, std::shared_ptr<std::atomic<bool>> done) {
    while (!stop.stop_requested()) {
        if (auto conn = listener.accept(200ms)) {
            // Frames come from the phone alone; anyone else is closed unread.
            if (!peers::admits(phone, conn->fd())) continue;
            conn->set_nodelay();
            conn->set_read_timeout(5000ms);
            shared->status("手机已连上");
            try {
                pump(*conn, writer, rotation, stop, *shared);
            } catch (...) {
                shared->status("上一路连接出错了，继续等");
            }
            conn->close();
            if (!bridge::pause(stop, 300ms)) break;
        }
    }
    listener.close();
    shared->update([](Stats& s) {
        s.running = false;
        s.status = "未启动";
    });
    *done = true;
}

}  // namespace

uint16_t port() { return uint16_t(std::min<uint32_t>(config::get().net_video_port + 30u, 65535)); }

Result<void> start(uint16_t port, Writer writer, std::optional<uint32_t> rotation, peers::Rule phone) {
    // A link stopped just before still holds the port while it winds down.
    WINDING.wait(std::chrono::seconds(8));
    return SLOT.start([&]() -> Result<Link> {
        auto listener = net::listen("0.0.0.0", port);
        if (!listener) return fail(bridge::listen_failure(port, listener.error()));
        auto shared = std::make_shared<Shared>();
        shared->stats.mode = mode_text(writer);
        shared->stats.status = "等手机连上来";
        shared->stats.running = true;
        auto done = std::make_shared<std::atomic<bool>>(false);
        Link link{shared, done, {}};
        link.thread = std::jthread(serve, std::move(*listener), std::move(writer), rotation, std::move(phone), shared, done);
        return link;
    });
}

bool stop() {
    return SLOT.stop([](Link& link) { WINDING.track(link.done); });
}

bool running() { return SLOT.running(); }

Stats stats() { return SLOT.stats(); }

// ---- the computer's side -----------------------------------------------

namespace {

std::optional<std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return s.str();
}

std::mutex TAIL_LOCK;
std::string WRITER_TAIL;

}  // namespace

std::optional<uint32_t> parse_video_nr(std::string_view text) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string_view::npos) end = text.size();
        auto piece = adb::trim(text.substr(start, end - start));
        if (!piece.empty() && piece[0] == '+') piece.remove_prefix(1);
        if (!piece.empty() && piece.size() <= 10 &&
            std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            auto v = std::stoull(std::string(piece));
            if (v <= 0xffffffffull) return uint32_t(v);
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<Loopback> loopback() {
    auto nr = read_text("/sys/module/v4l2loopback/parameters/video_nr");
    if (!nr) return std::nullopt;
    auto n = parse_video_nr(*nr);
    if (!n) return std::nullopt;
    auto name = read_text("/sys/class/video4linux/video" + std::to_string(*n) + "/name");
    return Loopback{*n, name ? std::string(adb::trim(*name)) : "/dev/video" + std::to_string(*n)};
}

bool always_visible() {
    auto text = read_text("/sys/module/v4l2loopback/parameters/exclusive_caps");
    if (!text) return false;
    auto t = adb::trim(*text);
    return !t.empty() && t[0] == 'N';
}

bool label_is_default() {
    auto d = loopback();
    return d && d->name.starts_with("Dummy video device");
}

bool device_busy(uint32_t number) {
    auto r = proc::run({"fuser", "/dev/video" + std::to_string(number)}, {.timeout = 10s});
    return r.started && (!r.out.empty() || !r.err.empty());
}

Result<std::string> probe_consumer(uint32_t number) {
    auto r = proc::run({"ffmpeg", "-hide_banner", "-loglevel", "info", "-f", "v4l2", "-i",
                        "/dev/video" + std::to_string(number), "-frames:v", "1", "-f", "null", "-"},
                       {.timeout = 15s});
    if (!r.started) return fail("跑不了 ffmpeg：" + r.start_error);
    std::vector<std::string> lines;
    std::istringstream in(r.err);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    if (!r.success()) {
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            if (it->find("Error") != std::string::npos || it->find("error") != std::string::npos ||
                it->find("busy") != std::string::npos)
                return fail(std::string(adb::trim(*it)));
        return fail("打不开");
    }
    for (auto& l : lines) {
        bool raw = l.find("Video: rawvideo") != std::string::npos;
        bool rate = l.find("Video: ") != std::string::npos && l.find("fps") != std::string::npos;
        if (!raw && !rate) continue;
        std::string rest(adb::trim(std::string_view(l).substr(l.find("Video:") + 6)));
        while (!rest.empty() && rest.back() == '.') rest.pop_back();
        return rest;
    }
    return std::string("能打开（格式未解析）");
}

Result<std::string> rename_loopback(uint32_t number, const std::string& label) {
    std::string pkexec = fs::exists("/usr/bin/pkexec") ? "/usr/bin/pkexec" : fs::exists("/bin/pkexec") ? "/bin/pkexec" : "";
    if (pkexec.empty()) return fail("没有 pkexec：这台机器不能弹授权框，只能手动 modprobe");
    const std::string n = std::to_string(number);
    std::string err;
    auto first = proc::spawn({pkexec, "sh", "-c",
                              "modprobe -r v4l2loopback 2>/dev/null; modprobe v4l2loopback video_nr=" + n +
                                  " card_label='" + label + "' exclusive_caps=0 max_buffers=8 max_openers=10"},
                             {.in = proc::Stream::discard}, &err);
    if (!first) return fail("跑不了 pkexec：" + err);
    // The system's authorisation dialog waits for the user.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    int status = -1;
    for (;;) {
        if (auto st = first->poll()) {
            status = *st;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            first->kill();
            first->wait();
            return fail("等系统授权超时（30 秒内没有确认）");
        }
        std::this_thread::sleep_for(120ms);
    }
    if (status != 0 || !loopback())
        proc::run({pkexec, "sh", "-c", "modprobe v4l2loopback video_nr=" + n + " exclusive_caps=0 max_buffers=8 max_openers=10"},
                  {.timeout = 30s});
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(150ms);
        auto d = loopback();
        if (d && d->name.find(label) != std::string::npos) return "/dev/video" + n + " 现在叫「" + label + "」";
    }
    return fail("模块加载了，但设备名字没变（看 dmesg | tail）");
}

std::optional<std::string> rotation_filter(uint32_t rotation) {
    switch (rotation % 360) {
        case 90: return "transpose=1";
        case 180: return "hflip,vflip";
        case 270: return "transpose=2";
        default: return std::nullopt;
    }
}

std::vector<std::string> device_args(uint32_t number, uint32_t rotation) {
    std::vector<std::string> a{"-hide_banner", "-loglevel", "error", "-fflags", "nobuffer", "-f", "h264", "-i", "pipe:0"};
    if (auto f = rotation_filter(rotation)) a.insert(a.end(), {"-vf", *f});
    a.insert(a.end(), {"-pix_fmt", "yuv420p", "-f", "v4l2", "/dev/video" + std::to_string(number)});
    return a;
}

std::vector<std::string> recorder_args(const std::string& folder, uint32_t seconds) {
    return {"-hide_banner", "-loglevel", "error", "-f", "h264", "-i", "pipe:0", "-c", "copy", "-f", "segment",
            "-segment_time", std::to_string(std::max<uint32_t>(seconds, 5)), "-reset_timestamps", "1", "-strftime",
            "1", folder + "/cam-%Y%m%d-%H%M%S.mp4"};
}

std::vector<std::string> motion_args(const std::string& folder) {
    return {"-hide_banner", "-loglevel", "error", "-f", "h264", "-i", "pipe:0", "-vf",
            "select='gt(scene,0.02)',metadata=print:file=" + folder + "/motion.log", "-an", "-f", "null", "-"};
}

void note_writer_line(std::string_view line) {
    std::lock_guard g(TAIL_LOCK);
    WRITER_TAIL.append(line);
    WRITER_TAIL.push_back('\n');
    if (WRITER_TAIL.size() > 2000) {
        size_t cut = WRITER_TAIL.size() - 1200;
        // Start at a character boundary: skip UTF-8 continuation bytes.
        while (cut < WRITER_TAIL.size() && (static_cast<uint8_t>(WRITER_TAIL[cut]) & 0xC0) == 0x80) ++cut;
        WRITER_TAIL.erase(0, cut);
    }
}

std::optional<std::string> writer_note() {
    std::string tail;
    {
        std::lock_guard g(TAIL_LOCK);
        tail = WRITER_TAIL;
    }
    auto t = adb::trim(tail);
    if (t.empty()) return std::nullopt;
    auto nl = t.rfind('\n');
    return std::string(nl == std::string_view::npos ? t : t.substr(nl + 1));
}

namespace {

bool valid_utf8(std::string_view s) { return text::lossy_utf8(s) == s; }

void watch(int fd) {
    std::string pending;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buf, size_t(n));
        size_t nl;
        bool bad = false;
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!valid_utf8(line)) { bad = true; break; }
            note_writer_line(line);
        }
        if (bad) break;
    }
    if (!pending.empty() && valid_utf8(pending)) note_writer_line(pending);
    ::close(fd);
}

}  // namespace

std::optional<proc::Child> spawn_ffmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"ffmpeg"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = proc::spawn(argv, {.in = proc::Stream::pipe, .out = proc::Stream::discard, .err = proc::Stream::pipe});
    if (!child) return std::nullopt;
    std::thread(watch, child->take_err()).detach();
    return child;
}

fs::path h264_path() {
    fs::path base;
    if (const char* x = std::getenv("XDG_DATA_HOME")) base = x;
    else base = fs::path(std::getenv("HOME") ? std::getenv("HOME") : "") / ".local/share";
    return base / "android-vorn" / "vorn-cam.h264";
}

// ---- the companion app -------------------------------------------------

fs::path apk_path() {
    const fs::path rel = "apk/out/vorn-cam.apk";
    if (const char* e = std::getenv("ANDROID_VORN_CAM_APK"); e && *e) return e;
    std::error_code ec;
    if (fs::exists("/usr/share/android-vorn/vorn-cam.apk", ec)) return "/usr/share/android-vorn/vorn-cam.apk";
    if (fs::exists(rel, ec)) return rel;
    auto dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
    for (int i = 0; !ec && i < 6; ++i, dir = dir.parent_path()) {
        if (fs::exists(dir / rel, ec)) return dir / rel;
        if (dir == dir.parent_path()) break;
    }
    return rel;
}

bool deployed(const std::string& serial) {
    if (adb::trim(adb::shell(serial, std::string("pm path ") + PACKAGE)).empty()) return false;
    auto dump = adb::shell(serial, std::string("dumpsys package ") + PACKAGE);
    auto at = dump.find("versionCode=");
    if (at == std::string::npos) return true;
    size_t i = at + 12, j = i;
    while (j < dump.size() && j - i <= 10 && dump[j] >= '0' && dump[j] <= '9') ++j;
    if (j == i || j - i > 10) return true;
    auto v = std::stoull(dump.substr(i, j - i));
    return v > 0xffffffffull || v >= 3;
}

Result<std::string> deploy(const std::string& serial) {
    auto apk = apk_path();
    if (!fs::exists(apk))
        return fail("找不到 " + apk.string() + "（先跑 ./apk/build.sh，或用 ANDROID_VORN_CAM_APK 指向已构建的 APK）");
    auto push = adb::adb(serial, {"push", adb::local_operand(apk.string()), "/data/local/tmp/vorn-cam.apk"});
    std::string lower = push;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.find("error") != std::string::npos) return fail(one_line(push, 120));
    auto install = adb::shell(serial, "pm install -r -t /data/local/tmp/vorn-cam.apk");
    if (install.find("Success") == std::string::npos) return fail(one_line(install, 120));
    adb::shell(serial, std::string("pm grant ") + PACKAGE + " android.permission.CAMERA");
    adb::shell(serial, std::string("pm grant ") + PACKAGE + " android.permission.RECORD_AUDIO");
    adb::shell(serial, std::string("am force-stop ") + PACKAGE);
    return std::string("已安装 VornCam");
}

Picture picture_settings() {
    auto c = config::get();
    return {c.cam_width, c.cam_height, c.cam_fps, c.cam_bitrate};
}

int facing_number(std::string_view facing) {
    if (facing.size() != 4) return 0;
    std::string l(facing);
    std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return std::tolower(c); });
    return l == "back" ? 1 : 0;
}

namespace {

bool launch_failed(const std::string& out) {
    std::string lower = out;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.find("error") != std::string::npos || out.find("Exception") != std::string::npos;
}

bool other_role_runs() { return audio::running() || mic::running(); }

}  // namespace

std::optional<std::string> launch(const std::string& serial, const std::string& host, uint16_t port,
                                  const std::string& facing, const Picture& p, std::optional<uint16_t> mic_port,
                                  const std::string& token) {
    std::string line;
    if (!other_role_runs()) line = std::string("am force-stop ") + PACKAGE + "; ";
    line += std::string("am start -n ") + COMPONENT + " --es host " + files::quote(host) + " --ei port " +
            std::to_string(port) +
            " --ei width " + std::to_string(p.width) + " --ei height " + std::to_string(p.height) + " --ei fps " +
            std::to_string(p.fps) + " --ei bitrate " + std::to_string(p.bitrate) + " --ei facing " +
            std::to_string(facing_number(facing)) + " --ei cam 1";
    if (mic_port) line += " --ei micport " + std::to_string(*mic_port) + " --es token " + files::quote(token);
    if (auto ep = audio::app_endpoint())
        line += " --ei speaker 1 --ei speakerport " + std::to_string(ep->first) + " --es stoken " +
                files::quote(ep->second);
    auto out = adb::adb(serial, {"shell", line});
    if (launch_failed(out)) return one_line(out, 120);
    return std::nullopt;
}

void shutdown(const std::string& serial) {
    if (!other_role_runs()) {
        adb::adb(serial, {"shell", std::string("am force-stop ") + PACKAGE});
        return;
    }
    std::string cmd = std::string("am start -n ") + COMPONENT + " --ei cam 0";
    auto out = adb::adb(serial, {"shell", cmd});
    if (std::getenv("VORN_AUDIO_DEBUG"))
        std::fprintf(stderr, "[debug] camera stop: %s → %s\n", cmd.c_str(), std::string(adb::trim(out)).c_str());
}

GadgetCaps parse_gadget(std::string_view config, std::string_view gadget_dir, std::string_view selinux) {
    GadgetCaps caps;
    auto built_in = [&](std::string_view option) {
        const std::string want = std::string(option) + "=y";
        for (auto line : adb::lines(config))
            if (adb::trim(line) == want) return true;
        return false;
    };
    caps.uac2 = built_in("CONFIG_USB_CONFIGFS_F_UAC2");
    caps.uvc = built_in("CONFIG_USB_CONFIGFS_F_UVC");
    caps.hid = built_in("CONFIG_USB_CONFIGFS_F_HID");
    caps.ffs = built_in("CONFIG_USB_CONFIGFS_F_FS");
    caps.rxrpc = built_in("CONFIG_AF_RXRPC");
    caps.sig_force = built_in("CONFIG_MODULE_SIG_FORCE");
    caps.gadget_dir = adb::trim(gadget_dir);
    caps.selinux = adb::trim(selinux);
    return caps;
}

GadgetCaps gadget_capabilities(const std::string& serial) {
    return parse_gadget(adb::shell(serial, "gzip -dc /proc/config.gz 2>/dev/null"),
                        adb::shell(serial, "ls /config/usb_gadget 2>&1 | head -1"),
                        adb::shell(serial, "getenforce 2>/dev/null"));
}

std::string local_address(const std::string& serial) {
    const std::string ip = adb::wifi_ip(serial);
    if (ip.empty()) return "";
    return address_toward(ip).value_or("");
}

// ---- features ----------------------------------------------------------

Result<void> ensure_deployed(const std::string& serial) {
    if (deployed(serial)) return {};
    auto r = deploy(serial);
    if (!r) return fail(r.error());
    return {};
}

Result<std::string> start_camera(const std::string& serial) {
    VORN_TRY(ensure_deployed(serial));
    const auto c = config::get();
    const uint16_t p = port();
    auto host = phone_dial_host(serial, p).value_or("");
    if (host.empty()) return fail("拿不到本机在这个网络里的地址（手机连上了吗？）");
    const std::string d = "/dev/video" + std::to_string(c.cam_device);
    Writer writer{Writer::File{}};
    if (auto lb = loopback()) writer.kind = Writer::Device{lb->number};
    else if (fs::exists(d)) writer.kind = Writer::Device{c.cam_device};
    const bool file = std::holds_alternative<Writer::File>(writer.kind);
    VORN_TRY(start(p, writer, std::nullopt, phone_peers(serial)));
    if (auto err = launch(serial, host, p, c.cam_facing, picture_settings(), std::nullopt, "")) return fail(*err);
    if (!file) return "手机摄像头 → " + d + "（" + host + ":" + std::to_string(p) + "）";
    return "没有 " + d + "，先写文件 " + h264_path().string() + "；sudo modprobe v4l2loopback video_nr=" +
           std::to_string(c.cam_device) + " exclusive_caps=1 之后就是摄像头";
}

std::optional<std::string> name_system_camera() {
    auto lb = loopback();
    if (!lb) return std::nullopt;
    if (always_visible() && !label_is_default()) return std::nullopt;
    if (device_busy(lb->number))
        return "设备正被其它程序占用：关掉那个相机程序后再开一次，才会自动改名/修好可见性";
    auto r = rename_loopback(lb->number, LABEL);
    if (r) return *r;
    return "系统摄像头没配置成功：" + r.error();
}

Result<std::string> camera_shot(const std::string& serial, const std::string& output) {
    const auto c = config::get();
    VORN_TRY(ensure_deployed(serial));
    const uint16_t p = port();
    auto host = phone_dial_host(serial, p).value_or("");
    if (host.empty()) return fail("拿不到本机地址");
    if (auto started = start(p, Writer{Writer::File{}}, std::nullopt, phone_peers(serial)); !started)
        return fail(running() ? "摄像头链路已经在跑了（先 --cam-stop）" : started.error());
    if (auto err = launch(serial, host, p, c.cam_facing, picture_settings(), std::nullopt, "")) {
        stop();
        return fail(*err);
    }
    for (int look = 0; look < 41; ++look) {
        if (stats().frames >= 30) break;
        if (look < 40) std::this_thread::sleep_for(200ms);
    }
    Stats s = stats();
    shutdown(serial);
    stop();
    std::this_thread::sleep_for(300ms);
    if (s.frames == 0) return fail("一帧都没收到（" + s.status + "）");
    auto raw = h264_path();
    if (!fs::exists(raw)) return fail("没有写到 " + raw.string());
    std::vector<std::string> argv{"ffmpeg", "-y", "-hide_banner", "-loglevel", "error", "-f", "h264", "-i",
                                  raw.string(), "-frames:v", "1"};
    if (auto f = rotation_filter(s.info.rotation)) argv.insert(argv.end(), {"-vf", *f});
    argv.push_back(output);
    auto r = proc::run(argv, {.timeout = 30s});
    if (!r.started) return fail(r.start_error);
    if (r.timed_out) return fail("ffmpeg 30 秒内没有从录下的画面里取出一张");
    if (!r.success()) return fail(one_line(r.err, 120));
    return output + "（" + std::to_string(s.info.width) + "x" + std::to_string(s.info.height) + "，" +
           std::to_string(s.frames) + " 帧，旋转 " + std::to_string(s.info.rotation) + "°）";
}

Result<std::string> watch_start(const std::string& serial, const std::string& folder) {
    VORN_TRY(ensure_deployed(serial));
    const uint16_t p = port();
    auto host = phone_dial_host(serial, p).value_or("");
    if (host.empty()) return fail("拿不到本机地址");
    const auto c = config::get();
    if (auto started = start(p, Writer{Writer::Record{folder, 300}}, std::nullopt, phone_peers(serial)); !started)
        return fail(running() ? "摄像头链路已经在跑（先关掉摄像头）" : started.error());
    if (auto err = launch(serial, host, p, c.cam_facing, picture_settings(), std::nullopt, "")) {
        stop();
        return fail(*err);
    }
    return "监控中：每 5 分钟一段，写到 " + folder;
}

}  // namespace cam
