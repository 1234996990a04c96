// vorn-sim-service: the simulated phone's session service. The phone's
// app_process stub execs it with the phone folder in VORN_SIM_PHONE and its
// own arguments unchanged; the class name picks the program:
//   ... vorn.VornServer --port P --width W --height H --dpi D --fps F
//       --bitrate B --token T [--framed-video] [--wait|--listen-only]
//   ... vorn.ClipTool get|set TEXT|clear
//   ... vorn.CamCompanion --role cam|mic ...   (the companion app, companion.hpp)

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "companion.hpp"
#include "control.hpp"
#include "input.hpp"
#include "phone.hpp"
#include "rpc.hpp"
#include "service.hpp"
#include "speaker.hpp"
#include "video.hpp"

namespace {

int clip_tool(const std::vector<std::string>& args) {
    auto path = phone::state("clipboard.txt");
    auto fault = phone::knob("clip", {args.empty() ? "" : args[0]});
    if (fault.hit) {
        if (fault.value == "exception")
            std::printf("java.lang.SecurityException: clipboard access denied\n");
        else
            std::printf("clipboard unavailable\n");
        return 1;
    }
    if (args.size() == 1 && args[0] == "get") {
        auto text = phone::read_file(path).value_or("");
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::printf("\n");
        return 0;
    }
    if (args.size() == 2 && args[0] == "set") return phone::replace_file(path, args[1], 0600) ? 0 : 1;
    if (args.size() == 1 && args[0] == "clear") return phone::replace_file(path, "", 0600) ? 0 : 1;
    std::fprintf(stderr, "java.lang.IllegalArgumentException: usage: vorn.ClipTool get|set TEXT|clear\n");
    return 2;
}

bool number(const std::string& s, uint32_t& out) {
    if (s.empty() || s.size() > 10 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    auto v = std::strtoull(s.c_str(), nullptr, 10);
    if (v > 0xffffffffull) return false;
    out = uint32_t(v);
    return true;
}

uint16_t port_setting(const char* env, const char* knob, uint32_t fallback) {
    uint32_t v;
    if (const char* e = std::getenv(env); e && number(e, v) && v > 0 && v < 65536) return uint16_t(v);
    if (number(phone::read_line(phone::knob_path(knob)), v) && v > 0 && v < 65536) return uint16_t(v);
    return uint16_t(std::min<uint32_t>(fallback, 65535));
}

int usage(const std::string& why) {
    std::fprintf(stderr, "vorn.VornServer: %s\n", why.c_str());
    return 2;
}

int server(const std::vector<std::string>& args, const std::string& cmdline) {
    service::Config cfg;
    for (size_t i = 0; i < args.size(); ++i) {
        const auto& a = args[i];
        if (a == "--framed-video") { cfg.framed_video = true; continue; }
        if (a == "--wait" || a == "--listen-only") {
            if (!cfg.mode.empty()) return usage("--wait and --listen-only exclude each other");
            cfg.mode = a.substr(2);
            continue;
        }
        if (i + 1 == args.size()) return usage("missing value for " + a);
        const auto& v = args[++i];
        uint32_t n = 0;
        if (a == "--token") { cfg.token = v; continue; }
        if (!number(v, n)) return usage("bad number for " + a + ": " + v);
        if (a == "--port" && n > 0 && n < 65536) cfg.video_port = uint16_t(n);
        else if (a == "--width" && n >= 2) cfg.width = n;
        else if (a == "--height" && n >= 2) cfg.height = n;
        else if (a == "--dpi" && n > 0) cfg.dpi = n;
        else if (a == "--fps" && n > 0) cfg.fps = n;
        else if (a == "--bitrate" && n > 0) cfg.bitrate = n;
        else return usage("unknown option or value: " + a + " " + v);
    }
    if (cfg.token.empty()) return usage("--token is required");
    if (phone::root().empty()) return usage("VORN_SIM_PHONE is not set");
    cfg.addr = phone::read_line(phone::state("addr"));
    if (cfg.addr.empty()) return usage("the phone has no state/addr");
    // Only --port reaches the service; the other ports keep their distance
    // from it (27183 gives control 27180, RPC 27186, input 27184).
    cfg.control_port = port_setting("VORN_SIM_CONTROL_PORT", "control_port", cfg.video_port >= 3 ? cfg.video_port - 3u : 27180u);
    cfg.rpc_port = uint16_t(std::min<uint32_t>(cfg.control_port + 6u, 65535));
    cfg.input_port = port_setting("VORN_SIM_INPUT_PORT", "input_port", cfg.video_port + 1u);
    {
        std::string id = phone::read_line(phone::knob_path("display_id"));
        cfg.display_id = id.empty() ? 0 : std::atoi(id.c_str());
    }
    service::set_config(cfg);

    // Termination signals are taken by sigwait below, never by a worker thread.
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGTERM);
    sigaddset(&sigs, SIGINT);
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);  // detached from any terminal, as the launch line intends

