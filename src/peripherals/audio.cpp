#include "peripherals/audio.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "base/config.hpp"
#include "base/shell_quote.hpp"
#include "base/text.hpp"
#include "link/adb.hpp"
#include "link/auth.hpp"
#include "link/netlab.hpp"
#include "peripherals/cam.hpp"
#include "peripherals/mic.hpp"
#include "peripherals/sound.hpp"
#include "session/proto.hpp"

namespace audio {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

bool debug() { return std::getenv("VORN_AUDIO_DEBUG") != nullptr; }

template <class... A>
void debug_line(const char* format, A... args) {
    if (debug()) std::fprintf(stderr, format, args...);
}

}  // namespace

// ---- records -------------------------------------------------------------------

PhoneStats decode_stats(std::string_view payload) {
    PhoneStats s;
    proto::for_fields(payload, [&](proto::Reader& r, proto::Field f) {
        if (f.wire != proto::wire::varint || f.number < 1 || f.number > 4) return proto::Step::skip;
        const uint64_t v = r.varint();
        switch (f.number) {
            case 1: s.first = v; break;
            case 2: s.second = v; break;
            case 3: s.underruns = uint32_t(v); break;
            default: s.buffer_ms = uint32_t(v); break;
        }
        return proto::Step::next;
    });
    return s;
}

std::string frame(uint8_t type, std::string_view payload) { return bridge::frame(type, payload); }

std::optional<bridge::Record> read_frame(net::Socket& socket) { return bridge::read(socket, MAX_RECORD); }

std::string hello_payload(const std::string& token) { return proto::text(1, token); }

std::string start_payload(uint32_t volume, uint32_t target) {
    std::string p;
    proto::add_varint(p, 1, 48000);
    proto::add_varint(p, 2, 2);
    proto::add_varint(p, 3, volume);
    proto::add_varint(p, 4, target);
    return p;
}

uint16_t port() { return uint16_t(std::min<uint32_t>(config::get().net_video_port + 20u, 65535)); }

// ---- one attempt ----------------------------------------------------------------

namespace {

void update(StatsBox& box, auto&& f) {
    std::lock_guard g(box.lock);
    f(box.stats);
}

uint32_t buffer_of(StatsBox& box) {
    std::lock_guard g(box.lock);
    return box.stats.phone_buffer_ms;
}

// Reads the capture in 20 ms chunks through a buffer of 80 ms, waking now
// and then so that a silent capture never hides the stop flag. A capture
// that sends nothing at all for `STALL` has lost its source: a linked
// capture sends silence while nothing plays, never nothing.
class ChunkReader {
public:
    explicit ChunkReader(proc::Child& child) : child_(child), buffer_(4 * CHUNK), heard_(Clock::now()) {}
    // quiet: nothing came for `QUIET` (told once until bytes come again).
    enum class Got { chunk, ended, failed, stopped, quiet, stalled };
    Got next(std::string& chunk, const std::atomic<bool>& stop) {
        while (filled_ - used_ < CHUNK) {
            if (used_ > 0) {
                std::copy(buffer_.begin() + long(used_), buffer_.begin() + long(filled_), buffer_.begin());
                filled_ -= used_;
                used_ = 0;
            }
            pollfd p{child_.out(), POLLIN, 0};
            int ready = ::poll(&p, 1, 200);
            if (ready < 0 && errno != EINTR) return Got::failed;
            if (ready <= 0) {
                if (stop) return Got::stopped;
                if (Clock::now() - heard_ >= STALL) return Got::stalled;
                if (!quiet_told_ && Clock::now() - heard_ >= QUIET) {
                    quiet_told_ = true;
                    return Got::quiet;
                }
                continue;
            }
            long n = child_.read(buffer_.data() + filled_, buffer_.size() - filled_);
            if (n == 0) return Got::ended;
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return Got::failed;
            }
            filled_ += size_t(n);
            heard_ = Clock::now();
            quiet_told_ = false;
        }
        chunk.assign(buffer_.data() + used_, CHUNK);
        used_ += CHUNK;
        return Got::chunk;
    }
    // The capture process was replaced: what was read of the old one goes.
    void restart() {
        filled_ = used_ = 0;
        heard_ = Clock::now();
        quiet_told_ = false;
    }
    // The same capture is given STALL more before it counts as stalled again.
    void wait_again() { heard_ = Clock::now(); }

private:
    // The capture sends every 20 ms: this long without a byte, the phone
    // hears nothing and the status must not say it plays.
    static constexpr auto QUIET = std::chrono::milliseconds(600);
    bool quiet_told_ = false;
    proc::Child& child_;
    std::vector<char> buffer_;
    size_t filled_ = 0, used_ = 0;
    Clock::time_point heard_;
};

