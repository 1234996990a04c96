// The phone's media session and the media feed program run the way the phone
// runs it: `app_process ... vorn.MediaFeed` turns the pushed DEX named by
// CLASSPATH into Java bytecode (enjarify, once per program and phone) and
// runs it on the JVM against the stand-in platform classes of sim/platform,
// which read the session from state/media_session. `cmd media_session
// dispatch KEY` changes that session.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tools.hpp"

#ifndef VORN_SIM_JAVA
#define VORN_SIM_JAVA "/usr/bin/java"
#endif

namespace tools {

namespace fs = std::filesystem;

namespace {

// enjarify is Debian's package for Debian's own Python; any other python3
// first on PATH would not see its modules.
constexpr const char* PYTHON = "/usr/bin/python3";
constexpr auto CONVERT_LIMIT = std::chrono::seconds(60);

long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

long long number(const sim::KeyValues& kv, const char* key) {
    return std::atoll(sim::kv_get(kv, key).value_or("0").c_str());
}

// Where the session is now: the stored position plus the time since, while playing.
long long position(const sim::KeyValues& kv) {
    long long pos = number(kv, "pos");
    if (number(kv, "playing")) pos += now_ms() - number(kv, "at_ms");
    long long dur = number(kv, "dur");
    if (dur > 0 && pos > dur) pos = dur;
    return pos < 0 ? 0 : pos;
}

uint64_t fnv1a(const std::string& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    return h;
}

// Runs the words with output discarded and the variables that would steer
// the interpreter removed; true when it ended with status 0 within the limit.
bool run_quietly(const std::vector<std::string>& words) {
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        ::setpgid(0, 0);
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        for (auto* v : {"PYTHONPATH", "PYTHONHOME", "PYTHONSTARTUP", "PYTHONUSERBASE"}) ::unsetenv(v);
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + CONVERT_LIMIT;
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The pushed program as a JAR of Java bytecode: the build's own conversion
// when these are the bytes the build embeds, else converted once per content
// and kept in the phone's state cache; nothing when it is no DEX.
std::optional<fs::path> converted(const std::string& classpath) {
    auto bytes = sim::read_file(classpath);
    if (!bytes || bytes->empty()) return std::nullopt;
    std::error_code ec;
    const fs::path built = sim::bin_dir() / "mediafeed";
    if (auto same = sim::read_file(built / "program.dex"); same && *same == *bytes && fs::is_regular_file(built / "program.jar", ec))
        return built / "program.jar";
    char name[64];
    std::snprintf(name, sizeof name, "mediafeed-%016llx.jar", (unsigned long long)fnv1a(*bytes));
    auto dir = phone().state_dir() / ".cache";
    fs::create_directories(dir, ec);
    auto jar = dir / name;
    if (fs::is_regular_file(jar, ec)) return jar;
    // Two runs may convert side by side: each writes its own file, the
    // last rename wins with the same content.
    auto part = dir / (std::string(name) + "." + std::to_string(::getpid()) + ".part");
    bool ok = run_quietly({PYTHON, "-O", "-m", "enjarify.main", "-o", part.string(), classpath, "-f"}) &&
              fs::file_size(part, ec) > 0 && !ec;
    if (ok) fs::rename(part, jar, ec);
    fs::remove(part, ec);
    if (!ok || ec) return std::nullopt;
    return jar;
}

}  // namespace

int media_feed(const std::string& classpath) {
    // A test that wants an exact line sets it.
    if (auto line = sim::read_file(phone().state_dir() / "media_feed.json")) {
        out(sim::trim(*line) + "\n");
        return 0;
    }
    // A phone without media state has no session: the answer the program
    // gives then, without starting a JVM for each sample of every test
    // whose phone plays nothing.
    if (!fs::exists(phone().state_dir() / "media_session")) {
        out("{\"ok\":1,\"none\":1}\n");
        return 0;
    }
    auto jar = converted(classpath);
    if (!jar) {
        err("Error: Could not find class 'vorn.MediaFeed'\n");
        return 1;
    }
    for (auto* v : {"JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS"}) ::unsetenv(v);
    std::vector<std::string> words = {
        VORN_SIM_JAVA, "-Xshare:auto", "-XX:+UseSerialGC", "-XX:TieredStopAtLevel=1", "-XX:-UsePerfData",
        "-Xmx64m", "-Dfile.encoding=UTF-8", "-Dsun.stdout.encoding=UTF-8", "-Dsun.stderr.encoding=UTF-8",
        "-Dvorn.sim.state=" + phone().state_dir().string(), "-Dvorn.sim.log=" + phone().log_dir().string(),
        "-cp", jar->string() + ":" + (sim::bin_dir() / "platform").string(), "vorn.MediaFeed"};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    err(std::string("app_process: cannot start the JVM: ") + std::strerror(errno) + "\n");
    return 1;
}

void media_dispatch(const std::string& key) {
    auto path = phone().state_dir() / "media_session";
    auto kv = sim::read_kv(path);
    if (kv.empty()) return;
    long long pos = position(kv);
    bool playing = number(kv, "playing") != 0;
    if (key == "play-pause") playing = !playing;
    else if (key == "fast-forward") pos += 15000;
    else if (key == "rewind") pos = pos > 15000 ? pos - 15000 : 0;
    else if (key == "next" || key == "previous") pos = 0;
    else return;
    sim::kv_set(kv, "pos", std::to_string(pos));
    sim::kv_set(kv, "at_ms", std::to_string(now_ms()));
    sim::kv_set(kv, "playing", playing ? "1" : "0");
    sim::write_kv(path, kv);
}

}  // namespace tools
