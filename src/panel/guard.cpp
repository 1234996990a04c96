#include "panel/guard.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "link/adb.hpp"
#include "link/auth.hpp"
#include "base/config.hpp"
#include "base/std_streams.hpp"
#include "base/shell_quote.hpp"
#include "panel/health.hpp"
#include "base/helpers.hpp"
#include "base/json.hpp"
#include "session/rpc.hpp"
#include "base/storage.hpp"
#include "base/text.hpp"

namespace fs = std::filesystem;

namespace guard {

namespace {

fs::path home_file(std::string_view name) {
    const char* home = std::getenv("HOME");
    fs::path relative = fs::path(".android-vorn") / std::string(name);
    if (!home || !is_utf8(home)) return relative;
    return fs::path(home) / relative;
}

// The guard's files say what the user's apps did and how the phone was set:
// a private folder, a private file, replaced whole so a crash leaves the old one.
void write_private(const fs::path& path, const std::string& bytes) {
    (void)storage::replace_private(path, bytes);
}

std::optional<json::Value> read_json(const fs::path& path) {
    auto text = storage::read_at(path);
    if (!text) return std::nullopt;
    auto parsed = json::parse(*text);
    if (!parsed) return std::nullopt;
    return std::move(parsed).value();
}

std::string document(const json::Value& value) {
    std::string out;
    json::write_value(value, 0, out);
    out += '\n';
    return out;
}

uint64_t seen_of(const json::Value* v) {
    const double* n = v ? v->as_number() : nullptr;
    if (!n || !(*n >= 0 && *n <= 9e15) || std::trunc(*n) != *n) return 0;
    return static_cast<uint64_t>(*n);
}

int64_t millis_of(const json::Value* v) {
    const double* n = v ? v->as_number() : nullptr;
    if (!n || std::isnan(*n)) return 0;
    double t = std::trunc(*n);
    if (t >= 9223372036854775807.0) return INT64_MAX;
    if (t <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(t);
}


// A settings namespace, key or op name: nothing a shell would read as syntax.
bool safe_word(std::string_view w) {
    if (w.empty()) return false;
    return std::all_of(w.begin(), w.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    });
}

}  // namespace

// ---- permission-use ledger --------------------------------------------------

fs::path ledger_path() { return home_file("op-ledger.json"); }

std::string normalize_op(std::string_view name) {
    auto colon = name.rfind(':');
    if (colon != std::string_view::npos) name = name.substr(colon + 1);
    std::string out(text::trim_unicode(name));
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool is_sensitive(std::string_view name) {
    static constexpr std::string_view set[] = {
        "CAMERA",       "RECORD_AUDIO",  "RECORD_AUDIO_OUTPUT", "FINE_LOCATION", "COARSE_LOCATION",
        "READ_SMS",     "SEND_SMS",      "CALL_PHONE",          "READ_CALL_LOG", "READ_CONTACTS",
        "BODY_SENSORS", "READ_CLIPBOARD", "WRITE_CLIPBOARD"};
    auto op = normalize_op(name);
    return !op.empty() && std::find(std::begin(set), std::end(set), op) != std::end(set);
}

Ledger Ledger::load() { return load_from(ledger_path()); }

Ledger Ledger::load_from(const fs::path& path) {
    Ledger ledger;
    auto doc = read_json(path);
    const json::Value* entries = doc && doc->is_object() ? doc->get("entries") : nullptr;
    if (!entries || !entries->is_array()) return ledger;
    for (const auto& element : *entries->as_array()) {
        const json::Object* o = element.as_object();
        if (!o || o->empty()) continue;
        const json::Value* package = element.get("package");
        const json::Value* op = element.get("op");
        if (!package || !package->is_string() || !op || !op->is_string()) continue;
        ledger.entries.push_back(Entry{*package->as_string(), *op->as_string(), seen_of(element.get("seen_ms")),
                                       millis_of(element.get("last_ms")), millis_of(element.get("duration_ms"))});
    }
    return ledger;
}

void Ledger::save() const { save_to(ledger_path()); }

void Ledger::save_to(const fs::path& path) const {
    json::Array rows;
    rows.reserve(entries.size());
    for (const auto& e : entries)
        rows.push_back(json::object({{"seen_ms", e.seen_ms},
                                     {"package", e.package},
                                     {"op", e.op},
                                     {"last_ms", e.last_ms},
                                     {"duration_ms", e.duration_ms}}));
    write_private(path, document(json::object({{"entries", json::Value(std::move(rows))}})));
}

size_t Ledger::observe(const std::vector<proto::PackageOps>& sample, uint64_t now_ms) {
    size_t added = 0;
    for (const auto& package : sample) {
        for (const auto& use : package.ops) {
            // The wire carries the signed times as their two's-complement bits.
            const auto time_ms = static_cast<int64_t>(use.time_ms);
            const auto duration_ms = static_cast<int64_t>(use.duration_ms);
            if (duration_ms <= 0 || !is_sensitive(use.name)) continue;
            auto op = normalize_op(use.name);
            bool seen = std::any_of(entries.begin(), entries.end(), [&](const Entry& e) {
                return e.package == package.package && e.op == op && e.last_ms == time_ms;
            });
            if (seen) continue;
            entries.push_back(Entry{package.package, std::move(op), now_ms, time_ms, duration_ms});
            ++added;
        }
    }
    if (entries.size() > 1)
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry& a, const Entry& b) { return a.last_ms > b.last_ms; });
    if (entries.size() > LEDGER_CAP) entries.resize(LEDGER_CAP);
    return added;
}

