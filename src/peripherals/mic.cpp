#include "peripherals/mic.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/config.hpp"
#include "base/helpers.hpp"
#include "base/net.hpp"
#include "base/proc.hpp"
#include "base/shell_quote.hpp"
#include "base/text.hpp"
#include "link/adb.hpp"
#include "link/auth.hpp"
#include "link/netlab.hpp"
#include "peripherals/bridge.hpp"
#include "peripherals/cam.hpp"
#include "peripherals/sound.hpp"
#include "session/proto.hpp"

namespace mic {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// ---- pieces ------------------------------------------------------------------

std::string decode_hello(std::string_view payload) {
    std::string token;
    proto::for_fields(payload, [&](proto::Reader& r, proto::Field f) {
        if (f.number == 1 && f.wire == proto::wire::len) {
            auto b = r.bytes();
            token = b ? text::lossy_utf8(*b) : std::string();
            return proto::Step::next;
        }
        return proto::Step::skip;
    });
    return token;
}

void Levels::add(std::string_view pcm) {
    const size_t n = pcm.size() / 2;
    const auto* p = reinterpret_cast<const uint8_t*>(pcm.data());
    double sum = 0;
    uint32_t top = peak;
    for (size_t i = 0; i < n; ++i) {
        const int32_t s = int16_t(uint16_t(p[2 * i] | (p[2 * i + 1] << 8)));
        sum += double(s) * double(s);
        const uint32_t a = uint32_t(s < 0 ? -s : s);
        if (a > top) top = a;
    }
    squares += sum;
    peak = top;
    samples += n;
}

uint32_t Levels::rms() const {
    double v = std::sqrt(squares / double(std::max<uint64_t>(samples, 1)));
    return uint32_t(std::clamp(v, 0.0, 4294967295.0));
}

void meter_step(float& level, float& peak, uint32_t rms) {
    const float db = rms > 0 ? float(20.0 * std::log10(double(rms) / 32768.0) + 60.0) : -30.0f;
    const float x = std::clamp(db / 60.0f, 0.0f, 1.0f);
    level += (x - level) * (x > level ? 0.45f : 0.18f);
    const float fallen = peak - 0.008f;
    peak = std::isnan(level) ? fallen : std::max(fallen, level);
    if (!(peak >= 0)) peak = 0;
}

// ---- the link ----------------------------------------------------------------

namespace {

using Shared = bridge::Shared<Stats>;
using Link = bridge::Link<Stats>;

bridge::Slot<Stats> SLOT("麦克风链路已经在跑了");

bridge::Removals REMOVALS;
bridge::Winding WINDING;

bool debug() { return std::getenv("VORN_MIC_DEBUG") != nullptr; }

// Waits for the FIFO's reader (the pipe source) by trying a non-blocking
// open until it succeeds or the caller gives up: a FIFO without a reader
// must not hold the connection for ever.
class Opener {
public:
    explicit Opener(fs::path path)
        : thread_([this, path = std::move(path)](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                  if (fd >= 0) {
                      fd_ = fd;
                      break;
                  }
                  if (errno != ENXIO && errno != EINTR) break;
                  std::this_thread::sleep_for(20ms);
              }
              finished_ = true;
          }) {}
    ~Opener() {
        thread_.request_stop();
        if (thread_.joinable()) thread_.join();
        if (int fd = fd_.exchange(-1); fd >= 0) ::close(fd);
    }
    // The descriptor once a reader had it open within the time; -1 otherwise.
    int take(std::chrono::milliseconds limit) {
        auto end = Clock::now() + limit;
        while (!finished_ && Clock::now() < end) std::this_thread::sleep_for(10ms);
        thread_.request_stop();
        thread_.join();
        return fd_.exchange(-1);
    }

private:
    std::atomic<int> fd_{-1};
    std::atomic<bool> finished_{false};
    std::jthread thread_;
};

constexpr const char* NO_MANAGER = "会话管理器（WirePlumber）不在了";
// What a look that could not read the graph finds: it replaces what an
// earlier look found, which may no longer hold.
constexpr const char* NO_GRAPH = "VornMic 收不到声音：声音服务器不应答（pw-dump 读不出音频图）";

// How long a writer may refuse the sound before the feed counts as stalled.
constexpr auto STALL = 3s;
// How long a part just made may take to show in the graph before it counts
// as missing: a loaded machine may take seconds to publish a new node, and
// making it again then only starts the wait anew.
constexpr auto SETTLE = 6s, SETTLE_MOST = 30s;

// Writes every byte to a non-blocking descriptor, waiting at most `limit`
// for room; false on a failure or when the reader took nothing that long
// (errno ETIMEDOUT).
bool write_within(int fd, std::string_view bytes, std::chrono::milliseconds limit) {
    if (fd < 0) return false;
    if (int flags = ::fcntl(fd, F_GETFL); flags >= 0 && !(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    size_t written = 0;
    auto deadline = Clock::now() + limit;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n > 0) {
            written += size_t(n);
            deadline = Clock::now() + limit;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            errno = ETIMEDOUT;
            return false;
        }
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, int(left.count())) < 0 && errno != EINTR) return false;
        if (p.revents & (POLLERR | POLLHUP)) return false;
    }
    return true;
}

