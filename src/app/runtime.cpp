#include "app/runtime.hpp"

#include <SDL.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/event_map.hpp"
#include "app/lifecycle.hpp"
#include "app/task.hpp"
#include "app/view.hpp"
#include "base/config.hpp"
#include "base/palette.hpp"
#include "base/text.hpp"
#include "clipboard/clip.hpp"
#include "gui/window.hpp"
#include "link/beacon.hpp"
#include "link/keeper.hpp"
#include "panel/applist.hpp"
#include "streams/stream.hpp"

// ---- the inbox --------------------------------------------------------------------

// The wake-up (an SDL event) is pushed after the lock is let go, and a
// picture replaced is freed there too: the GUI thread takes this lock every
// turn, and a poster descheduled while holding it would hold up the window.
bool Inbox::first_since_take() {
    if (woken_) return false;
    woken_ = true;
    return true;
}

void Inbox::post(Message message) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        messages_.push_back(std::move(message));
        wake = first_since_take();
    }
    if (wake && wake_) wake_();
}

void Inbox::post_frame(uint32_t source, gui::ImageHandle image) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        std::swap(frames_[source], image);
        wake = first_since_take();
    }
    if (wake && wake_) wake_();
}

std::deque<Message> Inbox::take() {
    std::lock_guard lock(mutex_);
    std::deque<Message> out;
    out.swap(messages_);
    for (auto& [source, image] : frames_) out.push_back(msg::FrameReady{std::move(image), source});
    frames_.clear();
    woken_ = false;
    return out;
}

void TurnPhases::begin(Clock::time_point start) {
    count_ = 0;
    if (!on_) return;
    last_ = start;
    last_thread_ = thread_now();
}

void TurnPhases::mark(const char* name) {
    if (!on_ || count_ == MOST) return;
    const auto now = Clock::now();
    const Thread thread = thread_now();
    phases_[count_++] = {name, now - last_, thread.cpu - last_thread_.cpu, thread.waits - last_thread_.waits,
                         thread.preempted - last_thread_.preempted};
    last_ = now;
    last_thread_ = thread;
}

double TurnPhases::cpu_ms() const {
    std::chrono::nanoseconds cpu{};
    for (std::size_t i = 0; i < count_; ++i) cpu += phases_[i].cpu;
    return std::chrono::duration<double, std::milli>(cpu).count();
}

std::string TurnPhases::describe() const {
    std::string parts;
    for (std::size_t i = 0; i < count_; ++i) {
        const Phase& p = phases_[i];
        parts += fmt::format(" {} {:.1f}/{:.1f}", p.name, std::chrono::duration<double, std::milli>(p.wall).count(),
                             std::chrono::duration<double, std::milli>(p.cpu).count());
        if (p.waits || p.preempted) parts += fmt::format(" (waited {}, preempted {})", p.waits, p.preempted);
    }
    return fmt::format("cpu {:.1f} ms; wall/cpu ms:{}", cpu_ms(), parts);
}

TurnPhases::Thread TurnPhases::thread_now() {
    Thread t;
    timespec cpu{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    t.cpu = std::chrono::seconds(cpu.tv_sec) + std::chrono::nanoseconds(cpu.tv_nsec);
    rusage use{};
    if (::getrusage(RUSAGE_THREAD, &use) == 0) {
        t.waits = long(use.ru_nvcsw);
        t.preempted = long(use.ru_nivcsw);
    }
    return t;
}

std::optional<double> TurnMeter::record(Clock::duration turn) {
    double ms = std::chrono::duration<double, std::milli>(turn).count();
    if (ms <= longest_ms_) return std::nullopt;
    longest_ms_ = ms;
    return ms;
}

// ---- the loop ---------------------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto TICK = std::chrono::milliseconds(33);
// How long the clipboard's owner may take to give its text.
constexpr auto CLIPBOARD_ANSWER_WAIT = std::chrono::milliseconds(1500);
// Messages handled in one turn at most; the rest wait for the next turn, so
// a handler that keeps re-sending cannot freeze the window.
constexpr size_t TURN_MESSAGES = 512;
// How often a quiet window is built again to see whether anything that
// changes with time alone shows (ages such as "3 分钟前", a playing
// position); the picture is only drawn when it differs. What the tick
// changes at once is in the fingerprint below and is drawn at the next tick.
constexpr auto PROBE = std::chrono::milliseconds(1000);
// How long a window manager may take to make the window fullscreen.
constexpr auto FULLSCREEN_WAIT = std::chrono::seconds(4);

// What of the tick's work shows at once: its texts and flags. Animation
// phases are left out; whether they show is learnt from the picture.
uint64_t tick_fingerprint(const App& app) {
    std::hash<std::string> h;
    uint64_t v = 0;
    auto mix = [&v](uint64_t x) { v = (v ^ x) * 0x100000001b3ull + (v >> 29); };
    for (const std::string* t : {&app.clock_text, &app.status, &app.notice, &app.phone_status,
                                 &app.phone_status_detail, &app.pair_note, &app.adb_silent})
        mix(h(*t));
    mix(static_cast<uint64_t>(app.view));
    mix(app.header_revealed);
    mix(app.update_sheet.has_value());
    mix(app.service_restarting);
    mix(app.cam_starting);
    mix(app.speaker_on);
    mix(keeper::LINK_DOWN.load(std::memory_order_relaxed));
    // The app list's loading progress, counted by the loader's own thread.
    const auto [stage, done, total] = apps::progress();
    mix(stage);
    mix((uint64_t(done) << 32) | total);
    mix(apps::loading());
    // Icons decoded by their worker show at the next tick.
    mix(apps::icons_decoded());
    return v;
}

}  // namespace