std::span<const Entry> Ledger::recent(size_t n) const {
    return std::span<const Entry>(entries).first(std::min(n, entries.size()));
}

std::string csv_text(std::span<const Entry> entries) {
    std::string out = "seen,package,operation,last_use_ms,duration_ms\n";
    for (const auto& e : entries)
        out += fmt::format("{},{},{},{},{}\n", e.seen_ms, e.package, e.op, e.last_ms, e.duration_ms);
    return out;
}

Result<fs::path> export_evidence(const Ledger& ledger, const fs::path& folder, uint64_t stamp) {
    auto path = folder / fmt::format("vorn-guard-{}.csv", stamp);
    if (auto written = storage::replace_file(path, csv_text(ledger.recent(LEDGER_CAP))); !written)
        return fail(written.error());
    return path;
}

// ---- screen time --------------------------------------------------------------

std::optional<std::string_view> field(std::string_view line, std::string_view key) {
    auto at = line.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    auto rest = line.substr(at + key.size());
    return rest.substr(0, rest.find(' '));
}

Usage parse_usage(std::string_view text) {
    std::map<std::string, uint64_t, std::less<>> seconds;
    std::map<std::string, uint64_t, std::less<>> open;
    uint64_t latest = 0;
    constexpr std::string_view time_key = "time=\"";
    auto close_span = [&](const std::string& package, uint64_t start, uint64_t end) {
        if (end >= start) seconds[package] += end - start;
    };
    for (auto line : adb::lines(text)) {
        auto at = line.find(time_key);
        if (at == std::string_view::npos) continue;
        auto value = line.substr(at + time_key.size());
        auto quote = value.find('"');
        if (quote == std::string_view::npos) continue;
        value = value.substr(0, quote);
        auto space = value.find(' ');
        if (space == std::string_view::npos) continue;
        auto clock = value.substr(space + 1);
        clock = clock.substr(0, clock.find(' '));
        uint64_t parts[3];
        bool ok = true;
        for (int i = 0; i < 3; ++i) {
            auto colon = clock.find(':');
            auto part = health::parse_u64(clock.substr(0, colon));
            if (!part || (i < 2 && colon == std::string_view::npos)) {
                ok = false;
                break;
            }
            parts[i] = *part;
            clock = colon == std::string_view::npos ? std::string_view{} : clock.substr(colon + 1);
        }
        if (!ok) continue;
        const uint64_t t = parts[0] * 3600 + parts[1] * 60 + parts[2];
        latest = std::max(latest, t);
        auto type = field(line, "type=");
        auto package = field(line, "package=");
        if (!type || !package) continue;
        std::string name(*package);
        if (*type == "ACTIVITY_RESUMED") {
            open[name] = t;
        } else if (*type == "ACTIVITY_PAUSED" || *type == "ACTIVITY_STOPPED") {
            auto it = open.find(name);
            if (it == open.end()) continue;
            close_span(name, it->second, t);
            open.erase(it);
        }
    }
    for (const auto& [package, start] : open) close_span(package, start, latest);
    Usage usage;
    for (auto& [package, secs] : seconds) {
        usage.apps.emplace_back(package, secs);
        usage.total_secs += secs;
    }
    std::stable_sort(usage.apps.begin(), usage.apps.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    return usage;
}

// ---- profiles and the undo journal ----------------------------------------------

const std::vector<Profile>& profiles() {
    static const std::vector<Profile> table = {
        {"work",
         "工作",
         "勿扰只放行优先通知，关掉两个最容易分心应用的相机",
         {Shell{"cmd notification set_dnd priority", "global zen_mode"},
          AppOps{"com.ss.android.ugc.aweme", "CAMERA", "ignore"}, AppOps{"com.tencent.mm", "CAMERA", "ignore"}}},
        {"child",
         "儿童",
         "锁短屏幕超时，关掉安装与开发者选项",
         {Setting{"system", "screen_off_timeout", "60000"}, Setting{"global", "development_settings_enabled", "0"},
          AppOps{"com.android.vending", "REQUEST_INSTALL_PACKAGES", "ignore"}}},
        {"night",
         "夜间",
         "关自动亮度、压到 20%、屏幕 15 秒灭、开勿扰",
         {Setting{"system", "screen_brightness_mode", "0"}, Setting{"system", "screen_brightness", "20"},
          Setting{"system", "screen_off_timeout", "15000"}, Shell{"cmd notification set_dnd on", "global zen_mode"}}},
    };
    return table;
}

std::optional<Profile> profile(std::string_view key) {
    for (const auto& p : profiles())
        if (p.key == key) return p;
    return std::nullopt;
}

std::pair<std::string, std::string> step_command(const Step& step) {
    struct Visit {
        std::pair<std::string, std::string> operator()(const Pm& s) const {
            return {fmt::format("pm disable-user --user 0 {}", files::quote(s.package)), fmt::format("pm:{}", s.package)};
        }
        std::pair<std::string, std::string> operator()(const AppOps& s) const {
            return {fmt::format("appops set {} {} {}", files::quote(s.package), files::quote(s.op), files::quote(s.mode)),
                    fmt::format("appops:{}:{}", s.package, s.op)};
        }
        std::pair<std::string, std::string> operator()(const Setting& s) const {
            return {fmt::format("settings put {} {} {}", files::quote(s.ns), files::quote(s.key), files::quote(s.value)),
                    fmt::format("settings:{}:{}", s.ns, s.key)};
        }
        std::pair<std::string, std::string> operator()(const Shell& s) const {
            return {s.command, fmt::format("shell:{}", s.probe)};
        }
    };
    return std::visit(Visit{}, step);
}

std::string probe_command(const Step& step) {
    struct Visit {
        // Prints "1" exactly when the package is disabled for user 0.
        std::string operator()(const Pm& s) const {
            return fmt::format("pm list packages -d --user 0 2>/dev/null | grep -qx {} && echo 1 || echo 0",
                               files::quote("package:" + s.package));
        }
        std::string operator()(const AppOps& s) const {
            return fmt::format("appops get {} {}", files::quote(s.package), files::quote(s.op));
        }
        std::string operator()(const Setting& s) const {
            return fmt::format("settings get {} {}", files::quote(s.ns), files::quote(s.key));
        }
        // The probe is "namespace key".
        std::string operator()(const Shell& s) const {
            const std::string_view probe = s.probe;
            const size_t space = probe.find(' ');
            return fmt::format("settings get {} {}", files::quote(probe.substr(0, space)),
                               files::quote(space == std::string_view::npos ? "" : probe.substr(space + 1)));
        }
    };
    return std::visit(Visit{}, step);
}

std::optional<std::string> mode_of(std::string_view text) {
    for (std::string_view mode : {"allow", "ignore", "deny", "default", "foreground", "ask"})
        if (text.find(mode) != std::string_view::npos) return std::string(mode);
    return std::nullopt;
}

fs::path journal_path() { return home_file("guard-journal.json"); }

std::optional<Journal> load_journal() {
    auto doc = read_json(journal_path());
    if (!doc || !doc->is_object()) return std::nullopt;
    const json::Value* profile = doc->get("profile");
    if (!profile || !profile->is_string()) return std::nullopt;
    Journal journal{*profile->as_string(), {}, {}};
    if (const json::Value* unread = doc->get("unread"); unread && unread->is_array()) {
        for (const auto& element : *unread->as_array()) {
            if (!element.is_string()) return std::nullopt;
            journal.unread.push_back(*element.as_string());
        }
    }
    const json::Value* undo = doc->get("undo");
    if (!undo || !undo->is_array()) return journal;
    for (const auto& element : *undo->as_array()) {
        const json::Object* o = element.as_object();
        const json::Value* key = element.get("key");
        const json::Value* value = element.get("value");
        // One bad record spoils the journal: a partial undo is worse than none.
        if (!o || o->empty() || !key || !key->is_string() || !value || !value->is_string()) return std::nullopt;
        journal.undo.emplace_back(*key->as_string(), *value->as_string());
    }
    return journal;
}

void save_journal(const Journal& journal) {
    json::Array undo;
    for (const auto& [key, value] : journal.undo) undo.push_back(json::object({{"key", key}, {"value", value}}));
    auto doc = json::object({{"profile", journal.profile}, {"undo", json::Value(std::move(undo))}});
    if (!journal.unread.empty())
        doc.as_object()->emplace_back("unread", json::Value(json::Array(journal.unread.begin(), journal.unread.end())));
    write_private(journal_path(), document(doc));
}

void clear_journal() {
    std::error_code ec;
    fs::remove(journal_path(), ec);
}

std::optional<std::string> restore_command(const std::string& key, const std::string& value) {
    std::string_view k = key;
    auto split = [](std::string_view rest) -> std::pair<std::string_view, std::string_view> {
        auto colon = rest.find(':');
        if (colon == std::string_view::npos) return {rest, {}};
        return {rest.substr(0, colon), rest.substr(colon + 1)};
    };
    auto put_or_delete = [&](std::string_view ns, std::string_view name) -> std::optional<std::string> {
        if (!safe_word(ns) || !safe_word(name)) return std::nullopt;
        if (value.empty() || value == "null")
            return fmt::format("settings delete {} {}", files::quote(ns), files::quote(name));
        // The recorded value came from the phone and sat in a file: one quoted word.
        return fmt::format("settings put {} {} {}", files::quote(ns), files::quote(name), files::quote(value));
    };
    if (k.starts_with("pm:")) {
        auto package = k.substr(3);
        if (!adb::valid_package(package)) return std::nullopt;
        return value == "1" ? fmt::format("pm disable-user --user 0 {}", files::quote(package))
                            : fmt::format("pm enable {}", files::quote(package));
    }
    if (k.starts_with("appops:")) {
        auto [package, op] = split(k.substr(7));
        if (!adb::valid_package(package) || !safe_word(op)) return std::nullopt;
        return fmt::format("appops set {} {} {}", files::quote(package), files::quote(op),
                           files::quote(mode_of(value).value_or("default")));
    }
    if (k.starts_with("settings:")) {
        auto [ns, name] = split(k.substr(9));
        return put_or_delete(ns, name);
    }
    if (k.starts_with("shell:")) {
        auto probe = k.substr(6);
        auto space = probe.find(' ');
        if (space == std::string_view::npos) return std::nullopt;
        auto ns = probe.substr(0, space), name = probe.substr(space + 1);
        if (ns == "global" && name == "zen_mode") {
            bool was_on = !value.empty() && value != "null" && value != "0";
            return fmt::format("cmd notification set_dnd {}", was_on ? "on" : "off");
        }
        return put_or_delete(ns, name);
    }
    return std::nullopt;
}

}  // namespace guard