// The way from the link to the source VornMic through the sound server: a
// null sink that ffmpeg plays into and a pw-loopback that republishes the
// sink's monitor as the source (unless another VornMic, the pipe source,
// is there). Made at the start and made again when a part of it went away.
struct Feed {
    std::string sink, source;
    bool had_sink = false;
    std::optional<proc::Child> loopback;
    // The PulseAudio module that made the sink, when it was made so.
    std::optional<uint32_t> module;
    // Whether a loopback of ours carries the sink to the source (read by the
    // watch's thread).
    std::atomic<bool> looped{false};
    // When a part was last made, and the time it gets to show: twice as
    // long each time it is made again before the sound was seen flowing (read
    // by the watch's thread, which sets it back once the sound flows).
    std::atomic<Clock::rep> made_at{0};
    mutable std::atomic<Clock::rep> settle{Clock::duration(SETTLE).count()};

    void made() { made_at = Clock::now().time_since_epoch().count(); }
    bool settled() const { return Clock::now().time_since_epoch().count() - made_at >= settle; }

    // Makes the parts that are missing; the reason when it cannot. With
    // `relink` a loopback of ours is started afresh, so that its capture
    // follows a sink made again.
    Result<void> build(bool relink = false) {
        if (relink) {
            sound::end_gently(loopback);
            settle = std::min(settle * 2, Clock::duration(SETTLE_MOST).count());
        }
        // The pipe source is VornMic: the sound goes through its FIFO, and a
        // sink of ours would only sit idle in the user's output list.
        if (existing_source(source)) return {};
        if (!pipewire_node(sink)) {
            module = sound::make_null_sink(sink,
                                           {"channels=1", "channel_map=mono", "sink_properties=device.description=" + sink},
                                           "{ factory.name=support.null-audio-sink node.name=" + sink +
                                               " node.description=" + sink +
                                               " object.linger=1 media.class=Audio/Sink audio.position=[MONO] }");
            made();
            std::this_thread::sleep_for(300ms);
        }
        const json::Value graph = sound::graph();
        // A loopback of ours that runs stays, also while the source it was
        // started a moment ago to publish has not shown yet.
        if (existing_source_in(graph, source) || (loopback && !loopback->poll() && (node_in(graph, source) || !settled())))
            return {};
        sound::end_gently(loopback);
        looped = false;
        loopback = proc::spawn(
            // Without stream.capture.sink the session manager does not link
            // a capture stream to a sink's monitor.
            {"pw-loopback", "--capture-props={ node.target=" + sink + " stream.capture.sink=true }",
             "--playback-props={ media.class=Audio/Source node.name=" + source + " node.description=\"手机麦克风（" +
                 source +
                 "）\" node.virtual=false device.class=generic device.api=pipewire audio.position=[MONO] "
                 "audio.rate=48000 }"},
            {.in = proc::Stream::discard});
        if (!loopback) return fail("没有 pw-loopback（PipeWire 工具缺失）");
        made();
        looped = true;
        return {};
    }
    // What keeps the sound from reaching the source; empty when nothing does,
    // none when that cannot be told yet: a part just made is not there yet, or
    // (`links` false) the sound has not been fed long enough to be linked.
    std::optional<std::string> fault(const json::Value& graph, bool through_sink, bool links) const {
        const std::string lost = "VornMic 收不到声音：";
        if (through_sink && !sound::pulse_service_up()) return lost + "PulseAudio 服务（pipewire-pulse）不在了";
        if (!sound::session_manager_in(graph)) return lost + NO_MANAGER;
        const auto sink_id = node_in(graph, sink);
        const bool source_in = node_in(graph, source).has_value();
        if (((through_sink && !sink_id) || !source_in) && !settled()) return std::nullopt;
        if (through_sink && !sink_id) return lost + "中转设备 " + sink + " 不见了";
        if (!source_in) return lost + "输入设备 " + source + " 不见了";
        if (!through_sink) return std::string();
        if (!links) return std::nullopt;
        if (!sound::linked(graph, *sink_id, true)) return lost + "手机的声音没有连进 " + sink + "（没有连线）";
        if (looped && !sound::linked(graph, *sink_id, false)) return lost + sink + " 没有连到 " + source + "（没有连线）";
        return std::string();
    }
    // Our own streams leave first, the sink they were linked to after them.
    void take_down() {
        const bool ours = looped.exchange(false);
        sound::end_gently(loopback);
        if (had_sink) return;
        // The session manager is given the loopback's leaving before the
        // sink it was linked to goes.
        auto graph = sound::graph();
        for (int look = 0; look < 10 && ours && node_in(graph, source); ++look) {
            std::this_thread::sleep_for(100ms);
            graph = sound::graph();
        }
        sound::remove_sink(module, node_in(graph, sink));
        module.reset();
    }
};