std::optional<uint64_t> quiet_result_fingerprint(const App& app, const Message& m) {
    std::hash<std::string> h;
    uint64_t v = tick_fingerprint(app);
    auto mix = [&v](uint64_t x) { v = (v ^ x) * 0x100000001b3ull + (v >> 29); };
    auto mix_text = [&](const std::optional<std::string>& t) { mix(t ? h(*t) + 1 : 0); };
    if (msg::holds<msg::StandbyShown>(m) || msg::holds<msg::Noop>(m)) return v;
    if (msg::holds<msg::PlayerRefreshed>(m)) {
        const auto& card = app.player_state;
        mix(card.hidden);
        mix(card.detail.has_value());
        if (const auto& d = card.detail) {
            for (const std::string* t : {&d->pkg, &d->title, &d->artist, &d->album, &d->line, &d->lyric, &d->art})
                mix(h(*t));
            mix(uint64_t(d->dur));
            mix(uint64_t(d->pos));
            mix(uint64_t(d->spd * 1000));
            mix(d->playing);
        }
        return v;
    }
    if (msg::holds<msg::DisplayId>(m)) {
        mix(app.display_id ? uint64_t(uint32_t(*app.display_id)) + 1 : 0);
        return v;
    }
    if (msg::holds<msg::AppsSignature>(m)) {
        mix_text(app.apps_signature);
        mix(app.apps.size());
        return v;
    }
    if (msg::holds<msg::PanelLoaded>(m)) {
        // The notices by their count only: a list replaced by another as long
        // shows at the next look.
        mix(app.notices.size());
        mix(app.device_facts.has_value());
        mix(app.health.has_value());
        if (const auto& hl = app.health) {
            mix(h(hl->summary()));
            for (const auto& [name, temp] : hl->temps) mix(h(name) ^ uint64_t(temp * 100));
            mix(hl->frames.value_or(0));
            mix(uint64_t(hl->jank.value_or(-1) * 1000));
        }
        mix(app.cpu_temps.size());
        if (!app.cpu_temps.empty()) mix(uint64_t(app.cpu_temps.back() * 100));
        return v;
    }
    if (msg::holds<msg::ClipChanged>(m)) {
        mix_text(app.clip_read_pc);
        mix_text(app.clip_read_phone);
        mix(app.clip_log.size());
        mix(app.clip_flow_at.has_value());
        return v;
    }
    return std::nullopt;
}

