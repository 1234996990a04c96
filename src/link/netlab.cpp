#include "link/netlab.hpp"

#include <charconv>

#include <fmt/format.h>

#include "link/adb.hpp"

namespace netlab {

namespace {

std::string column(uint16_t port) { return fmt::format("tcp:{}", port); }

// Runs the mapping command, then looks for the row in the list it should be in.
Result<void> map_and_verify(const std::string& serial, const char* kind, uint16_t from, uint16_t to) {
    const std::string out = adb::adb(serial, {kind, column(from), column(to)});
    const auto list = parse_list(adb::adb(serial, {kind, "--list"}));
    for (const auto& m : list)
        if (m.serial == serial && m.local == from && m.remote == to) return {};
    std::string_view said = adb::trim(out);
    return fail(said.empty() ? std::string("adb 没有列出这条映射") : std::string(said));
}

}  // namespace

std::optional<uint16_t> port(std::string_view text) {
    if (!text.starts_with("tcp:")) return std::nullopt;
    std::string_view digits = text.substr(4);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    uint16_t v{};
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
    return v;
}

std::vector<Mapping> parse_list(std::string_view text) {
    std::vector<Mapping> out;
    for (auto line : adb::lines(text)) {
        auto f = adb::fields(line);
        if (f.size() < 3) continue;
        auto local = port(f[1]), remote = port(f[2]);
        if (local && remote) out.push_back({std::string(f[0]), *local, *remote});
    }
    return out;
}

std::vector<Mapping> forwards(const std::string& serial) { return parse_list(adb::adb(serial, {"forward", "--list"})); }
std::vector<Mapping> reverses(const std::string& serial) { return parse_list(adb::adb(serial, {"reverse", "--list"})); }

Result<void> forward(const std::string& serial, uint16_t local, uint16_t remote) {
    return map_and_verify(serial, "forward", local, remote);
}

Result<void> reverse(const std::string& serial, uint16_t phone, uint16_t computer) {
    return map_and_verify(serial, "reverse", phone, computer);
}

void forward_remove(const std::string& serial, uint16_t p) { adb::adb(serial, {"forward", "--remove", column(p)}); }
void reverse_remove(const std::string& serial, uint16_t p) { adb::adb(serial, {"reverse", "--remove", column(p)}); }

}  // namespace netlab