// Looks at the graph twice a second, off the link's reading loop (which may
// sit in a write that the sound server does not take), and keeps what it
// found wrong for the loop to read; a fault found is put in the status at
// once. A missing session manager counts at the first look (nothing else
// takes its metadata away); any other fault once looks a second apart saw it
// (a graph read while parts are being made again is not one). A look that
// could not read the graph, or came before parts just made had time to show,
// changes nothing. A fault stands until a look sees the sound flow again:
// with the way through the sink, until its links are there after the sound
// had time to be linked.
//
// The writer (ffmpeg) made for the sink is starting until a look sees its
// stream in the graph: loading it and connecting to the sound server may
// take seconds on a busy machine, and it reads about a second of sound
// before its stream is made. Meanwhile its links are not looked for; a
// writer whose stream never shows is judged by its links after
// WRITER_START_MOST of sound.
class FeedWatch {
public:
    // `writer`: the one made for the sink; none with the FIFO.
    FeedWatch(const Feed& feed, const std::optional<proc::Child>& writer, Shared& shared)
        : linking_since_(Clock::now().time_since_epoch().count()),
          writer_pid_(writer ? writer->pid() : -1),
          writer_started_(!writer),
          thread_([this, &feed, through_sink = writer.has_value(), &shared](std::stop_token stop) {
              std::string last;
              auto last_since = Clock::now(), counted = Clock::now() - CONFIRM_AFTER;
              while (bridge::pause(stop, LOOK_EVERY)) {
                  const auto graph = sound::read_graph();
                  const auto now = Clock::now().time_since_epoch().count();
                  if (graph && !writer_started_ && writer_pid_ > 0 && stream_of(*graph, writer_pid_)) {
                      writer_started_ = true;
                      linking_since_ = now;
                  }
                  const auto linking = linking_since_.load(), fed = feeding_since_.load();
                  const bool links = writer_started_
                                         ? now - linking >= Clock::duration(link_after_.load()).count()
                                         : fed >= 0 && now - fed >= Clock::duration(WRITER_START_MOST).count();
                  auto found = graph ? feed.fault(*graph, through_sink, links) : NO_GRAPH;
                  // Not to be judged yet: whatever was wrong stands.
                  if (!found) continue;
                  if (*found != last) last_since = Clock::now();
                  const bool confirmed = found->empty() || found->find(NO_MANAGER) != std::string::npos ||
                                         (*found == last && Clock::now() - last_since >= CONFIRM_AFTER);
                  last = *found;
                  if (!confirmed) continue;
                  // The status before the watch's own lock, as the loop takes them.
                  std::lock_guard b(shared.lock);
                  std::lock_guard g(lock_);
                  if (!found->empty()) {
                      // A repair acts on a sighting a second at most: looks
                      // twice a second must not make the parts again twice
                      // as often.
                      if (Clock::now() - counted >= CONFIRM_AFTER) ++seen_, counted = Clock::now();
                      shared.stats.status = *found;
                  } else {
                      flowed_ = true;
                      // Sound that flows has a writer that runs, whether
                      // its stream was told apart or not.
                      writer_started_ = true;
                      link_after_ = LINK_AFTER;
                      feed.settle = Clock::duration(SETTLE).count();
                  }
                  fault_ = std::move(*found);
              }
          }) {}
    std::string fault() {
        std::lock_guard g(lock_);
        return fault_;
    }
    // Whether a look has seen the sound's way whole (parts and links) yet.
    bool flowed() {
        std::lock_guard g(lock_);
        return flowed_;
    }
    // The fault when it was seen (again) since the last call: a repair acts
    // once on each sighting, not on every level window.
    std::string fresh_fault() {
        std::lock_guard g(lock_);
        if (seen_ == taken_) return {};
        taken_ = seen_;
        return fault_;
    }
    // A fault seen by the writer: it stands like one the looks found.
    void note(std::string fault) {
        std::lock_guard g(lock_);
        ++seen_;
        fault_ = std::move(fault);
    }
    // Sound is being given to the writer from now on.
    void feeding() {
        auto none = Clock::rep(-1);
        feeding_since_.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
    }
    // A writer was made (none: the sound goes through the FIFO); `anew`:
    // again, after a fault.
    void writer_made(const std::optional<proc::Child>& writer, bool anew) {
        writer_pid_ = writer ? writer->pid() : -1;
        writer_started_ = !writer;
        feeding_since_ = -1;
        linking_since_ = Clock::now().time_since_epoch().count();
        // Made again without the sound seen flowing since: a machine that
        // slow gets twice the time to link it, so that the repairs do not
        // undo each other's links for ever.
        if (anew) link_after_ = std::min(link_after_.load() * 2, LINK_AFTER_MOST);
    }
    // Whether the writer's stream has shown in the graph.
    bool writer_started() const { return writer_started_; }

private:
    static constexpr auto LOOK_EVERY = 500ms, CONFIRM_AFTER = 900ms;
    // A loaded machine may take seconds to link new streams.
    static constexpr auto LINK_AFTER = 3000ms, LINK_AFTER_MOST = 24000ms;
    // How long a writer given sound may take to make its stream.
    static constexpr auto WRITER_START_MOST = 20s;
    // Whether a stream node of the graph belongs to the process.
    static bool stream_of(const json::Value& graph, int pid) {
        const json::Array* objects = graph.as_array();
        for (size_t i = 0; objects && i < objects->size(); ++i) {
            const json::Value* props = sound::props_of((*objects)[i]);
            const json::Value* id = props ? props->get("application.process.id") : nullptr;
            if (!id) continue;
            if (const double* n = id->as_number(); n && *n == double(pid)) return true;
            if (const std::string* t = id->as_string(); t && *t == std::to_string(pid)) return true;
        }
        return false;
    }
    std::atomic<std::chrono::milliseconds> link_after_{LINK_AFTER};
    std::atomic<Clock::rep> feeding_since_{-1}, linking_since_;
    std::atomic<int> writer_pid_;
    std::atomic<bool> writer_started_;
    std::mutex lock_;
    std::string fault_;
    bool flowed_ = false;
    uint64_t seen_ = 0, taken_ = 0;
    std::jthread thread_;
};

