// The companion app's roles behind `am start -n vorn.cam/.CamActivity`:
// each running role is one vorn.CamCompanion process of the service binary,
// registered under run/ and ended by `--ei cam 0` or `am force-stop vorn.cam`.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <map>

#include "tools.hpp"

namespace tools {

namespace {

using namespace sim;

void end_roles(const std::string& role) {
    for (auto& p : running(phone())) {
        if (p.cmdline.find("vorn.CamCompanion") == std::string::npos) continue;
        if (!role.empty() && p.cmdline.find("--role " + role) == std::string::npos) continue;
        ::kill(p.pid, SIGTERM);
        std::filesystem::remove(phone().run_dir() / (std::to_string(p.pid) + ".cmdline"));
    }
}

void start_role(std::vector<std::string> args) {
    auto program = (bin_dir() / "vorn-sim-service").string();
    args.insert(args.begin(), {program, "vorn.CamCompanion"});
    pid_t pid = ::fork();
    if (pid != 0) return;
    ::setsid();
    int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
}

}  // namespace

void companion_launch(const std::vector<std::string>& extras) {
    std::map<std::string, std::string> x;
    for (auto& e : extras)
        if (auto eq = e.find('='); eq != std::string::npos) x[e.substr(0, eq)] = e.substr(eq + 1);
    auto get = [&](const std::string& k) { return x.count(k) ? x[k] : std::string(); };
    const std::string host = get("host");
    if (get("cam") == "0") end_roles("cam");
    if (get("cam") == "1" && !host.empty() && !get("port").empty()) {
        end_roles("cam");
        auto rotation = read_text(phone().knob_dir() / "cam_rotation", "0");
        start_role({"--role", "cam", "--host", host, "--port", get("port"), "--width", get("width"), "--height",
                    get("height"), "--fps", get("fps"), "--bitrate", get("bitrate"), "--rotation", rotation});
    }
    std::string mic_port = get("mic") == "3" ? get("port") : get("micport");
    if (!mic_port.empty() && !host.empty()) {
        end_roles("mic");
        start_role({"--role", "mic", "--host", host, "--port", mic_port, "--token", get("token")});
    }
    if (get("speaker") == "1" && !host.empty() && !get("speakerport").empty()) {
        end_roles("speaker");
        start_role({"--role", "speaker", "--host", host, "--port", get("speakerport"), "--token", get("stoken")});
    }
}

void companion_stop() { end_roles(""); }

}  // namespace tools
