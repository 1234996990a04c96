#include "settings/version.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include <fmt/format.h>

#include "base/helpers.hpp"
#include "base/storage.hpp"

namespace version {

namespace fs = std::filesystem;

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<uint64_t> number_of(std::string_view s) {
    if (!all_digits(s)) return std::nullopt;
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// A whole JSON number in 0..9e15; anything else counts as absent.
std::optional<uint64_t> whole(const json::Value* v) {
    if (!v) return std::nullopt;
    const double* n = v->as_number();
    if (!n || !(*n >= 0) || *n > 9e15 || *n != static_cast<double>(static_cast<uint64_t>(*n))) return std::nullopt;
    return static_cast<uint64_t>(*n);
}

std::string string_or_empty(const json::Value* v) {
    const std::string* s = v ? v->as_string() : nullptr;
    return s ? *s : std::string();
}

std::optional<Version> version_at(const json::Value* v) {
    const std::string* s = v ? v->as_string() : nullptr;
    return s ? Version::parse(*s) : std::nullopt;
}

// An environment value that is set and valid UTF-8.
std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !is_utf8(v)) return std::nullopt;
    return std::string(v);
}

// VORN_CHANNEL, when it names one of the three channels.
std::optional<std::string> env_channel() {
    auto v = env_text("VORN_CHANNEL");
    if (!v) return std::nullopt;
    std::string c(trim(*v));
    for (char& ch : c) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (c == "stable" || c == "beta" || c == "nightly") return c;
    return std::nullopt;
}

void push_front_capped(std::vector<Installed>& history, Installed entry) {
    history.insert(history.begin(), std::move(entry));
    if (history.size() > HISTORY_LIMIT) history.resize(HISTORY_LIMIT);
}

int compare_identifiers(std::string_view a, std::string_view b) {
    auto na = number_of(a), nb = number_of(b);
    if (na && nb) return *na < *nb ? -1 : (*na > *nb ? 1 : 0);
    if (na) return -1;
    if (nb) return 1;
    int c = a.compare(b);  // char_traits<char> compares as unsigned bytes
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::vector<std::string_view> split_tag(std::string_view tag) {
    std::vector<std::string_view> ids;
    while (true) {
        auto dot = tag.find('.');
        ids.push_back(tag.substr(0, dot));
        if (dot == std::string_view::npos) return ids;
        tag.remove_prefix(dot + 1);
    }
}

// The whole file as text, or why it cannot be read as such.
Result<std::string> read_text(const fs::path& at) {
    auto w = storage::read_whole(at, storage::RECORD_MOST);
    if (w.status == storage::Whole::Status::missing) return fail(std::strerror(ENOENT));
    if (w.status == storage::Whole::Status::refused) return fail(w.why);
    if (!is_utf8(w.bytes)) return fail("不是 UTF-8 文本");
    return std::move(w.bytes);
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
    text = trim(text);
    if (text.size() >= 2 && (text[0] == 'v' || text[0] == 'V') && text[1] >= '0' && text[1] <= '9')
        text.remove_prefix(1);
    if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
    if (text.empty()) return std::nullopt;

    Version v;
    std::string_view core = text;
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        core = text.substr(0, dash);
        std::string_view tag = text.substr(dash + 1);
        if (core.empty() || tag.empty()) return std::nullopt;
        v.pre = std::string(tag);
    }

    uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    size_t n = 0;
    while (true) {
        if (n == 3) return std::nullopt;
        auto dot = core.find('.');
        auto number = number_of(core.substr(0, dot));
        if (!number) return std::nullopt;
        *parts[n++] = *number;
        if (dot == std::string_view::npos) break;
        core.remove_prefix(dot + 1);
    }
    return v;
}

std::string Version::text() const {
    std::string s = fmt::format("{}.{}.{}", major, minor, patch);
    if (pre) s += "-" + *pre;
    return s;
}

int compare(const Version& a, const Version& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    if (!a.pre && !b.pre) return 0;
    if (!a.pre) return 1;
    if (!b.pre) return -1;
    auto ia = split_tag(*a.pre), ib = split_tag(*b.pre);
    for (size_t i = 0; i < ia.size() && i < ib.size(); ++i)
        if (int c = compare_identifiers(ia[i], ib[i]); c != 0) return c;
    return ia.size() < ib.size() ? -1 : (ia.size() > ib.size() ? 1 : 0);
}

const Version& running() {
    static const Version v = *Version::parse(RUNNING);
    return v;
}

std::optional<Release> Release::from_json(const json::Value& value) {
    if (!value.is_object()) return std::nullopt;
    auto v = version_at(value.get("version"));
    if (!v) return std::nullopt;
    Release r;
    r.version = *v;
    r.published = string_or_empty(value.get("published"));
    r.notes = string_or_empty(value.get("notes"));
    r.url = string_or_empty(value.get("url"));
    r.sha256 = string_or_empty(value.get("sha256"));
    const json::Value* m = value.get("mandatory");
    r.mandatory = m && m->as_bool() && *m->as_bool();
    return r;
}

