#include "peripherals/pulse.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <array>
#include <chrono>
#include <cstdlib>

#include "base/proc.hpp"
#include "base/text.hpp"
#include "peripherals/sound.hpp"

#ifndef VORN_PULSE_MODULE_SOURCE
#define VORN_PULSE_MODULE_SOURCE "tools/pulse-module.c"
#endif

namespace pulse {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t MAX_PACKET = 1u << 20;
constexpr std::array<const char*, 3> LIBRARIES{"/usr/lib/x86_64-linux-gnu/libpulse.so.0", "/usr/lib/libpulse.so.0",
                                               "/usr/lib64/libpulse.so.0"};
constexpr std::array<const char*, 3> COMPILERS{"cc", "gcc", "clang"};

bool up_to_date(const fs::path& tool, const fs::path& source) {
    std::error_code e1, e2;
    if (!fs::exists(tool, e1) || !fs::exists(source, e2)) return false;
    auto t = fs::last_write_time(tool, e1);
    auto s = fs::last_write_time(source, e2);
    return !e1 && !e2 && t >= s;
}

void put_u32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

uint32_t get_u32(std::string_view s, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
    return v;
}

// The module tool run with a verb; its output, or the reason it failed.
Result<std::string> run_tool(const std::vector<std::string>& args) {
    auto tool = module_tool();
    if (!tool) return fail("没有编译器，装不了 libpulse 小工具");
    std::vector<std::string> argv{tool->string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = proc::run(argv, {.input = std::string(), .timeout = 15s});
    if (!run.started) return fail("跑不了 " + tool->string() + "：" + run.start_error);
    if (!run.success()) return fail(std::string(text::trim(text::lossy_utf8(run.err))));
    return text::lossy_utf8(run.out);
}

Result<net::Socket> connect_local(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) return fail(std::strerror(path.empty() ? ENOENT : ENAMETOOLONG));
    std::memcpy(addr.sun_path, path.data(), path.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(std::strerror(errno));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        int e = errno;
        ::close(fd);
        return fail(std::strerror(e));
    }
    return net::Socket(fd);
}

std::string io_text(net::Io io) {
    if (io == net::Io::timeout) return std::strerror(ETIMEDOUT);
    if (io == net::Io::closed) return std::strerror(EPIPE);
    return std::strerror(errno);
}

}  // namespace

std::optional<fs::path> tool_path() {
    const char* home = std::getenv("HOME");
    if (!home) return std::nullopt;
    return fs::path(home) / ".cache/android-vorn/pulse-module";
}

fs::path tool_source() { return VORN_PULSE_MODULE_SOURCE; }

std::optional<fs::path> module_tool() {
    auto tool = tool_path();
    if (!tool) return std::nullopt;
    const fs::path source = tool_source();
    if (up_to_date(*tool, source)) return tool;
    std::error_code ec;
    fs::create_directories(tool->parent_path(), ec);
    if (ec) return std::nullopt;
    std::string library;
    for (const char* l : LIBRARIES)
        if (fs::exists(l, ec)) {
            library = l;
            break;
        }
    if (library.empty()) return std::nullopt;
    // Built beside the tool and moved over it, so a second caller never runs
    // a half-written program.
    const fs::path part = tool->string() + "." + std::to_string(::getpid()) + ".part";
    for (const char* cc : COMPILERS) {
        auto run = proc::run({cc, "-O2", "-o", part.string(), source.string(), library}, {.timeout = 120s});
        if (!run.success()) continue;
        fs::rename(part, *tool, ec);
        if (!ec) return tool;
    }
    fs::remove(part, ec);
    return std::nullopt;
}

std::string pipe_source_arguments(const std::string& fifo, const std::string& source) {
    return "file=" + fifo + " format=s16le rate=48000 channels=1 source_name=" + source +
           " source_properties=device.description=手机麦克风";
}

Result<uint32_t> load_pipe_source(const std::string& fifo, const std::string& source) {
    auto out = run_tool({"load", "module-pipe-source", pipe_source_arguments(fifo, source)});
    if (!out) return fail(out.error());
    auto number = sound::parse_u32(text::trim(*out));
    if (!number) return fail("加载成功但拿不到模块号");
    return *number;
}

Result<void> unload_module(uint32_t number) {
    auto out = run_tool({"unload", std::to_string(number)});
    if (!out) return fail(out.error());
    return {};
}

// ---- the diagnostic -------------------------------------------------------------