// Asks adb whether the phone is still listed, off the streaming loop: the
// loop asks for a check every 2 s of sound and reads the answer when it
// comes. While the capture follows the default output, the same check looks
// whether the default output is still the captured one.
class Presence {
public:
    Presence(std::string serial, std::function<bool(const std::string&)> present)
        : thread_([this, serial = std::move(serial), present = std::move(present)](std::stop_token stop) {
              std::unique_lock g(lock_);
              while (true) {
                  wake_.wait(g, stop, [&] { return asked_; });
                  if (stop.stop_requested()) return;
                  asked_ = false;
                  const std::string followed = followed_;
                  g.unlock();
                  const bool there = present ? present(serial) : adb::present(serial);
                  const bool moved = !followed.empty() && default_moved_from(followed);
                  g.lock();
                  if (!there) gone_ = true;
                  if (moved && followed == followed_) moved_ = true;
              }
          }) {}
    void ask() {
        {
            std::lock_guard g(lock_);
            asked_ = true;
        }
        wake_.notify_one();
    }
    bool gone() const { return gone_; }
    // The default output's id the capture records from; empty: none followed.
    void follow(std::string target) {
        std::lock_guard g(lock_);
        followed_ = std::move(target);
        moved_ = false;
    }
    bool moved() { return moved_.exchange(false); }

private:
    static bool default_moved_from(const std::string& target) {
        auto status = sound::command("wpctl", {"status"});
        auto id = status ? default_sink_id(*status) : std::nullopt;
        return id && std::to_string(*id) != target;
    }

    std::mutex lock_;
    std::condition_variable_any wake_;
    bool asked_ = false;
    std::string followed_;
    std::atomic<bool> gone_{false}, moved_{false};
    std::jthread thread_;
};

// Looks at the graph on a clock of its own, beside the streaming loop (which
// may sit in a write to the phone or a wait for the capture), and says at
// once in the status what keeps sound from the phone: without the session
// manager no new stream is linked into what is captured; without the device
// nothing reaches the capture. A look that cannot read the graph (pw-dump
// fails or does not answer, as a session manager started again may leave the
// server) says so: it tells nothing of the device or the manager, and what an
// earlier look found may no longer hold. A look begun before the capture was made
// again does not count. The attempt does not wait for a look under way when
// it ends: the thread finishes it on its own and writes nothing after that.
class GraphWatch {
public:
    static constexpr auto LOOK_EVERY = std::chrono::milliseconds(500);
    static constexpr const char* DEVICE_GONE = "采集没有声音：系统输出设备「手机扬声器」不见了";
    static constexpr const char* NO_MANAGER = "采集没有声音：会话管理器（WirePlumber）不在了，没人接通采集";
    static std::string unlinked_text(const std::string& label) {
        return "会话管理器（WirePlumber）不在了：新开的声音接不进「" + label + "」，正在放的照常送去手机";
    }
    // The graph could not be read; `sending`: the capture still sends sound.
    static std::string unread_text(const std::string& label, bool sending) {
        const std::string unread = "声音服务器不应答（pw-dump 读不出音频图）";
        if (sending) return unread + "：看不出「" + label + "」还在不在，正在放的照常送去手机";
        return "采集没有声音：" + unread + "，看不出「" + label + "」还在不在";
    }

    GraphWatch(std::shared_ptr<StatsBox> box, std::string label, std::shared_ptr<std::atomic<int64_t>> sound_since)
        : state_(std::make_shared<State>()) {
        state_->box = std::move(box);
        state_->label = std::move(label);
        state_->sound_since = std::move(sound_since);
        std::jthread([state = state_](std::stop_token stop) { watch(*state, stop); }).swap(thread_);
    }
    ~GraphWatch() {
        {
            // Under the statistics lock: once this returns the thread writes
            // no status any more.
            std::lock_guard b(state_->box->lock);
            state_->ended = true;
        }
        thread_.request_stop();
        thread_.detach();
    }
    GraphWatch(const GraphWatch&) = delete;
    GraphWatch& operator=(const GraphWatch&) = delete;