namespace {

std::optional<keymap::Named> named_key(SDL_Keycode k) {
    using N = keymap::Named;
    switch (k) {
        case SDLK_RETURN: case SDLK_KP_ENTER: return N::Enter;
        case SDLK_TAB: return N::Tab;
        case SDLK_DOWN: return N::ArrowDown;
        case SDLK_LEFT: return N::ArrowLeft;
        case SDLK_RIGHT: return N::ArrowRight;
        case SDLK_UP: return N::ArrowUp;
        case SDLK_END: return N::End;
        case SDLK_HOME: return N::Home;
        case SDLK_PAGEDOWN: return N::PageDown;
        case SDLK_PAGEUP: return N::PageUp;
        case SDLK_BACKSPACE: return N::Backspace;
        case SDLK_DELETE: return N::Delete;
        case SDLK_INSERT: return N::Insert;
        case SDLK_ESCAPE: return N::Escape;
        default: break;
    }
    if (k >= SDLK_F1 && k <= SDLK_F12) return static_cast<N>(static_cast<int>(N::F1) + (k - SDLK_F1));
    return std::nullopt;
}

std::string utf8_of(uint32_t cp) {
    std::string s;
    if (cp < 0x80) s += char(cp);
    else if (cp < 0x800) {
        s += char(0xC0 | (cp >> 6));
        s += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += char(0xE0 | (cp >> 12));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    } else {
        s += char(0xF0 | (cp >> 18));
        s += char(0x80 | ((cp >> 12) & 0x3F));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    }
    return s;
}

keymap::Modifiers modifiers_of(Uint16 mod) {
    return {(mod & KMOD_CTRL) != 0, (mod & KMOD_ALT) != 0, (mod & KMOD_SHIFT) != 0, (mod & KMOD_GUI) != 0};
}

// The key as the map names it: a named key, or the character it stands for
// (upper case with shift held), or Other.
keymap::Key key_of(const SDL_Keysym& sym) {
    if (auto named = named_key(sym.sym)) return *named;
    const SDL_Keycode k = sym.sym;
    if ((k >= 0x20 && k < 0x7F) || (k >= 0xA0 && !(k & SDLK_SCANCODE_MASK))) {
        uint32_t cp = static_cast<uint32_t>(k);
        if ((sym.mod & KMOD_SHIFT) && cp >= 'a' && cp <= 'z') cp -= 'a' - 'A';
        return utf8_of(cp);
    }
    return keymap::Named::Other;
}

bool is_modifier(SDL_Keycode k) {
    switch (k) {
        case SDLK_LCTRL: case SDLK_RCTRL: case SDLK_LSHIFT: case SDLK_RSHIFT:
        case SDLK_LALT: case SDLK_RALT: case SDLK_LGUI: case SDLK_RGUI: return true;
        default: return false;
    }
}

// Which capture status an event's message depends on.
enum class Capture { None, LeftPress, RightPress, Text };

struct Translated {
    wev::Event event;
    Capture capture = Capture::None;
};

// Turns one turn's SDL events into window events. A key press and the text
// it types arrive as two SDL events; they become one event here. Text that
// ends a composition is the input method's commit.
class Translator {
public:
    explicit Translator(uint32_t window) : window_(window) {}

    std::vector<Translated> run(const std::vector<SDL_Event>& events) {
        std::vector<Translated> out;
        bool closed = false;
        for (size_t i = 0; i < events.size(); ++i) {
            const SDL_Event& e = events[i];
            switch (e.type) {
                case SDL_KEYDOWN: {
                    note_modifiers(e.key.keysym, out);
                    wev::KeyPressed k{key_of(e.key.keysym), {}, modifiers_of(e.key.keysym.mod)};
                    if (i + 1 < events.size() && events[i + 1].type == SDL_TEXTINPUT && !composing_) {
                        k.text = events[i + 1].text.text;
                        ++i;
                    }
                    out.push_back({std::move(k), Capture::Text});
                    break;
                }
                case SDL_KEYUP:
                    note_modifiers(e.key.keysym, out);
                    out.push_back({wev::KeyReleased{}});
                    break;
                case SDL_TEXTINPUT:
                    if (composing_) {
                        composing_ = false;
                        out.push_back({wev::ImeCommit{e.text.text}, Capture::Text});
                    } else {
                        out.push_back({wev::KeyPressed{keymap::Named::Other, e.text.text, mods_}, Capture::Text});
                    }
                    break;
                case SDL_TEXTEDITING:
                    composing_ = e.edit.text[0] != '\0';
                    out.push_back({wev::ImePreedit{e.edit.text}});
                    break;
                case SDL_MOUSEMOTION:
                    out.push_back({wev::PointerMoved{float(e.motion.x), float(e.motion.y)}});
                    break;
                case SDL_MOUSEBUTTONDOWN:
                    out.push_back({wev::ButtonPressed{button_of(e.button.button)},
                                   e.button.button == SDL_BUTTON_LEFT    ? Capture::LeftPress
                                   : e.button.button == SDL_BUTTON_RIGHT ? Capture::RightPress
                                                                         : Capture::None});
                    break;
                case SDL_MOUSEBUTTONUP:
                    out.push_back({wev::ButtonReleased{button_of(e.button.button)}});
                    break;
                case SDL_MOUSEWHEEL: {
                    float flip = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
                    out.push_back({wev::Wheel{float(e.wheel.x) * flip, float(e.wheel.y) * flip, false}});
                    break;
                }
                case SDL_DROPFILE:
                    if (e.drop.file) {
                        out.push_back({wev::FileDropped{e.drop.file}});
                        SDL_free(e.drop.file);
                    }
                    break;
                case SDL_WINDOWEVENT:
                    if (e.window.windowID != window_) break;
                    if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
                        closed = true;
                        out.push_back({wev::CloseRequested{}});
                    } else if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
                        sync_modifiers(SDL_GetModState(), out);
                    }
                    break;
                case SDL_QUIT:
                    // The last window's close button also ends in a quit event.
                    if (!closed) out.push_back({wev::CloseRequested{}});
                    closed = true;
                    break;
                default: break;
            }
        }
        return out;
    }

