#include "peripherals/pulse.hpp"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/rtclock.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>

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

Result<std::string> socket_path() {
    const char* server = std::getenv("PULSE_SERVER");
    if (server && std::string_view(server).size() >= 5 && std::string_view(server).starts_with("unix:"))
        return std::string(server + 5);
    if (const char* run = std::getenv("XDG_RUNTIME_DIR")) return std::string(run) + "/pulse/native";
    return fail("找不到 pulse socket（PULSE_SERVER / XDG_RUNTIME_DIR）");
}

std::string error_reason(int code) {
    const char* text = pa_strerror(code);
    return std::string(text && *text ? text : "未知错误") + " (" + std::to_string(code) + ")";
}

namespace {

// One request to the server through the client library, on its threaded main
// loop: every wait ends when the server answers, the connection fails, or
// the time is up (a timer of the loop itself), whichever comes first.
class Request {
public:
    Request() : loop_(pa_threaded_mainloop_new()) {
        if (loop_) context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "android-vorn");
    }
    ~Request() {
        if (loop_ && running_) pa_threaded_mainloop_stop(loop_);
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_) pa_threaded_mainloop_free(loop_);
    }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    Result<uint32_t> load(const std::string& path, const std::string& module, const std::string& arguments,
                          std::chrono::milliseconds limit) {
        if (!context_) return fail("连不上 " + path + "：" + error_reason(PA_ERR_INTERNAL));
        pa_context_set_state_callback(context_, &Request::state_changed, this);
        const std::string server = "unix:" + path;
        if (pa_context_connect(context_, server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return fail("连不上 " + path + "：" + error_reason(pa_context_errno(context_)));
        if (pa_threaded_mainloop_start(loop_) < 0) return fail("连不上 " + path + "：" + error_reason(PA_ERR_INTERNAL));
        running_ = true;
        pa_threaded_mainloop_lock(loop_);
        pa_time_event* timer = pa_context_rttime_new(
            context_, pa_rtclock_now() + pa_usec_t(limit.count()) * PA_USEC_PER_MSEC, &Request::time_up, this);
        Result<uint32_t> result = connect_then_load(path, module, arguments);
        if (timer) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
        pa_threaded_mainloop_unlock(loop_);
        return result;
    }

private:
    // Called with the loop locked.
    Result<uint32_t> connect_then_load(const std::string& path, const std::string& module, const std::string& arguments) {
        while (true) {
            const pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(state)) return fail("连不上 " + path + "：" + error_reason(pa_context_errno(context_)));
            if (timed_out_) return fail("连不上 " + path + "：" + error_reason(PA_ERR_TIMEOUT));
            pa_threaded_mainloop_wait(loop_);
        }
        pa_operation* op = pa_context_load_module(context_, module.c_str(), arguments.c_str(), &Request::loaded, this);
        if (!op) return fail("模块加载失败：" + error_reason(pa_context_errno(context_)));
        while (!answered_ && !timed_out_ && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
            pa_threaded_mainloop_wait(loop_);
        pa_operation_cancel(op);
        pa_operation_unref(op);
        if (!answered_) {
            if (timed_out_) return fail("LOAD_MODULE 没有回答");
            return fail("模块加载失败：" + error_reason(pa_context_errno(context_)));
        }
        if (index_ == PA_INVALID_INDEX) return fail("模块加载失败：" + error_reason(error_));
        return index_;
    }

    static void state_changed(pa_context*, void* self) {
        pa_threaded_mainloop_signal(static_cast<Request*>(self)->loop_, 0);
    }
    static void loaded(pa_context* context, uint32_t index, void* self) {
        auto* r = static_cast<Request*>(self);
        r->answered_ = true;
        r->index_ = index;
        if (index == PA_INVALID_INDEX) r->error_ = pa_context_errno(context);
        pa_threaded_mainloop_signal(r->loop_, 0);
    }
    static void time_up(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
        auto* r = static_cast<Request*>(self);
        r->timed_out_ = true;
        pa_threaded_mainloop_signal(r->loop_, 0);
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool running_ = false;
    bool answered_ = false, timed_out_ = false;
    uint32_t index_ = PA_INVALID_INDEX;
    int error_ = 0;
};

}  // namespace

Result<uint32_t> load_module(const std::string& module, const std::string& arguments) {
    auto path = socket_path();
    if (!path) return fail(path.error());
    Request request;
    return request.load(*path, module, arguments, LOAD_TIMEOUT);
}

}  // namespace pulse