std::string packet(uint32_t tag, uint8_t command, std::string_view fields) {
    std::string out;
    out.reserve(9 + fields.size());
    put_u32(out, static_cast<uint32_t>(5 + fields.size()));
    put_u32(out, tag);
    out.push_back(static_cast<char>(command));
    out.append(fields);
    return out;
}

void tag_u32(std::string& fields, uint32_t value) {
    fields.push_back('u');
    put_u32(fields, value);
}

void tag_string(std::string& fields, std::string_view text) {
    fields.push_back('t');
    put_u32(fields, static_cast<uint32_t>(text.size() + 1));
    fields.append(text);
    fields.push_back('\0');
}

void tag_bytes(std::string& fields, std::string_view bytes) {
    fields.push_back('x');
    put_u32(fields, static_cast<uint32_t>(bytes.size()));
    fields.append(bytes);
}

std::optional<Packet> read_packet(net::Socket& socket) {
    char head[4];
    if (socket.read_exact(head) != net::Io::ok) return std::nullopt;
    const uint32_t len = get_u32(std::string_view(head, 4), 0);
    if (len < 5 || len > MAX_PACKET) return std::nullopt;
    std::string body(len, '\0');
    if (socket.read_exact(body) != net::Io::ok) return std::nullopt;
    return Packet{get_u32(body, 0), static_cast<uint8_t>(body[4]), body.substr(5)};
}

std::string error_reason(std::string_view f) {
    if (f.size() < 5 || f[0] != 'u') return "未知错误";
    const uint32_t code = get_u32(f, 1);
    if (f.size() == 5) return "errno " + std::to_string(code);
    if (f[5] == 't' && f.size() >= 10) {
        uint32_t n = get_u32(f, 6);
        const size_t len = n == 0 ? 0 : n - 1;
        if (f.size() - 10 >= len) return text::lossy_utf8(f.substr(10, len)) + " (" + std::to_string(code) + ")";
    }
    return "errno " + std::to_string(code);
}

Result<std::string> socket_path() {
    const char* server = std::getenv("PULSE_SERVER");
    if (server && std::string_view(server).size() >= 5 && std::string_view(server).starts_with("unix:"))
        return std::string(server + 5);
    if (const char* run = std::getenv("XDG_RUNTIME_DIR")) return std::string(run) + "/pulse/native";
    return fail("找不到 pulse socket（PULSE_SERVER / XDG_RUNTIME_DIR）");
}

Result<uint32_t> load_module(const std::string& module, const std::string& arguments) {
    auto path = socket_path();
    if (!path) return fail(path.error());
    auto connected = connect_local(*path);
    if (!connected) return fail("连不上 " + *path + "：" + connected.error());
    net::Socket socket = std::move(*connected);
    socket.set_read_timeout(3s);
    socket.set_write_timeout(3s);
    uint32_t tag = 3;

    auto exchange = [&](const char* what, uint32_t t, uint8_t command, const std::string& fields) -> Result<Packet> {
        if (auto io = socket.write_all(packet(t, command, fields)); io != net::Io::ok)
            return fail(std::string("写 ") + what + " 失败：" + io_text(io));
        auto reply = read_packet(socket);
        if (!reply) return fail(std::string(what) + " 没有回答");
        return *reply;
    };
    std::string auth;
    tag_u32(auth, 34);
    tag_bytes(auth, "");
    auto a = exchange("AUTH", 1, 8, auth);
    if (!a) return fail(a.error());
    if (a->command != 2) return fail("AUTH 被拒（命令 " + std::to_string(a->command) + "）");
    std::string client;
    tag_string(client, "android-vorn");
    auto c = exchange("SET_CLIENT_NAME", 2, 9, client);
    if (!c) return fail(c.error());
    if (c->command != 2) return fail("SET_CLIENT_NAME 被拒（命令 " + std::to_string(c->command) + "）");

    ++tag;
    std::string load;
    tag_string(load, module);
    tag_string(load, arguments);
    if (auto io = socket.write_all(packet(tag, 30, load)); io != net::Io::ok)
        return fail("写 LOAD_MODULE 失败：" + io_text(io));
    std::optional<Packet> reply;
    while ((reply = read_packet(socket)) && reply->tag != tag) {
    }
    if (!reply) return fail("LOAD_MODULE 没有回答");
    if (reply->command == 2) {
        const auto& f = reply->fields;
        return f.size() >= 5 && f[0] == 'u' ? get_u32(f, 1) : 0u;
    }
    if (reply->command == 0) return fail("模块加载失败：" + error_reason(reply->fields));
    return fail("意料之外的回答（命令 " + std::to_string(reply->command) + "）");
}

}  // namespace pulse