private:
    static wev::Button button_of(Uint8 b) {
        switch (b) {
            case SDL_BUTTON_LEFT: return wev::Button::Left;
            case SDL_BUTTON_RIGHT: return wev::Button::Right;
            case SDL_BUTTON_MIDDLE: return wev::Button::Middle;
            case SDL_BUTTON_X1: return wev::Button::Back;
            case SDL_BUTTON_X2: return wev::Button::Forward;
            default: return wev::Button::Other;
        }
    }

    void note_modifiers(const SDL_Keysym& sym, std::vector<Translated>& out) {
        if (!is_modifier(sym.sym)) {
            mods_ = modifiers_of(sym.mod);
            return;
        }
        sync_modifiers(SDL_GetModState(), out);
    }

    void sync_modifiers(Uint16 mod, std::vector<Translated>& out) {
        auto now = modifiers_of(mod);
        if (now.ctrl == mods_.ctrl && now.shift == mods_.shift && now.alt == mods_.alt && now.super == mods_.super)
            return;
        mods_ = now;
        out.push_back({wev::ModifiersChanged{now}});
    }

    uint32_t window_;
    bool composing_ = false;
    keymap::Modifiers mods_;
};

// Whether the event asks for the picture to be shown again even when it did
// not change (the window was uncovered, resized or restored).
bool needs_present(const SDL_Event& e) {
    if (e.type != SDL_WINDOWEVENT) return false;
    switch (e.window.event) {
        case SDL_WINDOWEVENT_EXPOSED: case SDL_WINDOWEVENT_SHOWN: case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESTORED: case SDL_WINDOWEVENT_MAXIMIZED: return true;
        default: return false;
    }
}

gui::ImageHandle image_of(stream::Frame f) {
    gui::ImageHandle h;
    h.id = f.id;
    h.width = static_cast<int>(f.width);
    h.height = static_cast<int>(f.height);
    h.rgba = std::move(f.rgba);
    return h;
}

class Loop {
public:
    Loop(gui::Window& window, App& app)
        : window_(window), app_(app), window_id_(SDL_GetWindowID(window.sdl())), translator_(window_id_) {
        wake_type_ = SDL_RegisterEvents(1);
        const Uint32 type = wake_type_;
        inbox_ = std::make_shared<Inbox>([type] {
            if (type == static_cast<Uint32>(-1)) return;
            SDL_Event e{};
            e.type = type;
            SDL_PushEvent(&e);
        });
        pool_ = std::make_unique<Pool>([inbox = inbox_](Message m) { inbox->post(std::move(m)); });
    }

    ~Loop() {
        frames_.reset();  // joins the picture thread before the inbox goes
        pool_.reset();
    }

