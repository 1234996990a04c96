#include "panel/applist.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "link/adb.hpp"
#include "session/apps.hpp"
#include "panel/apps_admin.hpp"
#include "link/auth.hpp"
#include "base/config.hpp"
#include "base/std_streams.hpp"
#include "base/helpers.hpp"
#include "base/picture.hpp"
#include "session/rpc.hpp"
#include "base/text.hpp"

namespace apps {

namespace {

std::atomic<uint64_t> NEXT_ICON_ID{1};

uint32_t big_endian(const unsigned char* b) {
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

Icon fallback_icon() {
    std::vector<uint8_t> px(32 * 32 * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = 70;
        px[i + 1] = 80;
        px[i + 2] = 95;
        px[i + 3] = 255;
    }
    return Icon::from_rgba(32, 32, std::move(px));
}

uint16_t rpc_port() { return static_cast<uint16_t>(config::get().net_control_port + 6); }

}  // namespace

// ---- icons --------------------------------------------------------------------

Icon Icon::from_rgba(uint32_t width, uint32_t height, std::vector<uint8_t> rgba) {
    Icon icon;
    icon.id_ = NEXT_ICON_ID.fetch_add(1, std::memory_order_relaxed);
    icon.width_ = width;
    icon.height_ = height;
    icon.rgba_ = std::make_shared<const std::vector<uint8_t>>(std::move(rgba));
    return icon;
}

Icon Icon::from_encoded(std::string bytes) {
    Icon icon;
    icon.id_ = NEXT_ICON_ID.fetch_add(1, std::memory_order_relaxed);
    icon.encoded_ = std::make_shared<const std::string>(std::move(bytes));
    return icon;
}

const std::vector<uint8_t>& Icon::rgba() const {
    static const std::vector<uint8_t> none;
    return rgba_ ? *rgba_ : none;
}

const std::string& Icon::encoded() const {
    static const std::string none;
    return encoded_ ? *encoded_ : none;
}

std::string AppEntry::package() const {
    return std::string(adb::trim(std::string_view(component).substr(0, component.find('/'))));
}

Tile tile_of(uint32_t argb) {
    if (argb == 0) return DEFAULT_TILE;
    return {static_cast<uint8_t>(argb >> 16), static_cast<uint8_t>(argb >> 8), static_cast<uint8_t>(argb)};
}

Icon rounded_icon(std::string_view bytes, Tile tile) {
    auto icon = picture::decode(bytes, picture::ICON_PIXELS);
    if (!icon) return fallback_icon();
    const int w = int(icon->width), h = int(icon->height);
    // Blended in place: each pixel is read before it is written.
    std::vector<uint8_t> out = std::move(icon->rgba);
    const uint8_t* decoded = out.data();
    const float r = 0.23f * static_cast<float>(std::min(w, h));
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    const float tiles[3] = {float(tile.red), float(tile.green), float(tile.blue)};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 4;
            const float a = float(decoded[i + 3]) / 255.0f;
            for (int c = 0; c < 3; ++c) {
                float v = (1.0f - a) * tiles[c] + a * float(decoded[i + c]);
                out[i + c] = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
            }
            const float fx = float(x), fy = float(y);
            bool corner = (fx < r || fx > fw - r) && (fy < r || fy > fh - r);
            bool outside = false;
            if (corner) {
                float dx = fx - std::clamp(fx, r, fw - r), dy = fy - std::clamp(fy, r, fh - r);
                outside = std::sqrt(dx * dx + dy * dy) > r;
            }
            out[i + 3] = outside ? 0 : 255;
        }
    }
    return Icon::from_rgba(uint32_t(w), uint32_t(h), std::move(out));
}

namespace {

// The icon worker: one thread for the whole process, started by the first
// request, waiting when there is nothing to do. A decode is bounded by the
// icon bound, so the queue moves at a steady pace.
struct IconWork {
    using Key = std::pair<uint64_t, int64_t>;  // icon id, tile colour or -1
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::pair<Key, Icon>> queue;
    std::map<Key, std::shared_ptr<const Icon>> done;
    std::set<Key> asked;
    bool started = false;
    std::atomic<uint64_t> finished{0};

