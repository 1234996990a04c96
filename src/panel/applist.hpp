#pragma once
// The launcher's app list: the "apps" and "sig" control-line requests, the
// icon preparation, the process-wide load progress and the blocking load job
// with its system and launch-count marks.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "session/proto.hpp"

namespace apps {

// An app icon: decoded RGBA pixels, or the encoded picture as received (the
// GUI decodes it when drawing). Copies share the bytes and keep the id.
class Icon {
public:
    Icon() = default;
    static Icon from_rgba(uint32_t width, uint32_t height, std::vector<uint8_t> rgba);
    static Icon from_encoded(std::string bytes);

    uint64_t id() const { return id_; }
    bool decoded() const { return rgba_ != nullptr; }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    // Width × height × 4 bytes; empty for an encoded icon.
    const std::vector<uint8_t>& rgba() const;
    // The same bytes, shared; null for an encoded icon.
    std::shared_ptr<const std::vector<uint8_t>> pixels() const { return rgba_; }
    // The picture as received; empty for a decoded icon.
    const std::string& encoded() const;

private:
    uint64_t id_ = 0;
    uint32_t width_ = 0, height_ = 0;
    std::shared_ptr<const std::vector<uint8_t>> rgba_;
    std::shared_ptr<const std::string> encoded_;
};

struct Tile {
    uint8_t red = 0, green = 0, blue = 0;
    friend bool operator==(const Tile&, const Tile&) = default;
};

inline constexpr Tile DEFAULT_TILE{43, 52, 66};

struct AppEntry {
    std::string component;
    std::string label;
    Icon icon;
    Tile tile;
    std::optional<bool> system;
    uint32_t launches = 0;

    // The component up to the first "/", trimmed.
    std::string package() const;
};

// ---- load progress ------------------------------------------------------------

extern std::atomic<bool> LOADING;
extern std::atomic<uint8_t> STAGE;  // 0 idle, 1 started, 2 listing, 3 receiving icons
extern std::atomic<uint32_t> DONE;
extern std::atomic<uint32_t> TOTAL;

void begin_load();
void set_listing();
void end_load();
bool loading();
// (stage, done, total)
std::tuple<uint8_t, uint32_t, uint32_t> progress();

// ---- the control line -----------------------------------------------------------

// An announced count above this is refused: the token is probably stale.
inline constexpr uint32_t MAX_APPS = 4000;

// The "apps" request on the control port with the current token. Never
// fails: the entries completed before any failure.
std::vector<AppEntry> fetch(const std::string& host);
std::vector<AppEntry> fetch_at(const std::string& host, uint16_t port, std::optional<std::string_view> token);
// The "sig" digest; the empty text for every failure.
std::string signature(const std::string& host);

// The tile colour of the reply's four ARGB bytes.
Tile tile_of(uint32_t argb);
// The icon flattened onto the tile colour with its corners cut; a 32 × 32
// plain square when the bytes are no picture.
Icon rounded_icon(std::string_view bytes, Tile tile);

// An icon received encoded, decoded by a worker of its own and never on the
// thread that asks: none until it is done (the view shows the tile colour
// meanwhile). With a tile, the icon as `rounded_icon` makes it; without,
// as it is (an icon with no pixels when the bytes are no picture).
std::shared_ptr<const Icon> decoded_icon(const Icon& icon, std::optional<Tile> rounded = std::nullopt);
// How many icons the worker has finished: a view built before the count
// last moved may show a tile where an icon now is.
uint64_t icons_decoded();

// ---- the load job -------------------------------------------------------------

std::vector<AppEntry> to_apps(const std::vector<proto::AppEntry>& list);
void mark_system_apps(std::vector<AppEntry>& list, const std::set<std::string>& system);
void mark_phone_launches(std::vector<AppEntry>& list, const std::map<std::string, uint32_t>& counts);

// The three sources in turn: the service RPC, the control line, adb.
std::vector<AppEntry> load_app_list_raw(const std::string& serial);
// The whole job body between begin_load and end_load, marks included.
std::vector<AppEntry> load_app_list(const std::string& serial);

// The signature check's period: `sync.apps_check_secs` within 5..3600.
uint64_t check_period_secs(uint64_t configured);
// The signature job: the digest, none when it is empty.
std::optional<std::string> signature_job(const std::string& host);

}  // namespace apps