    // What the status says instead of "播放中"; empty when nothing is in
    // the way. Called under the statistics lock.
    std::string fault() {
        std::lock_guard g(state_->lock);
        return state_->fault;
    }
    // Whether the device went since the capture was made; told once.
    bool device_lost() {
        std::lock_guard g(state_->lock);
        return std::exchange(state_->lost, false);
    }
    // The capture was made again (the device with it).
    void recapture(std::string label) {
        std::lock_guard g(state_->lock);
        ++state_->epoch;
        state_->label = std::move(label);
        state_->fault.clear();
        state_->lost = false;
    }

private:
    struct State {
        std::shared_ptr<StatsBox> box;
        std::shared_ptr<std::atomic<int64_t>> sound_since;
        std::mutex lock;
        std::string label, fault;
        bool lost = false, ended = false;
        uint64_t epoch = 0;
    };

    static void watch(State& st, std::stop_token stop) {
        while (bridge::pause(stop, LOOK_EVERY)) {
            uint64_t epoch;
            {
                std::lock_guard g(st.lock);
                epoch = st.epoch;
            }
            const auto graph = sound::read_graph();
            std::lock_guard b(st.box->lock);
            std::lock_guard g(st.lock);
            if (st.ended) return;
            if (epoch != st.epoch) continue;
            st.fault.clear();
            if (!graph) {
                st.fault = unread_text(st.label, *st.sound_since >= 0);
            } else if (!sound::session_manager_in(*graph)) {
                // Nothing comes from the capture either: nothing is sent.
                st.fault = *st.sound_since >= 0 ? unlinked_text(st.label) : NO_MANAGER;
            } else if (st.label == VIRTUAL_LABEL && !virtual_sink_in(*graph)) {
                st.fault = DEVICE_GONE;
                st.lost = true;
            }
            if (!st.fault.empty()) st.box->stats.status = st.fault;
        }
    }

    std::shared_ptr<State> state_;
    std::jthread thread_;
};

// The statistics reader of one attempt.
void read_stats(net::Socket socket, Attempt a) {
    const auto began = Clock::now();
    uint32_t highest = 0;
    while (!*a.stop) {
        auto rec = read_frame(socket);
        if (!rec) return;
        if (rec->type != type::phone_stats) continue;
        const PhoneStats s = decode_stats(rec->payload);
        update(*a.stats, [&](Stats& st) {
            st.phone_buffer_ms = s.buffer_ms;
            st.phone_underruns = s.underruns;
        });
        if (s.underruns > highest) {
            const uint32_t target = a.target_cell->load();
            std::lock_guard g(*a.raise_lock);
            const auto now = Clock::now();
            // Underruns while this side sent nothing (its capture lost its
            // source) say nothing of the network: no raise for them.
            const auto flowing = a.sound_since ? a.sound_since->load() : 0;
            const bool sending = flowing >= 0 && now.time_since_epoch() - Clock::duration(flowing) >= 2s;
            if (sending && now - began >= 5s && now - *a.last_raise >= 30s && target < 300 && s.buffer_ms < target) {
                a.target_cell->store(std::min<uint32_t>(target, 280) + 20);
                *a.last_raise = now;
                *a.raise = true;
            }
        }
        highest = std::max(highest, s.underruns);
    }
}

// Writes one record while no VOLUME record is being written.
bool send(Attempt& a, net::Socket& socket, uint8_t t, std::string_view payload) {
    std::lock_guard g(a.control->lock);
    return socket.write_all(frame(t, payload)) == net::Io::ok;
}

void set_control(Control& control, std::optional<net::Socket> socket) {
    std::lock_guard g(control.lock);
    control.socket = std::move(socket);
}

std::optional<net::Socket> copy_of(net::Socket& socket) {
    int fd = ::dup(socket.fd());
    if (fd < 0) return std::nullopt;
    net::Socket copy(fd);
    copy.set_read_timeout(socket.read_timeout());
    copy.set_write_timeout(socket.write_timeout());
    return copy;
}