    void run() {
        std::unique_lock guard(lock);
        for (;;) {
            wake.wait(guard, [&] { return !queue.empty(); });
            auto [key, icon] = std::move(queue.front());
            queue.pop_front();
            guard.unlock();
            std::shared_ptr<const Icon> made;
            if (key.second >= 0) {
                const auto c = uint32_t(key.second);
                made = std::make_shared<const Icon>(rounded_icon(icon.encoded(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)}));
            } else if (auto d = picture::decode(icon.encoded(), picture::ICON_PIXELS)) {
                made = std::make_shared<const Icon>(Icon::from_rgba(d->width, d->height, std::move(d->rgba)));
            } else {
                made = std::make_shared<const Icon>();
            }
            guard.lock();
            done[key] = std::move(made);
            finished.fetch_add(1, std::memory_order_relaxed);
        }
    }
};

IconWork& icon_work() {
    static IconWork* work = new IconWork;  // the worker outlives every static
    return *work;
}

}  // namespace

std::shared_ptr<const Icon> decoded_icon(const Icon& icon, std::optional<Tile> rounded) {
    if (icon.decoded()) return std::make_shared<const Icon>(icon);
    IconWork& w = icon_work();
    const IconWork::Key key{icon.id(),
                            rounded ? int64_t(uint32_t(rounded->red) << 16 | uint32_t(rounded->green) << 8 | rounded->blue) : -1};
    std::lock_guard guard(w.lock);
    if (auto it = w.done.find(key); it != w.done.end()) return it->second;
    if (!w.asked.insert(key).second) return nullptr;
    w.queue.emplace_back(key, icon);
    if (!w.started) {
        w.started = true;
        std::thread([&w] { w.run(); }).detach();
    }
    w.wake.notify_one();
    return nullptr;
}

uint64_t icons_decoded() { return icon_work().finished.load(std::memory_order_relaxed); }


// ---- load progress ------------------------------------------------------------

std::atomic<bool> LOADING{false};
std::atomic<uint8_t> STAGE{0};
std::atomic<uint32_t> DONE{0};
std::atomic<uint32_t> TOTAL{0};

void begin_load() {
    LOADING.store(true, std::memory_order_relaxed);
    DONE.store(0, std::memory_order_relaxed);
    TOTAL.store(0, std::memory_order_relaxed);
    STAGE.store(1, std::memory_order_relaxed);
}

void set_listing() { STAGE.store(2, std::memory_order_relaxed); }

void end_load() {
    LOADING.store(false, std::memory_order_relaxed);
    STAGE.store(0, std::memory_order_relaxed);
}

bool loading() { return LOADING.load(std::memory_order_relaxed); }

std::tuple<uint8_t, uint32_t, uint32_t> progress() {
    return {STAGE.load(std::memory_order_relaxed), DONE.load(std::memory_order_relaxed),
            TOTAL.load(std::memory_order_relaxed)};
}

// ---- the control line -----------------------------------------------------------

std::vector<AppEntry> fetch_at(const std::string& host, uint16_t port, std::optional<std::string_view> token) {
    set_listing();
    std::vector<AppEntry> list;
    auto conn = connect_with(host, port, token);
    if (!conn || conn->write_all("apps\n") != net::Io::ok) return list;
    unsigned char head[4];
    if (conn->read_exact({reinterpret_cast<char*>(head), 4}) != net::Io::ok) return list;
    const uint32_t count = big_endian(head);
    if (count > MAX_APPS) {
        std_streams::err() << fmt::format(
            "[apps] refusing an implausible app count {:d}; the session token is probably stale\n", count);
        return list;
    }
    STAGE.store(3, std::memory_order_relaxed);
    DONE.store(0, std::memory_order_relaxed);
    TOTAL.store(count, std::memory_order_relaxed);
    if (count == 0) return list;
    // An announced count reserves little: the list grows as apps arrive.
    list.reserve(std::min<uint32_t>(count, 256));
    for (uint32_t i = 1; i <= count; ++i) {
        auto component = read_block(*conn);
        if (!component) break;
        auto label = read_block(*conn);
        if (!label) break;
        unsigned char colour[4];
        if (conn->read_exact({reinterpret_cast<char*>(colour), 4}) != net::Io::ok) break;
        auto icon = read_block(*conn);
        if (!icon) break;
        AppEntry entry;
        entry.component = text::lossy_utf8_per_byte(*component);
        entry.label = text::lossy_utf8_per_byte(*label);
        entry.tile = tile_of(big_endian(colour));
        entry.icon = rounded_icon(*icon, entry.tile);
        list.push_back(std::move(entry));
        STAGE.store(3, std::memory_order_relaxed);
        DONE.store(i, std::memory_order_relaxed);
        TOTAL.store(count, std::memory_order_relaxed);
    }
    return list;
}