    void run() {
        // The first size report, so the record knows the window it lives in.
        window_.read_size();
        follow_size(true);

        auto next_tick = Clock::now() + TICK;
        bool dirty = true, present = true, metering = false;
        std::vector<SDL_Event> events;
        while (!done_) {
            auto now = Clock::now();
            int wait = dirty ? 0
                             : static_cast<int>(std::max<int64_t>(
                                   0, std::chrono::ceil<std::chrono::milliseconds>(next_tick - now).count()));
            events.clear();
            SDL_Event e;
            if (SDL_WaitEventTimeout(&e, wait)) {
                events.push_back(e);
                while (SDL_PollEvent(&e)) events.push_back(e);
            }
            const auto start = Clock::now();
            phases_.begin(start);
            trace_shown(start);
            trace_icons();
            bool input = false, maximized = false;
            for (const auto& ev : events) {
                if (ev.type == wake_type_) continue;
                window_.process(ev);
                present |= needs_present(ev);
                maximized |= ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_MAXIMIZED;
                input = true;
            }
            follow_paste();
            phases_.mark("events");
            // A window manager's maximize is told when SDL learns of it: the
            // size may have been read (and the question asked) before.
            if (maximized && !app_.fullscreen) {
                std::deque<Message> seen;
                seen.push_back(msg::MaximizeSeen{window_.maximized()});
                drain(seen);
            }

            // Outside news first: job results and pictures; a result that
            // changed nothing shown is no news. Then the tick.
            std::deque<Message> queue = inbox_->take();
            const size_t shown_before = shown_results_;
            drain(queue, true);
            const bool news = shown_results_ != shown_before;
            phases_.mark("results");
            if (done_) break;
            bool ticked = false;
            if (start >= next_tick) {
                queue.push_back(msg::Tick{});
                next_tick += TICK;
                if (next_tick <= start) next_tick = start + TICK;  // fell behind: no burst
                ticked = true;
            }
            drain(queue);
            if (done_) break;
            note_serial();
            follow_fullscreen(start);
            phases_.mark("tick");

            // A turn woken by the tick alone draws only when what the tick
            // keeps could show: a text it changed, a running animation, or
            // the occasional look for what only the picture would reveal.
            const bool tick_only = !input && !news && !dirty && !present && !window_.pasting();
            if (tick_only) {
                if (!ticked) continue;
                const uint64_t fp = tick_fingerprint(app_);
                if (!animating_ && fp == drawn_fp_ && start - built_at_ < PROBE) {
                    meter(start, metering);
                    continue;
                }
            }

            // One frame of the record as it now is; widgets see this turn's input.
            window_.begin_frame();
            follow_size();
            trace_undrawable();
            phases_.mark("begin");
            auto record = view(app_);
            phases_.mark("view");
            std::vector<gui::Message> emitted = window_.ui().frame(record);
            phases_.mark("layout");
            const gui::Color clear = current_palette().backdrop_top;
            const uint64_t digest = window_.finish_frame(clear);
            phases_.mark("finish");
            const bool changed = digest != shown_;
            // A frame with characters the glyphs do not hold yet would show
            // them as "?": it is not shown; the next turn, at once, adds them
            // and draws it again.
            const bool glyphs_wanted = window_.glyphs_wanted();
            if (glyphs_wanted) present = true;
            else if (present || changed) {
                // Asked for by the window (uncovered, resized, first): all of it.
                window_.present(clear, present);
                shown_ = digest;
                present = false;
                ++presented_;
            }
            phases_.mark("present");
            news_frames_ += news;
            if ((presented_ != traced_presented_ || quiet_results_ != traced_quiet_) &&
                start - traced_at_ >= std::chrono::seconds(1)) {
                trace_line(fmt::format("results unseen {} drawn {}", quiet_results_, news_frames_));
                traced_presented_ = presented_;
                traced_quiet_ = quiet_results_;
                traced_at_ = start;
            }
            built_at_ = start;
            drawn_fp_ = tick_fingerprint(app_);
            // A tick-driven picture that moved is an animation: look again at
            // the next tick. After any other change, look once more too.
            animating_ = tick_only ? changed : true;
            if (auto r = window_.ui().active_input_rect()) {
                SDL_Rect area{int(r->x), int(r->y), int(r->width), int(r->height)};
                SDL_SetTextInputRect(&area);
            }

            // Then this turn's input: raw events with what the widgets took,
            // then the widgets' own messages.
            size_t before = handled_;
            for (auto& t : translator_.run(events)) {
                bool captured = t.capture == Capture::LeftPress    ? window_.ui().took_press(0)
                                : t.capture == Capture::RightPress ? window_.ui().took_press(1)
                                : t.capture == Capture::Text       ? window_.ui().text_input_active()
                                                                   : false;
                dispatch_event(t.event, captured);
            }
            for (auto& m : emitted) {
                if (auto* one = std::any_cast<Message>(&m)) queue.push_back(std::move(*one));
            }
            drain(queue);
            phases_.mark("input");
            // What the handlers changed shows in the next frame, at once;
            // glyphs being drawn wake the loop themselves when ready.
            dirty = handled_ != before || (glyphs_wanted && !window_.glyphs_growing()) || window_.pasting();

            follow_active_source();
            note_serial();
            meter(start, metering);
        }
    }

private:
    // "presented" counts the pictures really shown, at most once a second,
    // and the last of a burst too: every turn looks (the tick wakes it), so a
    // count is never left standing for pictures shown after it.
    void trace_shown(Clock::time_point now) {
        const size_t shown = window_.shown();
        if (shown == traced_shown_ || now - traced_shown_at_ < std::chrono::seconds(1)) return;
        traced_shown_ = shown;
        traced_shown_at_ = now;
        trace_line(fmt::format("presented {}", shown));
    }