// ---- drivers --------------------------------------------------------------------

namespace {

uint64_t unix_millis() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

}  // namespace

std::string guard_sample(const std::string& serial, Result<guard::Usage>& usage) {
    auto host = adb::service_host(serial);
    auto token = auth::for_phone(serial).value_or("");
    auto ledger = guard::Ledger::load();
    bool sampled = false;
    size_t added = 0;
    if (!host.empty()) {
        auto port = static_cast<uint16_t>(config::get().net_control_port + 6);
        if (auto ops = rpc::appops(host, port, token, "")) {
            if (std::getenv("VORN_GUARD_DEBUG"))
                std_streams::err() << fmt::format("[debug] packages={} first={}\n", ops->size(),
                                         text::escaped(ops->empty() ? std::string() : ops->front().package));
            added = ledger.observe(*ops, unix_millis());
            ledger.save();
            sampled = true;
        }
    }
    usage = read_usage(serial);
    return fmt::format("{} · 新增 {} 条敏感使用 · 今日前台{}", sampled ? "会话正常" : "会话没在跑（账本跳过，只更新屏幕时间）",
                       added,
                       usage ? fmt::format(" {} 分钟", usage->total_secs / 60) : fmt::format("读不到（{}）", usage.error()));
}

std::string guard_sample(const std::string& serial) {
    Result<guard::Usage> usage = fail("");
    return guard_sample(serial, usage);
}