// Why a capture sends nothing: the session manager that links captures has
// gone, the virtual device has gone, the graph cannot be read (which says
// nothing of either), or the capture's source is silent. One look at the
// graph answers all: on a busy machine each look takes a good part of a
// second, and a stop waits for it.
std::string gone_cause(const std::string& label) {
    const auto graph = sound::read_graph();
    if (!graph) return GraphWatch::unread_text(label, false);
    if (!sound::session_manager_in(*graph)) return GraphWatch::NO_MANAGER;
    if (label == VIRTUAL_LABEL && !virtual_sink_in(*graph)) return GraphWatch::DEVICE_GONE;
    return {};
}
std::string stall_cause(const std::string& label) {
    const std::string gone = gone_cause(label);
    return gone.empty() ? "采集没有声音：" + label + " 几秒没有送来数据" : gone;
}

// The phone's underruns may be read before the silence check when the
// device went away: the device is named and the raise taken back, for the
// buffer was never the cause. So too when the graph cannot be read: the
// device cannot be checked, and a reconnect would make it again blind.
// A raise the underruns of a lost capture brought about is taken back: the
// buffer was never the cause, and nothing was sent meanwhile.
void take_back_raise(Attempt& a) {
    {
        std::lock_guard g(*a.raise_lock);
        if (*a.raise) {
            a.target_cell->store(a.target);
            *a.last_raise = Clock::now() - 60s;
            *a.raise = false;
        }
    }
    a.sound_since->store(-1);
}

bool underrun_from_a_lost_device(Attempt& a, const std::string& label) {
    const std::string gone = gone_cause(label);
    if (gone.empty()) return false;
    take_back_raise(a);
    update(*a.stats, [&](Stats& s) { s.status = gone; });
    return true;
}

}  // namespace