    // Icons come from their worker between turns: how many it has finished.
    void trace_icons() {
        const uint64_t icons = apps::icons_decoded();
        if (icons == traced_icons_) return;
        traced_icons_ = icons;
        trace_line(fmt::format("icons decoded {}", icons));
    }

    // The GUI thread's longest stretch of work between two waits; the first
    // turn (fonts, first layout) is not counted. Drawing and showing the
    // picture is not part of it: that runs on the window's drawing thread.
    void meter(Clock::time_point start, bool& metering) {
        if (metering) {
            phases_.mark("end");
            const auto turn = Clock::now() - start;
            if (auto longest = meter_.record(turn); longest && trace_on())
                fmt::print(stderr, "[trace] longest gui turn {:.1f} ms ({})\n", *longest,
                           text::escaped(phases_.describe()));
            // The most work a turn did, apart from the time it waited.
            if (const double cpu = phases_.cpu_ms(); cpu > busiest_cpu_ms_) {
                busiest_cpu_ms_ = cpu;
                if (trace_on())
                    fmt::print(stderr, "[trace] busiest gui turn {:.1f} ms of cpu ({:.1f} ms; {})\n", cpu,
                               std::chrono::duration<double, std::milli>(turn).count(),
                               text::escaped(phases_.describe()));
            }
        }
        metering = true;
        // Pictures are drawn and shown on the window's drawing thread; how
        // long that took is named beside the turn, not within it.
        if (const double present = window_.longest_present_ms(); present > traced_present_ms_) {
            traced_present_ms_ = present;
            if (trace_on()) fmt::print(stderr, "[trace] longest present {:.1f} ms\n", present);
        }
    }

    // A way out taken on another thread (the X server gone) ends the
    // session with the phone this thread last had.
    void note_serial() {
        if (app_.serial == noted_serial_) return;
        noted_serial_ = app_.serial;
        note_session_serial(noted_serial_);
    }

    // The record lays out for the size the window really has (read by every
    // frame), not for the size a size event or a maximize request named.
    void follow_size(bool first = false) {
        const auto [w, h] = window_.size();
        const std::pair<float, float> size{float(w), float(h)};
        if (first || (w > 0 && h > 0 && size != app_.window_size))
            dispatch_event(wev::Resized{size.first, size.second}, false);
    }

    // A fullscreen request is answered once the window is seen filling its
    // screen, or with what is true when the wait is over.
    void follow_fullscreen(Clock::time_point now) {
        if (!fullscreen_wait_) return;
        window_.look_again();
        const bool filled = window_.fills_screen().value_or(false);
        if (!filled && now < fullscreen_wait_->until) return;
        auto answer = std::move(fullscreen_wait_->answer);
        fullscreen_wait_.reset();
        inbox_->post(answer(std::nullopt, filled));
    }

    // Characters no font could draw, named once each as they appear.
    void trace_undrawable() {
        const auto& none = window_.fonts().undrawable();
        if (none.size() == traced_undrawable_ || !trace_on()) return;
        traced_undrawable_ = none.size();
        std::string names;
        for (std::uint32_t c : none) names += fmt::format(" U+{:04X}", c);
        trace_line(fmt::format("glyphs missing {}:{}", none.size(), names));
    }

    void dispatch_event(const wev::Event& event, bool captured) {
        if (auto m = wev::event_message(event, captured, window_id_, config::get().keys)) {
            std::deque<Message> one;
            one.push_back(std::move(*m));
            drain(one);
        }
    }