// Where one connection's PCM goes: the FIFO, or ffmpeg's standard input.
struct Output {
    int fifo = -1;
    std::optional<proc::Child> ffmpeg;

    // A full FIFO means the source is idle (nothing records from it, so the
    // sound server does not read): the live sound is dropped rather than
    // stalling the link. Only a reader that has gone (EPIPE) is a failure.
    bool write(std::string_view bytes) {
        if (ffmpeg) return write_within(ffmpeg->in(), bytes, STALL);
        size_t written = 0;
        while (written < bytes.size()) {
            ssize_t n = ::write(fifo, bytes.data() + written, bytes.size() - written);
            if (n > 0) {
                written += size_t(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) {
                if (written % 2 == 0) return true;  // whole samples so far: drop the rest
                // Half a sample went in: its other byte must follow.
                pollfd p{fifo, POLLOUT, 0};
                if (::poll(&p, 1, 3000) > 0 && !(p.revents & (POLLERR | POLLHUP))) continue;
                errno = ETIMEDOUT;
            }
            return false;
        }
        return true;
    }
    // For a writer still starting, which may read nothing for seconds: the
    // bytes go in whole when its pipe has room for them now (a page spare,
    // as the pipe keeps a page that its reader began), else they are dropped
    // whole, so that the samples stay aligned and the phone's reads are not
    // held. False when the writer has gone.
    bool offer(std::string_view bytes) {
        const int fd = ffmpeg->in();
        const int size = ::fcntl(fd, F_GETPIPE_SZ);
        int queued = 0;
        if (size > 0 && ::ioctl(fd, FIONREAD, &queued) == 0 &&
            size_t(std::max(queued, 0)) + bytes.size() + size_t(::getpagesize()) > size_t(size))
            return true;
        return write_within(fd, bytes, STALL);
    }
    ~Output() {
        if (fifo >= 0) ::close(fifo);
        sound::end_gently(ffmpeg);  // ffmpeg ends when its input closes
    }
};

std::optional<proc::Child> spawn_writer(const std::string& sink) {
    return proc::spawn({"ffmpeg", "-hide_banner", "-loglevel", "error", "-fflags", "nobuffer", "-f", "s16le", "-ar",
                        "48000", "-ac", "1", "-i", "pipe:0", "-f", "pulse", "-device", sink, "/dev/null"},
                       {.in = proc::Stream::pipe});
}

// `token`: what the phone's hello must carry; none: the token file's.
void pump(net::Socket& socket, Feed& feed, std::stop_token stop, Shared& shared, const std::optional<std::string>& token) {
    shared.status("手机已连上");
    // A stop hangs up at once: a phone that stopped sending would hold the
    // read for its whole time-out, and the desktop's end has about 2 s to
    // take the device out after the link.
    std::stop_callback hang_up(stop, [&socket] { ::shutdown(socket.fd(), SHUT_RDWR); });
    socket.set_nodelay();
    socket.set_read_timeout(5s);
    const std::string expected = token ? *token : auth::current().value_or("");
    uint64_t samples = 0;
    {
        Output out;
        bool ready = true;
        if (auto fifo = pipe_path()) {
            Opener opener(*fifo);
            if (auto made = device_ensure(); !made) {
                shared.status(made.error());
            } else {
                // The pipe source is VornMic now (its FIFO outlived an
                // earlier device): our loopback would be a second, silent
                // VornMic, the one programs get when they ask by name, and
                // our sink an idle output.
                feed.take_down();
            }
            out.fifo = opener.take(5s);
            if (out.fifo < 0) {
                shared.status("FIFO 打不开（输入设备没接上）");
                ready = false;
            }
        } else {
            // An earlier connection went through the FIFO: the way through the
            // sink is made again first.
            if (auto built = feed.build(); !built) shared.status(built.error());
            out.ffmpeg = spawn_writer(feed.sink);
            if (!out.ffmpeg) {
                shared.status("没有 ffmpeg（无法写入虚拟输入源）");
                ready = false;
            }
        }
        if (ready && pipe_path()) shared.status("写入 FIFO");
        // Sound that never reaches VornMic must not read as "麦克风在采集":
        // the watch names what is in the way, and the parts that went away
        // are made again while the session manager is there to link them.
        const bool through_sink = out.ffmpeg.has_value();
        auto spawned = Clock::now();
        FeedWatch watch(feed, out.ffmpeg, shared);
        // The fault is not cleared here: it stands until the sound is seen
        // to flow through what was made again.
        auto repair = [&] {
            const std::string fault = watch.fresh_fault();
            if (fault.empty() || fault.find("会话管理器") != std::string::npos) return;
            // Nothing is made again while the server lacks what links the
            // parts, or cannot be read at all: they may well be whole.
            if (fault.find("PulseAudio") != std::string::npos || fault == NO_GRAPH) return;
            if (auto built = feed.build(true); !built) return;
            if (!through_sink) return;
            sound::end_gently(out.ffmpeg);
            out.ffmpeg = spawn_writer(feed.sink);
            spawned = Clock::now();
            watch.writer_made(out.ffmpeg, true);
        };
        bool hello = false;
        Levels window;
        auto began = Clock::now();
        while (ready) {
            auto rec = bridge::read(socket, MAX_RECORD);
            if (!rec) break;
            if (rec->type == 1) {
                // No token known, no link: an empty token proves nothing.
                if (expected.empty() || decode_hello(rec->payload) != expected) {
                    shared.status("令牌不对");
                    break;
                }
                hello = true;
                // No sample has come yet: "麦克风在采集" waits for the first
                // level window that heard something.
                if (const std::string known = watch.fault(); !known.empty()) shared.status(known);
            } else if (rec->type == 3 && hello) {
                if (through_sink) {
                    // Without the session manager or the PulseAudio service
                    // the sound cannot reach VornMic: it is dropped (the phone
                    // still read, its link kept) until they are back.
                    const std::string known = watch.fault();
                    const bool blocked = known.find("会话管理器") != std::string::npos ||
                                         known.find("PulseAudio") != std::string::npos;
                    // Parts that went away are made again by the repair,
                    // the sink before the writer; a writer that only ended
                    // is made again here.
                    if (known.empty() && !out.ffmpeg && Clock::now() - spawned >= 1s) {
                        out.ffmpeg = spawn_writer(feed.sink);
                        spawned = Clock::now();
                        watch.writer_made(out.ffmpeg, true);
                        if (!out.ffmpeg) {
                            shared.status("没有 ffmpeg（无法写入虚拟输入源）");
                            break;
                        }
                    }
                    // A writer still starting is given what it can take now;
                    // one whose stream is there is waited for up to STALL.
                    const bool started = watch.writer_started();
                    if (!blocked && out.ffmpeg) {
                        if (started ? out.write(rec->payload) : out.offer(rec->payload)) {
                            watch.feeding();
                        } else {
                            // ffmpeg takes nothing (its stream is not linked)
                            // or has gone (its server went away): say which,
                            // and make it again a moment later.
                            const bool stalled = errno == ETIMEDOUT;
                            const auto graph = sound::read_graph();
                            const auto found = graph ? feed.fault(*graph, true, false) : NO_GRAPH;
                            std::string why = found ? *found : std::string();
                            if (why.empty())
                                why = stalled ? "VornMic 收不到声音：ffmpeg 不再收数据" : "VornMic 收不到声音：ffmpeg 退出了";
                            watch.note(why);
                            shared.status(why);
                            sound::end_gently(out.ffmpeg);
                        }
                    }
                } else if (!out.write(rec->payload)) {
                    shared.status("FIFO 写不进去了（输入设备已撤？）");
                    if (debug()) std::fprintf(stderr, "[debug] fifo write failed: %s\n", std::strerror(errno));
                    break;
                }
                window.add(rec->payload);
                samples += rec->payload.size() / 2;
                auto now = Clock::now();
                if (now - began >= 200ms) {
                    const uint32_t rms = window.rms(), peak = window.peak;
                    std::string fault;
                    shared.update([&](Stats& s) {
                        // Read under the statistics lock: a fault the watch
                        // puts in the status meanwhile is not overwritten.
                        fault = watch.fault();
                        // Through the sink, capturing is said once a look saw the
                        // way to VornMic whole; the pipe source is there already.
                        const bool way = !through_sink || watch.flowed();
                        s.rms = rms;
                        s.peak = peak;
                        s.seconds = float(double(samples) / RATE);
                        s.status = !fault.empty() ? fault : rms == 0 ? "静音" : way ? "麦克风在采集" : "手机已连上";
                    });
                    if (!fault.empty()) repair();
                    window = Levels{};
                    began = now;
                }
            }
            if (stop.stop_requested()) break;
        }
    }
    shared.update([&](Stats& s) {
        s.rms = 0;
        s.peak = 0;
        s.seconds = float(double(samples) / RATE);
        s.status = "手机断开";
    });
}

// Whether a process talks to the sound server of this session: the same
// XDG_RUNTIME_DIR in its environment (or an environment we cannot read).
bool same_session(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/environ", std::ios::binary);
    if (!in) return true;
    std::stringstream s;
    s << in.rdbuf();
    const std::string all = s.str();
    const char* ours = std::getenv("XDG_RUNTIME_DIR");
    const std::string want = std::string("XDG_RUNTIME_DIR=") + (ours ? ours : "");
    std::optional<std::string_view> theirs;
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find('\0', at);
        if (end == std::string::npos) end = all.size();
        std::string_view entry = std::string_view(all).substr(at, end - at);
        if (entry.starts_with("XDG_RUNTIME_DIR=")) theirs = entry;
        at = end + 1;
    }
    return theirs ? *theirs == want : ours == nullptr;
}

