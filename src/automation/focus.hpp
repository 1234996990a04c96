#pragma once
// Focus mode: Do Not Disturb in priority mode, a fixed manual brightness and
// the rotation locked. The phone's own values are written to the snapshot
// file before anything changes, and focus mode is on exactly while that file
// exists, so a run killed halfway still leaves the way back for the next one.
// Everything that talks to the phone blocks.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace focus {

// The phone's settings before focus mode, each exactly as the phone printed it.
struct Snapshot {
    std::optional<std::string> brightness;  // system screen_brightness
    std::optional<std::string> mode;        // system screen_brightness_mode
    std::optional<std::string> rotation;    // system accelerometer_rotation
    std::optional<std::string> zen;         // global zen_mode
    // Of brightness, mode and rotation, those the phone had no value for
    // ("null"): focus mode gives them one, so the way back deletes it.
    std::vector<std::string> unset;
    // Of the four, those whose value could not be read: focus mode leaves
    // them as they are, and the way back does not touch them.
    std::vector<std::string> unread;

    // Nothing to give back (whatever could not be read).
    bool empty() const { return !brightness && !mode && !rotation && !zen && unset.empty(); }
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// The brightness focus mode sets.
inline constexpr int BRIGHTNESS = 60;

// $HOME/.android-vorn/focus.txt (relative to the working folder without HOME).
std::filesystem::path store_path();

Snapshot parse_snapshot(std::string_view text);
// "key=value\n" per present field, in the order brightness, mode, rotation,
// zen; then "unset=" with the unset keys joined by ",", and "unread=" with
// the unread ones.
std::string render_snapshot(const Snapshot& snapshot);

// The one phone line that prints the four values: a "key=value" line for
// each value read, none for one whose read failed.
std::string_view take_command();
// The snapshot in what that line printed: a key without its line, with an
// empty value or with a complaint of the phone for a value is unread.
Snapshot parse_taken(std::string_view text);
// The phone's current values; changes nothing.
Snapshot take(const std::string& serial);

bool active();

// The focus settings, but for those the phone's values of could not be read.
std::vector<std::string> plan_enable(const Snapshot& before = {});
// "亮度、免打扰" for the unread keys, in the order of the snapshot's fields.
std::string unread_names(const Snapshot& snapshot);
std::vector<std::string> plan_restore(const Snapshot& snapshot);

// Turns focus mode on and gives the saved snapshot. When focus mode is on
// already the first snapshot stays and nothing is sent again. Fails, having
// changed nothing on the phone, when the phone's values cannot be read or the
// snapshot cannot be written.
Result<Snapshot> enable(const std::string& serial);
// Ends focus mode: false when there was nothing to restore.
bool restore(const std::string& serial);

// The desktop's job behind the focus button: the new state (true: on).
bool toggle_job(const std::string& serial);

}  // namespace focus