    static std::atomic<bool> stop{false};
    auto taken = [&](uint16_t port) {
        std::printf("already running on port %u\n", port);
        std::fflush(stdout);
        return 1;
    };
    if (!video::open_main()) return errno == EADDRINUSE ? taken(cfg.video_port) : usage(std::strerror(errno));
    if (!control::start(stop)) return errno == EADDRINUSE ? taken(cfg.control_port) : usage(std::strerror(errno));
    if (!rpc::start(stop)) return errno == EADDRINUSE ? taken(cfg.rpc_port) : usage(std::strerror(errno));
    if (!input::start(stop)) return errno == EADDRINUSE ? taken(cfg.input_port) : usage(std::strerror(errno));
    if (!speaker::start(stop))
        return errno == EADDRINUSE ? taken(uint16_t(std::min<uint32_t>(cfg.video_port + 20u, 65535)))
                                   : usage(std::strerror(errno));

    auto tmp = phone::root() / "fs" / "data" / "local" / "tmp";
    phone::replace_file(tmp / "vorn-session.json",
                        "{\"token\":\"" + cfg.token + "\",\"pid\":" + std::to_string(::getpid()) +
                            ",\"port\":" + std::to_string(cfg.video_port) +
                            ",\"control\":" + std::to_string(cfg.control_port) + "}\n",
                        0600);
    auto run_file = phone::root() / "run" / (std::to_string(::getpid()) + ".cmdline");
    phone::replace_file(run_file, cmdline + "\n");

    service::note("vorn.VornServer on " + cfg.addr + ": video " + std::to_string(cfg.video_port) + ", control " +
                  std::to_string(cfg.control_port) + ", rpc " + std::to_string(cfg.rpc_port) + ", input " +
                  std::to_string(cfg.input_port) + (cfg.framed_video ? ", framed video" : "") +
                  (cfg.mode.empty() ? "" : ", " + cfg.mode));
    service::note("display id=" + std::to_string(cfg.display_id));

    // A phone whose world was taken down ends its service too: one started
    // by a call already under way as the world went down (its test gone, the
    // desktop killed) would otherwise run on with nobody to end it.
    int sig = 0;
    const timespec second{1, 0};
    while ((sig = sigtimedwait(&sigs, nullptr, &second)) < 0) {
        std::error_code ec;
        if (!std::filesystem::is_directory(phone::root(), ec)) break;
    }
    stop = true;
    // Nothing is written for a phone that is gone: it would make its folder again.
    if (sig <= 0) std::_Exit(0);
    service::note(std::string("stopping on ") + ::strsignal(sig));
    video::shutdown();
    std::filesystem::remove(run_file);
    std::fflush(stdout);
    // Connection threads are detached; nothing of theirs needs to be joined.
    std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string cmdline = "app_process";
    for (auto& a : args) cmdline += " " + a;
    for (size_t i = 0; i < args.size(); ++i) {
        std::vector<std::string> rest(args.begin() + long(i) + 1, args.end());
        if (args[i] == "vorn.VornServer") return server(rest, cmdline);
        if (args[i] == "vorn.ClipTool") return clip_tool(rest);
        if (args[i] == "vorn.CamCompanion") return companion::main(rest, cmdline);
    }
    std::fprintf(stderr, "java.lang.ClassNotFoundException: no vorn.VornServer or vorn.ClipTool in the arguments\n");
    return 1;
}