// Kills the pw-loopback processes an earlier link of this sound server left
// (a program killed outright leaves them running) and destroys their nodes.
void clean_stale(const std::string& sink, const std::string& source) {
    auto ps = proc::run({"ps", "-eo", "pid,args"}, {.timeout = sound::TOOL_TIMEOUT});
    for (const auto& pid : stale_loopbacks(ps.out, sink))
        if (same_session(pid)) proc::run({"kill", pid}, {.timeout = sound::TOOL_TIMEOUT});
    const json::Value graph = sound::graph();
    if (auto module = module_in(graph, sink)) sound::remove_sink(module, node_in(graph, sink));
    for (auto id : stale_nodes(sound::graph(), sink, source)) sound::destroy(id);
    std::this_thread::sleep_for(150ms);
}

void serve(std::stop_token stop, net::Listener listener, std::string sink, std::string source,
           std::shared_ptr<Shared> shared, std::shared_ptr<std::atomic<bool>> done, std::optional<std::string> token) {
    // Writes to a FIFO whose reader went away must fail, not end the process.
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);

    clean_stale(sink, source);
    Feed feed{sink, source, pipewire_node(sink).has_value(), std::nullopt};
    if (auto built = feed.build(); !built) {
        shared->status(built.error());
        feed.take_down();
        listener.close();
        *done = true;
        return;
    }
    if (!feed.loopback) shared->status("系统输入设备已就绪");
    bridge::pause(stop, 400ms);
    while (!stop.stop_requested()) {
        auto conn = listener.accept(200ms);
        if (!conn) continue;
        try {
            pump(*conn, feed, stop, *shared, token);
        } catch (...) {
            shared->status("手机断开");
        }
        conn->close();
        if (!bridge::pause(stop, 300ms)) break;
    }
    feed.take_down();
    shared->update([](Stats& s) {
        s.running = false;
        s.status = "未启动";
    });
    listener.close();
    *done = true;
}

}  // namespace