Result<guard::Usage> read_usage(const std::string& serial) {
    proc::Output run = adb::run_whole(serial, {"shell", "dumpsys usagestats"}, adb::LISTING_MOST);
    if (!run.started) return fail(fmt::format("跑不了 adb：{}", run.start_error));
    // Cut off in time or at its bound: the cause the runner gave it, never
    // a day without use.
    if (run.timed_out || run.overflowed) return fail(adb::stalls().latest);
    return guard::parse_usage(text::lossy_utf8_per_byte(run.out) + text::lossy_utf8_per_byte(run.err));
}

Result<std::string> guard_restore(const std::string& serial) {
    auto journal = guard::load_journal();
    if (!journal) return fail("没有可还原的改动");
    size_t ran = 0;
    // A value that is the phone's complaint was never the setting's value:
    // writing it back would put an error text into the phone's settings.
    std::vector<std::string> not_values;
    for (const auto& [key, value] : journal->undo) {
        if (adb::phone_complaint(value)) {
            not_values.push_back(key);
            continue;
        }
        auto command = guard::restore_command(key, value);
        if (!command) continue;
        adb::adb(serial, {"shell", *command});
        ++ran;
    }
    guard::clear_journal();
    std::string said = fmt::format("已还原 {} 项（原档：{}）", ran, journal->profile);
    if (!journal->unread.empty())
        said += fmt::format("；{} 项应用时读不到原来的值、没有改过，跳过（{}）", journal->unread.size(),
                            fmt::join(journal->unread, "; "));
    if (!not_values.empty())
        said += fmt::format("；{} 项记下的不是原来的值，没法还原（{}）", not_values.size(), fmt::join(not_values, "; "));
    return said;
}