    // `results`: the queue holds news from other threads; each message
    // that may have changed what shows is counted in shown_results_.
    void drain(std::deque<Message>& queue, bool results = false) {
        size_t n = 0;
        while (!queue.empty() && n < TURN_MESSAGES && !done_) {
            Message m = std::move(queue.front());
            queue.pop_front();
            const std::string status = app_.status;
            const size_t apps = app_.apps.size();
            const auto quiet = results ? quiet_result_fingerprint(app_, m) : std::nullopt;
            Task task = app_.update(m);
            if (results) {
                if (quiet && quiet_result_fingerprint(app_, m) == quiet) ++quiet_results_;
                else ++shown_results_;
            }
            ++handled_;
            ++n;
            if (app_.status != status) trace_line(fmt::format("status {}", app_.status));
            if (app_.apps.size() != apps) trace_line(fmt::format("apps {}", app_.apps.size()));
            carry_out(task, queue);
        }
        // Left for the next turn.
        for (auto& m : queue) inbox_->post(std::move(m));
        queue.clear();
    }

    void carry_out(Task& task, std::deque<Message>& queue) {
        for (auto& item : task.items()) {
            if (auto* m = std::get_if<Message>(&item)) queue.push_back(std::move(*m));
            else if (auto* job = std::get_if<Task::Job>(&item)) pool_->run(std::move(*job));
            else if (auto* request = std::get_if<WindowRequest>(&item)) window_request(*request, queue);
        }
    }

    void window_request(WindowRequest& r, std::deque<Message>& queue) {
        using K = WindowRequest::Kind;
        switch (r.kind) {
            case K::Exit: done_ = true; break;
            case K::Fullscreen:
                // A newer request replaces the one still waiting.
                window_.set_fullscreen(r.on);
                fullscreen_wait_.reset();
                if (r.on && r.answer) fullscreen_wait_ = FullscreenWait{std::move(r.answer), Clock::now() + FULLSCREEN_WAIT};
                break;
            case K::Maximize: window_.maximize(); break;
            case K::QueryMaximized:
                if (r.answer) queue.push_back(r.answer(std::nullopt, window_.maximized()));
                break;
            case K::ReadClipboard: {
                // The owner of the clipboard is another program, which may be
                // slow to answer: a worker asks over its own connection.
                if (auto ask = window_.x11_clipboard_ask()) {
                    ask->held = held_clipboard_;
                    ask->limit = CLIPBOARD_ANSWER_WAIT;
                    ask->most = clip::MOST_TEXT;
                    pool_->run([ask = std::move(*ask), answer = std::move(r.answer)]() -> Message {
                        auto text = gui::x11_clipboard_text(ask);
                        return answer ? answer(std::move(text), false) : Message(msg::Noop{});
                    });
                    break;
                }
                // Elsewhere SDL would wait for the owner on this thread: no text.
                if (r.answer) queue.push_back(r.answer(std::nullopt, false));
                break;
            }
            case K::WriteClipboard:
                // What the clipboard holds from now on is what SDL took: up to
                // a first NUL. Asked for it, the window answers from here.
                held_clipboard_ = std::string(r.text.c_str());
                SDL_SetClipboardText(r.text.c_str());
                break;
            case K::Focus: window_.ui().focus(r.text); break;
            case K::ScrollTo: window_.ui().scroll_y_to(r.text, r.y); break;
        }
    }

    // Paste into the window's own text fields: the clipboard is read on a
    // worker, as for the clipboard sync, and what came is pasted in a later
    // turn. A read that failed or ran out of time pastes nothing.
    void follow_paste() {
        if (auto copied = window_.take_copied()) held_clipboard_ = std::move(*copied);
        if (auto text = pasted_->take()) {
            trace_line(fmt::format("paste {} bytes", text->size()));
            window_.paste(std::move(*text));
        }
        if (!window_.take_paste_request()) return;
        auto ask = window_.x11_clipboard_ask();
        if (!ask) return;
        ask->held = held_clipboard_;
        ask->limit = CLIPBOARD_ANSWER_WAIT;
        ask->most = clip::MOST_TEXT;
        pool_->run([ask = std::move(*ask), pasted = pasted_]() -> Message {
            if (auto text = gui::x11_clipboard_text(ask)) pasted->put(std::move(*text));
            return msg::Noop{};
        });
    }

