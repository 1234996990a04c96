#include "link/netlab.hpp"

#include <charconv>

#include <fmt/format.h>

#include "link/adb.hpp"

namespace netlab {

namespace {

std::string column(uint16_t port) { return fmt::format("tcp:{}", port); }

// Runs the mapping command, then looks for the row in the list it should be
// in; the port it listens on (for port 0, the one adb picked and printed).
Result<uint16_t> map_and_verify(const std::string& serial, const char* kind, uint16_t from, uint16_t to) {
    const proc::Output r = adb::run(serial, {kind, column(from), column(to)});
    const bool answered = r.started && !r.timed_out;
    const std::string out = answered ? text::lossy_utf8_per_byte(r.out) + text::lossy_utf8_per_byte(r.err) : "";
    uint16_t listening = from;
    // The picked port is adb's standard output; its own start notes go to standard error.
    if (from == 0) listening = answered ? port("tcp:" + std::string(adb::trim(r.out))).value_or(0) : 0;
    const auto list = parse_list(adb::adb(serial, {kind, "--list"}));
    for (const auto& m : list)
        if (listening != 0 && m.serial == serial && m.local == listening && m.remote == to) return listening;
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

Result<uint16_t> forward(const std::string& serial, uint16_t local, uint16_t remote) {
    return map_and_verify(serial, "forward", local, remote);
}

Result<uint16_t> reverse(const std::string& serial, uint16_t phone, uint16_t computer) {
    return map_and_verify(serial, "reverse", phone, computer);
}

namespace {

// adb says why a mapping could not be removed (none was there, no phone) and
// ends with a status other than 0.
Result<void> unmap(const std::string& serial, const char* kind, uint16_t p) {
    const std::vector<std::string> args{kind, "--remove", column(p)};
    const proc::Output r = adb::run(serial, args);
    if (!r.started) return fail(fmt::format("跑不了 adb：{}", r.start_error));
    if (r.timed_out) return fail(adb::no_answer_text(args));
    if (r.status == 0) return {};
    std::string_view said = adb::trim(r.err.empty() ? r.out : r.err);
    return fail(said.empty() ? fmt::format("adb 退出码 {}", r.status) : std::string(said));
}

}  // namespace

Result<void> forward_remove(const std::string& serial, uint16_t p) { return unmap(serial, "forward", p); }
Result<void> reverse_remove(const std::string& serial, uint16_t p) { return unmap(serial, "reverse", p); }

}  // namespace netlab