Outcome session(Attempt& a) {
    *a.raise = false;
    a.sound_since = std::make_shared<std::atomic<int64_t>>(Clock::now().time_since_epoch().count());
    net::Socket socket;
    if (a.listener) {
        auto conn = a.listener->accept(3000ms);
        if (!conn) return {false, 0, "等不到手机连上来"};
        socket = std::move(*conn);
    } else {
        auto conn = net::connect(a.host, adb::dial_port(a.host, a.port), 3000ms);
        if (!conn) return {false, 0, "连不上音频端口"};
        socket = std::move(*conn);
    }
    socket.set_nodelay();
    socket.set_read_timeout(3000ms);
    socket.set_write_timeout(3000ms);

    if (a.listener) {
        auto hello = read_frame(socket);
        if (!hello || hello->type != type::hello) {
            debug_line("[debug] app dialled in but said nothing\n");
            return {false, 0, "手机没有打招呼"};
        }
        const std::string presented = mic::decode_hello(hello->payload);
        debug_line("[debug] app said hello (%s)\n", presented.empty() ? "no token" : "with a token");
        if (a.token.empty() || presented != a.token) {
            socket.write_all(frame(type::hello_refused, proto::text(2, "unauthorized")));
            return {false, 0, "手机送来的令牌不对"};
        }
        if (socket.write_all(frame(type::hello_ok, "")) != net::Io::ok) return {false, 0, "握手写入失败"};
    } else {
        if (socket.write_all(frame(type::hello, hello_payload(a.token))) != net::Io::ok) return {false, 0, "握手写入失败"};
        auto answer = read_frame(socket);
        if (answer && answer->type == type::hello_refused) return {false, 0, "音频端口拒绝了令牌"};
        if (!answer || answer->type != type::hello_ok) return {false, 0, "音频端口没有应答"};
    }

    auto capture = choose_capture(a.sink, a.use_ffmpeg, a.stop.get());
    if (!capture) return {false, 0, capture.error()};
    update(*a.stats, [&](Stats& s) { s.source = capture->label; });
    auto end_capture = [&] { sound::end_gently(capture->child); };
    if (capture->child.out() < 0) {
        end_capture();
        return {false, 0, "采集进程没有 stdout"};
    }

    if (!send(a, socket, type::start, start_payload(a.volume, a.target))) {
        end_capture();
        return {false, 0, "START 写入失败"};
    }
    auto answer = read_frame(socket);
    if (!answer || answer->type != type::start_ok) {
        end_capture();
        return {false, 0, "手机拒绝开始播放"};
    }

    // From here on every end goes through the same wind-down.
    set_control(*a.control, copy_of(socket));
    Outcome out;
    std::jthread reader;
    if (auto copy = copy_of(socket)) {
        reader = std::jthread(read_stats, std::move(*copy), a);
    } else {
        out.text = "socket 无法复制";
    }
    const std::string silence(CHUNK, '\0');
    uint64_t sent = 0;
    if (out.text.empty()) {
        const uint32_t n = std::max<uint32_t>(2, (a.target + 19) / 20);
        for (uint32_t i = 0; i < n && out.text.empty(); ++i) {
            if (!send(a, socket, type::pcm, silence)) out.text = "音频 socket 写入失败";
            else sent += 20;
        }
    }
    if (out.text.empty()) {
        const uint32_t hi = a.target > 0xffffffffu - 40 ? 0xffffffffu : a.target + 40;
        const uint32_t lo = a.target < 30 ? 0 : a.target - 30;
        auto last_fix = Clock::now() - 1s;
        uint32_t corrections = 0;
        bool seen = false;
        uint64_t chunks = 0;
        int stalls = 0;
        ChunkReader pcm(capture->child);
        Presence presence(a.serial, a.present);
        presence.follow(capture->followed);
        GraphWatch watch(a.stats, capture->label, a.sound_since);
        // The capture made again (with the device, when that is what is
        // captured); false, with the end text, when it cannot be.
        auto capture_again = [&](const std::string& cause) {
            // Nothing was sent meanwhile: the phone's underruns until the new
            // capture's sound flows say nothing of its buffer.
            if (!cause.empty()) take_back_raise(a);
            else a.sound_since->store(-1);
            end_capture();
            auto fresh = choose_capture(a.sink, a.use_ffmpeg, a.stop.get());
            if (!fresh) {
                out.text = cause.empty() ? fresh.error() : cause + "；" + fresh.error();
                return false;
            }
            *capture = std::move(*fresh);
            update(*a.stats, [&](Stats& s) { s.source = capture->label; });
            presence.follow(capture->followed);
            watch.recapture(capture->label);
            pcm.restart();
            return true;
        };
        std::string chunk;
        while (!*a.stop) {
            if (*a.raise && !underrun_from_a_lost_device(a, capture->label)) {
                out.text = "欠载：抬高缓冲后重连";
                break;
            }
            if (watch.device_lost()) {
                debug_line("[debug] the device went under the capture\n");
                if (!capture_again(GraphWatch::DEVICE_GONE)) break;
                continue;
            }
            auto got = pcm.next(chunk, *a.stop);
            if (got == ChunkReader::Got::stopped) break;
            if (got == ChunkReader::Got::quiet) {
                // Nothing reaches the phone: say why at once, not "播放中";
                // a device that went is made again at once.
                a.sound_since->store(-1);
                const std::string cause = stall_cause(capture->label);
                update(*a.stats, [&](Stats& s) { s.status = cause; });
                if (cause == GraphWatch::DEVICE_GONE && !capture_again(cause)) break;
                continue;
            }
            if (got == ChunkReader::Got::chunk && a.sound_since->load() < 0)
                a.sound_since->store(Clock::now().time_since_epoch().count());
            if (presence.moved()) {
                // The default output changed under the capture: follow it.
                debug_line("[debug] default output moved away from %s\n", capture->followed.c_str());
                if (!capture_again("")) break;
                continue;
            }
            if (got == ChunkReader::Got::stalled) {
                // Never "播放中" while nothing comes: say why, then look for
                // the source again; a second silence in a row ends the attempt.
                const std::string cause = stall_cause(capture->label);
                update(*a.stats, [&](Stats& s) { s.status = cause; });
                debug_line("[debug] capture stalled: %s\n", cause.c_str());
                if (cause == GraphWatch::unread_text(capture->label, false)) {
                    // Nothing is made again while the graph cannot be read:
                    // the device and the links may well be whole. The
                    // capture is waited for, and looked at again.
                    pcm.wait_again();
                    continue;
                }
                if (++stalls > 1) {
                    out.text = cause;
                    break;
                }
                if (!capture_again(cause)) break;
                continue;
            }
            stalls = 0;
            if (got == ChunkReader::Got::ended) {
                out.text = "采集进程结束";
                break;
            }
            if (got == ChunkReader::Got::failed) {
                out.text = "采集读取失败";
                break;
            }
            const uint32_t x = buffer_of(*a.stats);
            seen = seen || x != 0;
            const auto now = Clock::now();
            if (seen && now - last_fix >= 200ms) {
                if (x > hi) {
                    last_fix = now;
                    update(*a.stats, [&](Stats& s) { s.corrections = ++corrections; });
                    continue;
                }
                if (x < lo) {
                    last_fix = now;
                    update(*a.stats, [&](Stats& s) { s.corrections = ++corrections; });
                    if (!send(a, socket, type::pcm, silence)) {
                        out.text = "音频 socket 写入失败";
                        break;
                    }
                    sent += 20;
                }
            }
            if (!send(a, socket, type::pcm, chunk)) {
                out.text = "音频 socket 写入失败";
                break;
            }
            sent += 20;
            if (++chunks % 100 == 0) presence.ask();
            if (presence.gone()) {
                out.text = "设备已断开";
                break;
            }
            update(*a.stats, [&](Stats& s) {
                s.played_ms += 20;
                const std::string fault = watch.fault();
                s.status = fault.empty() ? "播放中" : fault;
            });
        }
    }
    send(a, socket, type::stop, "");
    ::shutdown(socket.fd(), SHUT_RDWR);
    if (reader.joinable()) reader.join();
    end_capture();
    set_control(*a.control, std::nullopt);
    out.stopped = out.text.empty();
    out.sent_ms = sent;
    return out;
}