uint16_t port() { return uint16_t(std::min<uint32_t>(config::get().net_video_port + 40u, 65535)); }

Result<void> start(const std::string& sink, const std::string& source, std::optional<std::string> token) {
    REMOVALS.wait(30s);
    // A link stopped just before ends within a record's read time-out.
    WINDING.wait(8s);
    return SLOT.start([&]() -> Result<Link> {
        const uint16_t p = port();
        auto listener = net::listen("0.0.0.0", p);
        if (!listener) {
            if (bridge::address_in_use(listener.error()))
                return fail("端口 " + std::to_string(p) + " 被占用（上一次 --mic/--meet 还在跑？）");
            return fail("监听失败：" + listener.error());
        }
        auto shared = std::make_shared<Shared>();
        shared->stats = Stats{sink, source, "准备虚拟输入源", 0, 0, 0, true};
        auto done = std::make_shared<std::atomic<bool>>(false);
        try {
            return Link{shared, done, std::jthread(serve, std::move(*listener), sink, source, shared, done, token)};
        } catch (const std::system_error& e) {
            return fail(std::string("起不了链路线程：") + e.what());
        }
    });
}

bool stop_begin() {
    return SLOT.stop([](Link& link) {
        REMOVALS.begin();
        WINDING.track(link.done);
    });
}

