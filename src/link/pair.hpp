#pragma once
// Wireless pairing: a QR ticket (service name and six-digit code), the QR
// picture, and one bounded run that finds the phone's pairing service on
// mDNS, runs `adb pair`, then finds its connect service and `adb connect`s.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "link/mdns.hpp"
#include "base/waits.hpp"

namespace pair {

struct PairingTicket {
    std::string payload;  // "WIFI:T:ADB;S:{name};P:{code};;"
    std::string name;
    std::string code;

    friend bool operator==(const PairingTicket&, const PairingTicket&) = default;
};

struct Outcome {
    std::string address;  // the connected endpoint; empty otherwise
    std::string message;  // empty when nothing was scanned
    bool failed = false;  // the current ticket is of no more use

    friend bool operator==(const Outcome&, const Outcome&) = default;
};

PairingTicket ticket();
std::string random_token(size_t length);
std::string random_token_digits(size_t length);

struct Picture {
    uint32_t side = 0;
    std::vector<uint8_t> rgba;  // side * side pixels, rows top to bottom
};
// The payload as a QR symbol (level M, smallest version) with a 4-module
// quiet zone, scaled to fit `size` pixels; none when it does not fit.
std::optional<Picture> qr_pixels(std::string_view payload, uint32_t size);

// ---- the records ----------------------------------------------------------------

std::filesystem::path log_path();          // .android-vorn/pair.log
std::filesystem::path device_json_path();  // .android-vorn/device.json

// Appends "{now} {text}\n", first cutting a file over 65,536 bytes to its
// last 200 lines.
void append_log(const std::filesystem::path& path, std::string_view text, uint64_t now);
void note(std::string_view text);
std::string device_json(std::string_view address, std::string_view ip);

std::string first_line(std::string_view output);
bool addresses_include(const mdns::Service& service, std::string_view address);

// ---- the run ----------------------------------------------------------------------

// What a run waits with and talks to; the defaults are the real ones.
struct Env {
    waits::Clock clock = waits::real();
    // The browser; none: the shared one (`devices::daemon`).
    std::shared_ptr<mdns::Browser> browser;
    // This computer's own address; none: found through a routed UDP socket.
    std::function<std::optional<std::string>()> own_address;
};

Outcome run(const std::vector<PairingTicket>& tickets);
Outcome run(const std::vector<PairingTicket>& tickets, const Env& env);

// Runs one pairing on a thread of its own (it can take minutes) and hands
// the outcome to `done` there.
std::jthread start(std::vector<PairingTicket> tickets, std::function<void(Outcome)> done);

}  // namespace pair