// ---- the bridge ---------------------------------------------------------------------

namespace {

// What the speaker's registry keeps beside the statistics.
struct Parts {
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<Control> control;
};
using Link = bridge::Link<Stats, Parts>;

bridge::Slot<Stats, Parts> SLOT("手机放音已经在跑了");
std::mutex ENDPOINT_LOCK;
std::optional<std::pair<uint16_t, std::string>> APP_ENDPOINT;
std::shared_ptr<std::atomic<bool>> ENDPOINT_OWNER;  // the stop flag of the bridge that set it

bridge::Removals REMOVALS;
bridge::Winding WINDING;
// How long a stop waits for the bridge's capture to leave before the device goes.
constexpr auto CAPTURE_LEAVES = std::chrono::milliseconds(1000);

void set_endpoint(const std::shared_ptr<std::atomic<bool>>& owner, std::pair<uint16_t, std::string> endpoint) {
    std::lock_guard g(ENDPOINT_LOCK);
    APP_ENDPOINT = std::move(endpoint);
    ENDPOINT_OWNER = owner;
}

// An old bridge winding down must not empty the endpoint of a newer one.
void clear_endpoint_of(const std::shared_ptr<std::atomic<bool>>& owner) {
    std::lock_guard g(ENDPOINT_LOCK);
    if (ENDPOINT_OWNER != owner) return;
    APP_ENDPOINT.reset();
    ENDPOINT_OWNER.reset();
}

// A bridge that ends by itself leaves the registry, if it is still there.
void unregister(const std::shared_ptr<StatsBox>& stats) {
    if (auto mine = SLOT.take_if(stats)) bridge::retire(std::move(mine->thread), mine->done);
}

}  // namespace

Endpoint resolve_endpoint(const std::string& serial, uint16_t port) {
    if (!serial.empty() && adb::is_usb(serial)) {
        // The forward on the port's own number is the one dialled, not one
        // an earlier check found on another port (gone with the phone's
        // last connection, or made for ports the settings have moved).
        if (netlab::forward(serial, port, port)) {
            adb::note_forward(serial, port, port);
            return {"127.0.0.1", port, "USB"};
        }
        // Another program holds the port here: the phone's own forwards
        // carry the speaker's port on a free one, which the dial finds.
        if (adb::ensure_forwards(serial) && adb::local_port(serial, port) != port) {
            auth::note_host(adb::USB_HOST, serial);
            return {std::string(adb::USB_HOST), port, "USB"};
        }
    }
    return {adb::wifi_ip(serial), port, "WiFi"};
}

std::string speaker_app_command(const std::string& address, uint16_t port, const std::string& token) {
    const auto c = config::get();
    std::string line = std::string("am start -n ") + cam::COMPONENT + " --ei speaker 1 --es host " + files::quote(address) +
                       " --ei speakerport " + std::to_string(port) + " --es stoken " + files::quote(token);
    if (cam::running()) {
        const uint32_t video = c.net_video_port;
        line += " --ei cam 1 --ei port " + std::to_string(std::min<uint32_t>(video + 30, 65535)) + " --ei width " +
                std::to_string(c.cam_width) + " --ei height " + std::to_string(c.cam_height) + " --ei fps " +
                std::to_string(c.cam_fps) + " --ei bitrate " + std::to_string(c.cam_bitrate) + " --ei facing " +
                std::to_string(cam::facing_number(c.cam_facing));
        if (mic::running())
            line += " --ei micport " + std::to_string(std::min<uint32_t>(video + 40, 65535)) + " --es token " +
                    files::quote(token);
    } else {
        line += " --ei cam 0";
    }
    return line;
}