void finish_stop() {
    // The link's thread takes its own streams and then its sink out first,
    // and the device goes after them; a thread slower than a second (a loaded
    // machine) does not hold the device past the desktop's end (about 2 s):
    // a pipe source unloaded under its writer only ends that write.
    WINDING.wait(1s);
    device_remove();
    REMOVALS.end();
}

bool stop() {
    if (!stop_begin()) return false;
    finish_stop();
    return true;
}

bool running() { return SLOT.running(); }

Stats stats() { return SLOT.stats(); }

std::optional<std::string> launch(const std::string& serial, const std::string& host, uint16_t port,
                                  const std::string& token) {
    auto out = adb::adb(serial, {"shell", "am force-stop vorn.cam; am start -n vorn.cam/.CamActivity --ei mic 3 --ei cam 0 "
                                          "--es host " + files::quote(host) + " --ei port " + std::to_string(port) +
                                          " --es token " + files::quote(token)});
    std::string lower = out;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.find("error") != std::string::npos || out.find("Exception") != std::string::npos)
        return one_line(out, 120);
    return std::nullopt;
}

LinkToken link_token(const std::string& serial) {
    if (auto token = auth::resolve(serial)) return {*token, false};
    return {auth::new_token(), true};
}

Result<std::string> mic_start(const std::string& serial) {
    VORN_TRY(cam::ensure_deployed(serial));
    const uint16_t p = port();
    const std::string host = phone_dial_host(serial, p).value_or("");
    if (host.empty()) return fail("拿不到本机地址（手机在局域网里吗？）");
    const LinkToken token = link_token(serial);
    VORN_TRY(start(SINK, SOURCE, token.token));
    if (auto complaint = launch(serial, host, p, token.token)) {
        stop();
        return fail(*complaint);
    }
    std::string done = "麦克风已接入：系统输入设备「手机麦克风」";
    if (token.fresh) done += NEW_TOKEN_NOTE;
    return done;
}

}  // namespace mic