json::Value Release::to_json() const {
    return json::object({{"version", version.text()},
                         {"published", published},
                         {"notes", notes},
                         {"url", url},
                         {"sha256", sha256},
                         {"mandatory", mandatory}});
}

Manifest Manifest::fresh(uint64_t now) {
    Manifest m;
    m.channel = env_channel().value_or("stable");
    if (auto feed = env_text("VORN_UPDATE_FEED")) m.feed = std::string(trim(*feed));
    m.current = running();
    m.installed_at = now;
    m.history.push_back({running(), now, "首次记录"});
    return m;
}

Result<Manifest> Manifest::from_json(const json::Value& value) {
    if (!value.is_object() || (!value.get("schema") && !value.get("current")))
        return fail("不是一个版本记录：既没有 schema，也没有 current");
    std::string current_text = string_or_empty(value.get("current"));
    auto current = Version::parse(current_text);
    if (!current) {
        std::string quoted;
        json::write_string(current_text, quoted);
        return fail(fmt::format("current 读不懂：{}", quoted));
    }

    Manifest m;
    m.current = *current;
    if (const json::Array* h = value.get("history") ? value.get("history")->as_array() : nullptr) {
        for (const json::Value& e : *h) {
            if (!e.is_object()) continue;
            auto v = version_at(e.get("version"));
            if (!v) continue;
            m.history.push_back({*v, whole(e.get("at")).value_or(0), string_or_empty(e.get("note"))});
        }
    }
    m.installed_at = whole(value.get("installed_at")).value_or(0);
    if (m.history.empty()) m.history.push_back({m.current, m.installed_at, ""});
    m.schema = static_cast<uint32_t>(whole(value.get("schema")).value_or(1));
    if (auto app = string_or_empty(value.get("app")); !app.empty()) m.app = app;
    if (auto channel = string_or_empty(value.get("channel")); !channel.empty()) m.channel = channel;
    m.feed = string_or_empty(value.get("feed"));
    if (const json::Value* policy = value.get("policy")) {
        const json::Value* allow = policy->get("allow_prerelease");
        m.allow_prerelease = allow && allow->as_bool() && *allow->as_bool();
    }
    m.previous = version_at(value.get("previous"));
    m.last_check = whole(value.get("last_check"));
    if (const json::Value* latest = value.get("latest")) m.latest = Release::from_json(*latest);
    return m;
}

json::Value Manifest::to_json() const {
    json::Array entries;
    for (const Installed& e : history)
        entries.push_back(json::object({{"version", e.version.text()}, {"at", e.at}, {"note", e.note}}));
    return json::object({
        {"schema", schema},
        {"app", app},
        {"channel", channel},
        {"feed", feed},
        {"policy", json::object({{"allow_prerelease", allow_prerelease}})},
        {"current", current.text()},
        {"previous", previous ? json::Value(previous->text()) : json::Value()},
        {"installed_at", installed_at},
        {"last_check", last_check ? json::Value(*last_check) : json::Value()},
        {"latest", latest ? latest->to_json() : json::Value()},
        {"history", std::move(entries)},
    });
}

std::string Manifest::to_text() const { return json::to_text(to_json()) + "\n"; }

Result<void> Manifest::save_at(const fs::path& at) const { return storage::write_at(at, to_text()); }

Result<fs::path> Manifest::save() const {
    auto p = path();
    if (!p) return fail("定位不到数据目录（HOME 和 XDG_DATA_HOME 都是空的）");
    if (auto r = save_at(*p); !r) return fail(r.error());
    return *p;
}

void Manifest::record(const Version& installed, std::string note, uint64_t at) {
    previous = current;
    current = installed;
    installed_at = at;
    push_front_capped(history, {installed, at, std::move(note)});
}

std::optional<std::string> Manifest::reconcile(const Version& running_version, uint64_t now) {
    if (current == running_version) return std::nullopt;
    std::string note = fmt::format("版本记录停在 {}，现在运行的是 {}：已记为一次升级", current.text(),
                                   running_version.text());
    record(running_version, "启动时发现", now);
    return note;
}

void Manifest::with_feed(std::string_view feed_text) {
    std::string_view t = trim(feed_text);
    if (t == feed) return;
    feed = std::string(t);
    latest.reset();
    last_check.reset();
}

std::optional<Decision> Manifest::decision() const {
    if (!latest) return std::nullopt;
    int c = compare(latest->version, current);
    return Decision{c == 0 ? Decision::UpToDate : (c > 0 ? Decision::Update : Decision::FeedBehind), *latest};
}

const Release* Manifest::mandatory_update() const {
    if (latest && latest->mandatory && newer(latest->version, current)) return &*latest;
    return nullptr;
}