Result<void> launch_speaker_app(const std::string& serial, const std::string& token, uint16_t port) {
    const std::string address = cam::local_address(serial);
    debug_line("[debug] launching speaker app → %s:%u\n", address.c_str(), unsigned(port));
    if (address.empty()) return fail("拿不到本机地址");
    const std::string out = adb::adb(serial, {"shell", speaker_app_command(address, port, token)});
    if (out.find("Error") != std::string::npos || out.find("Exception") != std::string::npos)
        return fail(std::string(text::trim(out)));
    return {};
}

void run(Shared sh) {
    // Every USB phone's forwards are on the same host: the dials of this
    // bridge go to its own phone's, not to those of the phone last noted
    // there.
    auth::WorkingFor working_for(sh.serial);
    auto raise = std::make_shared<std::atomic<bool>>(false);
    auto raise_lock = std::make_shared<std::mutex>();
    auto last_raise = std::make_shared<Clock::time_point>(Clock::now() - 60s);
    Endpoint endpoint = resolve_endpoint(sh.serial, sh.port);
    bool app_mode = false, use_ffmpeg = false;
    std::optional<net::Listener> listener;
    std::optional<Clock::time_point> last_launch;
    int failures = 0;
    auto stats = [&](auto&& f) { update(*sh.stats, f); };

    while (!*sh.stop && adb::present(sh.serial)) {
        // This phone's own token: the file may hold another phone's.
        std::string token = auth::resolve(sh.serial).value_or("");
        stats([&](Stats& s) {
            s.via = endpoint.way;
            s.target_ms = sh.target->load();
        });
        debug_line("[debug] attempt: use_apk=%s listening=%s\n", app_mode ? "true" : "false",
                   listener ? "true" : "false");
        if (app_mode && !listener) {
            if (auto l = net::listen("0.0.0.0", 0)) {
                listener = std::move(*l);
                debug_line("[debug] listening on %u for the phone's app\n", unsigned(listener->port()));
                set_endpoint(sh.stop, {listener->port(), token});
                last_launch = Clock::now();
                if (auto launched = launch_speaker_app(sh.serial, token, listener->port()); !launched)
                    debug_line("[debug] speaker app launch failed: %s\n", launched.error().c_str());
            } else {
                debug_line("[debug] cannot listen: %s\n", l.error().c_str());
            }
        }
        Attempt a{sh.serial, endpoint.host, endpoint.port, token, sh.sink, sh.volume, sh.target->load(), use_ffmpeg,
                  sh.stop, sh.stats, sh.control, sh.target, raise, raise_lock, last_raise,
                  app_mode && listener ? &*listener : nullptr, nullptr};
        Outcome outcome = session(a);
        if (outcome.stopped) break;
        std::string status = outcome.text;
        // A service started again (by another process) has a new token: the
        // phone's own is read back, else the bridge is refused for ever.
        if (status == "音频端口拒绝了令牌") (void)auth::after_refusal(sh.serial, token);
        if (app_mode && listener && status.find("等不到手机连上来") != std::string::npos &&
            (!last_launch || Clock::now() - *last_launch > 2s)) {
            if (auto launched = launch_speaker_app(sh.serial, token, listener->port()); !launched)
                debug_line("[debug] speaker app launch failed: %s\n", launched.error().c_str());
            last_launch = Clock::now();
        }
        if (status.find("拒绝开始播放") != std::string::npos && !app_mode) {
            app_mode = true;
            status = "手机拒绝在 shell 进程放音，改由应用播放";
        }
        if (failures > 3) {
            endpoint = resolve_endpoint(sh.serial, sh.port);
            failures = 0;
        } else {
            ++failures;
        }
        if (*sh.stop) break;
        stats([&](Stats& s) {
            s.status = status;
            ++s.reconnects;
            s.phone_buffer_ms = 0;
            s.target_ms = sh.target->load();
            s.via = endpoint.way;
        });
        for (int i = 0; i < 10 && !*sh.stop; ++i) std::this_thread::sleep_for(50ms);
    }
    if (!*sh.stop) {
        stats([](Stats& s) {
            s.status = "设备已断开";
            s.phone_buffer_ms = 0;
        });
        debug_line("[debug] device gone: %s\n", sh.serial.c_str());
        remove_virtual_sink();
        *sh.stop = true;
    }
    stats([](Stats& s) {
        s.status = "未启动";
        s.phone_buffer_ms = 0;
        s.via = "—";
    });
    set_control(*sh.control, std::nullopt);
    clear_endpoint_of(sh.stop);
    listener.reset();
    unregister(sh.stats);
}