std::vector<AppEntry> fetch(const std::string& host) {
    const uint16_t port = config::get().net_control_port;
    auto token = auth::for_host(host);
    return fetch_at(host, port, token ? std::optional<std::string_view>(*token) : std::nullopt);
}

std::string signature(const std::string& host) { return control_line(host, "sig").value_or(""); }

// ---- the load job -------------------------------------------------------------

std::vector<AppEntry> to_apps(const std::vector<proto::AppEntry>& list) {
    std::vector<AppEntry> out;
    out.reserve(list.size());
    for (const auto& app : list) {
        AppEntry entry;
        entry.component = app.component;
        entry.label = app.label;
        entry.icon = Icon::from_encoded(app.icon);
        // Unlike the control line, a colour of 0 here is black.
        entry.tile = {app.red(), app.green(), app.blue()};
        out.push_back(std::move(entry));
    }
    return out;
}

void mark_system_apps(std::vector<AppEntry>& list, const std::set<std::string>& system) {
    for (auto& entry : list) entry.system = system.count(entry.package()) > 0;
}

void mark_phone_launches(std::vector<AppEntry>& list, const std::map<std::string, uint32_t>& counts) {
    for (auto& entry : list) {
        auto it = counts.find(entry.package());
        entry.launches = it == counts.end() ? 0 : it->second;
    }
}

std::vector<AppEntry> load_app_list_raw(const std::string& serial) {
    set_listing();
    // A value that is not text counts as unset.
    if (const char* slow = std::getenv("VORN_SLOW_APPS"); slow && is_utf8(slow))
        std::this_thread::sleep_for(std::chrono::seconds(6));
    const std::string host = adb::service_host(serial);
    if (!host.empty()) {
        try {
            auto listed = rpc::apps(host, rpc_port(), auth::for_phone(serial).value_or(""));
            if (listed && !listed->empty()) return to_apps(*listed);
        } catch (...) {
        }
        try {
            auto fetched = fetch(host);
            if (!fetched.empty()) return fetched;
        } catch (...) {
        }
    }
    try {
        return adb::load_apps(serial, [](const std::string& h) { return fetch(h); });
    } catch (...) {
        return {};
    }
}

std::vector<AppEntry> load_app_list(const std::string& serial) {
    begin_load();
    std::vector<AppEntry> list;
    try {
        list = load_app_list_raw(serial);
    } catch (...) {
    }
    // Both queries run at once; each failure only leaves its mark unset.
    auto system = std::async(std::launch::async, [serial] { return apps_admin::system_packages(serial); });
    auto counts = std::async(std::launch::async, [serial] { return apps_admin::launch_counts(serial); });
    try {
        if (auto set = system.get()) mark_system_apps(list, *set);
    } catch (...) {
    }
    try {
        mark_phone_launches(list, counts.get());
    } catch (...) {
    }
    end_load();
    return list;
}

uint64_t check_period_secs(uint64_t configured) { return std::clamp<uint64_t>(configured, 5, 3600); }

std::optional<std::string> signature_job(const std::string& host) {
    try {
        auto digest = signature(host);
        if (!digest.empty()) return digest;
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace apps