std::string Manifest::verdict() const {
    auto d = decision();
    if (!d) return "还没有查过更新";
    switch (d->kind) {
    case Decision::UpToDate: return "已是最新";
    case Decision::Update:
        return d->release.mandatory ? fmt::format("必须更新到 {}", d->release.version.text())
                                    : fmt::format("{} 可更新", d->release.version.text());
    case Decision::FeedBehind: return fmt::format("更新源还停在 {}", d->release.version.text());
    }
    return {};
}

std::string Manifest::status() const { return fmt::format("{} · {}", current.text(), verdict()); }

Result<Manifest> read_manifest(std::string_view text) {
    json::Parsed parsed = json::parse(text);
    if (!parsed) return fail(parsed.error().text());
    return Manifest::from_json(parsed.value());
}

Loaded load_at(const fs::path& at, uint64_t now) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(at, ec))) {
        return {Manifest::fresh(now), {fmt::format("还没有版本记录，已创建 {}", at.string())}, true};
    }

    std::string reason;
    std::optional<Manifest> read;
    if (auto text = read_text(at); !text) {
        reason = text.error();
    } else if (auto m = read_manifest(*text)) {
        read = std::move(m.value());
    } else {
        reason = m.error();
    }
    if (!read) {
        fs::path rejected = storage::sibling(at, "rejected");
        fs::copy_file(at, rejected, fs::copy_options::overwrite_existing, ec);
        return {Manifest::fresh(now),
                {fmt::format("版本记录读不动（{}），原文件已另存为 {}，已按当前运行版本重建", reason,
                             rejected.string())},
                true};
    }

    Loaded loaded{std::move(*read), {}, false};
    Manifest& m = loaded.manifest;
    if (m.schema >= 2) {
        loaded.notes.push_back(
            fmt::format("版本记录的 schema 是 {}，这个版本只认识 {}：不认识的字段会被丢掉", m.schema, 1));
        m.schema = 1;
        loaded.changed = true;
    }
    if (auto channel = env_channel(); channel && *channel != m.channel) {
        m.channel = *channel;
        loaded.changed = true;
    }
    if (auto note = m.reconcile(running(), now)) {
        loaded.notes.push_back(std::move(*note));
        loaded.changed = true;
    }
    return loaded;
}

Loaded load_now_at(const std::optional<fs::path>& record_path, uint64_t now) {
    if (!record_path)
        return {Manifest::fresh(now), {"定位不到数据目录 (HOME/XDG_DATA_HOME)：版本记录只保存在内存里"}, false};
    Loaded loaded = load_at(*record_path, now);
    if (loaded.changed) {
        if (auto r = loaded.manifest.save_at(*record_path); !r) loaded.notes.push_back(r.error());
    }
    return loaded;
}

Loaded load_now() { return load_now_at(path(), now()); }

std::optional<Stamp> stamp_of(const std::optional<fs::path>& p) {
    if (!p) return std::nullopt;
    struct stat st {};
    if (::stat(p->c_str(), &st) != 0) return std::nullopt;
    return Stamp{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

Manifest Cache::state(const std::optional<fs::path>& record_path) {
    auto stamp = stamp_of(record_path);
    std::lock_guard lock(mutex_);
    if (manifest_ && stamp_ == stamp) return *manifest_;
    manifest_ = load_now_at(record_path, now()).manifest;
    stamp_ = stamp_of(record_path);
    return *manifest_;
}

void Cache::remember(const Manifest& manifest, const std::optional<fs::path>& record_path) {
    auto stamp = stamp_of(record_path);
    std::lock_guard lock(mutex_);
    manifest_ = manifest;
    stamp_ = stamp;
}

namespace {
Cache& process_cache() {
    static Cache cache;
    return cache;
}
}  // namespace

Manifest state() { return process_cache().state(path()); }

void remember(const Manifest& manifest) { process_cache().remember(manifest, path()); }

std::optional<fs::path> path() { return storage::file("versions.json"); }

uint64_t now() { return stamp(); }

std::string datetime_text(uint64_t seconds) {
    // Days to a proleptic Gregorian date (Howard Hinnant's civil_from_days).
    int64_t days = static_cast<int64_t>(seconds / 86400);
    uint64_t rest = seconds % 86400;
    days += 719468;
    int64_t era = days / 146097;
    int64_t doe = days - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", y, m, d, rest / 3600, rest % 3600 / 60);
}

std::string ago_text(std::optional<uint64_t> last_check, uint64_t now) {
    if (!last_check) return "从未检查";
    uint64_t age = now > *last_check ? now - *last_check : 0;
    if (age < 91) return "刚刚";
    if (age < 5401) return fmt::format("{} 分钟前", age / 60);
    if (age < 172801) return fmt::format("{} 小时前", age / 3600);
    return fmt::format("{} 天前", age / 86400);
}

}  // namespace version