bool start(const std::string& serial, const std::string& host, uint16_t port, const std::string& sink,
           uint32_t target_ms, uint32_t volume) {
    auto started = SLOT.start([&]() -> Result<Link> {
        const uint32_t target = std::max<uint32_t>(10, target_ms);
        const uint32_t capped = std::min<uint32_t>(volume, 100);
        Link link;
        link.extra.stop = std::make_shared<std::atomic<bool>>(false);
        link.shared = std::make_shared<StatsBox>();
        link.shared->stats.target_ms = target;
        link.shared->stats.volume = capped;
        link.extra.control = std::make_shared<Control>();
        link.done = std::make_shared<std::atomic<bool>>(false);
        Shared shared{serial, host, sink, port, capped, link.extra.stop, link.shared, link.extra.control,
                      std::make_shared<std::atomic<uint32_t>>(target)};
        try {
            link.thread = std::jthread([shared, done = link.done] {
                // A new bridge never makes its device while an old one's removal runs.
                REMOVALS.wait(30s);
                run(shared);
                *done = true;
            });
        } catch (const std::system_error& e) {
            return fail(e.what());
        }
        return link;
    });
    return bool(started);
}

bool stop_begin() {
    return SLOT.stop([](Link& link) {
        *link.extra.stop = true;
        REMOVALS.begin();
        WINDING.track(link.done);
        clear_app_endpoint();
    });
}

void finish_stop() {
    // The device goes within the desktop's end (about 2 s, the phone's own
    // wind-down beside it). The bridge's capture gets a moment to leave the
    // graph before the device it records; a bridge slower than that (a
    // loaded machine, a phone slow to answer) does not hold the device back:
    // an unload under a linked capture is what a user's own unload is, which
    // the bridge and the session manager live through, and a bridge told to
    // stop never makes the device again.
    WINDING.wait(CAPTURE_LEAVES);
    take_down_virtual_sink();
    REMOVALS.end();
}

bool stop() {
    if (!stop_begin()) return false;
    finish_stop();
    return true;
}

bool running() { return SLOT.running(); }

Stats stats() { return SLOT.stats(); }

bool set_volume(uint32_t volume) {
    const uint32_t v = std::min<uint32_t>(volume, 100);
    auto link = SLOT.current();
    if (!link) return false;
    const auto& [box, parts] = *link;
    std::lock_guard g(parts.control->lock);
    if (!parts.control->socket) return false;
    if (parts.control->socket->write_all(frame(type::volume, proto::varint(1, v))) != net::Io::ok) return false;
    update(*box, [&](Stats& s) { s.volume = v; });
    return true;
}

Result<void> apply_volume(const std::string& host, uint16_t port, const std::string& token, uint32_t volume) {
    auto conn = net::connect(host, adb::dial_port(host, port), 3000ms);
    if (!conn) return fail("连不上音频端口");
    net::Socket socket = std::move(*conn);
    socket.set_nodelay();
    socket.set_read_timeout(3000ms);
    socket.set_write_timeout(3000ms);
    if (socket.write_all(frame(type::hello, hello_payload(token))) != net::Io::ok) return fail("握手写入失败");
    auto answer = read_frame(socket);
    if (answer && answer->type == type::hello_refused) return fail("音频端口拒绝了令牌");
    if (!answer || answer->type != type::hello_ok) return fail("音频端口没有应答");
    if (socket.write_all(frame(type::volume, proto::varint(1, std::min<uint32_t>(volume, 100)))) != net::Io::ok)
        return fail("音量写入失败");
    return {};
}

std::optional<std::pair<uint16_t, std::string>> app_endpoint() {
    std::lock_guard g(ENDPOINT_LOCK);
    return APP_ENDPOINT;
}

void clear_app_endpoint() {
    std::lock_guard g(ENDPOINT_LOCK);
    APP_ENDPOINT.reset();
    ENDPOINT_OWNER.reset();
}

}  // namespace audio