    // The picture subscription follows the streamed display: the active
    // source when it is not 0, else the main display.
    void follow_active_source() {
        auto active = stream::active_source();
        const uint32_t want = active && *active != 0 ? *active : 0;
        if (frames_key_ && *frames_key_ == want) return;
        // The old subscription's thread is ended and joined on a worker: it
        // has to be scheduled to see the stop, which on a busy machine can
        // take a good part of a second.
        if (frames_)
            pool_->run([old = std::shared_ptr<stream::Subscription>(std::move(frames_))]() mutable -> Message {
                old.reset();
                return msg::Noop{};
            });
        frames_key_ = want;
        auto sink = [inbox = inbox_](uint32_t source, stream::Frame f) {
            inbox->post_frame(source, image_of(std::move(f)));
            return true;
        };
        frames_ = want == 0 ? stream::frames(sink) : stream::frames_for(want, sink);
    }

    gui::Window& window_;
    App& app_;
    uint32_t window_id_;
    Translator translator_;
    Uint32 wake_type_ = 0;
    std::shared_ptr<Inbox> inbox_;
    std::unique_ptr<Pool> pool_;
    std::unique_ptr<stream::Subscription> frames_;
    std::optional<uint32_t> frames_key_;
    std::optional<std::string> held_clipboard_;
    // A clipboard text read for a paste, handed from the worker to the loop.
    class PastedText {
    public:
        void put(std::string text) {
            std::lock_guard lock(mutex_);
            text_ = std::move(text);
        }
        std::optional<std::string> take() {
            std::lock_guard lock(mutex_);
            return std::exchange(text_, std::nullopt);
        }

    private:
        std::mutex mutex_;
        std::optional<std::string> text_;
    };
    std::shared_ptr<PastedText> pasted_ = std::make_shared<PastedText>();
    std::string noted_serial_;
    uint64_t shown_ = 0;
    size_t handled_ = 0;
    // Pictures handed over to be shown, as last traced with the results.
    size_t presented_ = 0;
    size_t traced_presented_ = 0;
    size_t traced_shown_ = 0;
    uint64_t traced_icons_ = 0;
    Clock::time_point traced_shown_at_{};
    // Results from other threads that may have changed what shows, those
    // that changed nothing shown, and the frames built for the former.
    size_t shown_results_ = 0, quiet_results_ = 0, news_frames_ = 0;
    size_t traced_quiet_ = 0;
    size_t traced_undrawable_ = 0;
    double traced_present_ms_ = 0;
    Clock::time_point traced_at_{};
    bool done_ = false;
    bool animating_ = true;
    uint64_t drawn_fp_ = 0;
    Clock::time_point built_at_{};
    TurnMeter meter_;
    TurnPhases phases_{trace_on()};
    double busiest_cpu_ms_ = 0;
    struct FullscreenWait {
        std::function<Message(std::optional<std::string>, bool)> answer;
        Clock::time_point until;
    };
    std::optional<FullscreenWait> fullscreen_wait_;
};

}  // namespace

Result<void> run_application(const DesktopOptions& options) {
    // Our own handler only sets a flag the tick reads; SDL's would turn the
    // signal into a quit event the application cannot tell from others.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    gui::WindowOptions wo;
    wo.title = WINDOW_TITLE;
    wo.width = static_cast<int>(options.width);
    wo.height = static_cast<int>(options.height);
    wo.maximized = options.start_maximized;
    // Before the window too: its drawing thread starts in there, and SDL and
    // the GL driver put back whatever handler they found when they set their
    // own for a moment. Found as Xlib's, it would be Xlib's again for good,
    // and a clipboard reader that left early would end the desktop. Again
    // after, over what SDL set up meanwhile.
    const auto watch_x11 = [] { gui::watch_x11_errors([](const std::string& line) { trace_line(line); }, display_lost); };
    watch_x11();
    auto opened = gui::Window::open(wo);
    if (!opened) return fail(opened.error());
    watch_x11();
    (*opened)->watch_destroyed(window_destroyed);

    // Once per process, before the record exists: knocks are heard and the
    // known phones in reach get a listening service.
    rpc::listen_for_knocks();
    keeper::boot_visible_listen();

    App app = App::make_default();
    {
        Loop loop(**opened, app);
        loop.run();
    }
    return {};
}