Result<std::string> guard_apply(const std::string& serial, const std::string& key) {
    auto profile = guard::profile(key);
    if (!profile) return fail("没有这个档");
    if (guard::load_journal()) (void)guard_restore(serial);
    guard::Journal journal{profile->key, {}, {}};
    std::vector<std::string> unchanged, unread;
    for (const auto& step : profile->steps) {
        auto probe = guard::probe_command(step);
        auto [command, journal_key] = guard::step_command(step);
        // Without the old value there is nothing to put back: the step is left out.
        auto before = adb::read_value(serial, probe);
        if (!before) {
            journal.unread.push_back(journal_key);
            unread.push_back(fmt::format("{}：{}", command, text::escaped(before.error())));
            continue;
        }
        adb::adb(serial, {"shell", command});
        auto after = adb::read_value(serial, probe);
        journal.undo.emplace_back(journal_key, *before);
        if (!std::holds_alternative<guard::Shell>(step) && after && *after == *before) unchanged.push_back(command);
    }
    const std::string not_read =
        unread.empty() ? std::string()
                       : fmt::format("{} 项读不到原来的值，没有改（{}）", unread.size(), fmt::join(unread, "; "));
    if (journal.undo.empty()) return fail(fmt::format("没有应用「{}」：{}", profile->title, not_read));
    guard::save_journal(journal);
    std::string said =
        unchanged.empty()
            ? fmt::format("已应用「{}」，{} 项改动已记账", profile->title, journal.undo.size())
            : fmt::format("已应用「{}」：{} 项生效，{} 项该 ROM 不支持（{}）", profile->title,
                          journal.undo.size() - unchanged.size(), unchanged.size(), fmt::join(unchanged, "; "));
    if (!not_read.empty()) said += "；" + not_read;
    return said;
}

std::string short_package(std::string_view package) {
    auto dot = package.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == package.size()) return std::string(package);
    return std::string(package.substr(dot + 1));
}
