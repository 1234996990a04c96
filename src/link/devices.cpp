#include "link/devices.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "base/helpers.hpp"
#include "base/storage.hpp"
#include "base/text.hpp"

namespace devices {

using adb::trim;

namespace {

constexpr std::string_view WHITE = " \t\r\n\f\v";

// Unsigned decimal with an optional "+"; none on anything else or overflow.
std::optional<uint64_t> parse_u64(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        uint64_t d = uint64_t(c - '0');
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

std::string strip_trailing_dots(std::string_view s) {
    while (!s.empty() && s.back() == '.') s.remove_suffix(1);
    return std::string(s);
}

// The host before the last ":" when that ":" is neither first nor last.
std::optional<std::string_view> host_part(std::string_view serial) {
    auto colon = serial.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == serial.size()) return std::nullopt;
    return serial.substr(0, colon);
}

std::mutex CACHED_LOCK;
std::optional<Hints> CACHED;

}  // namespace

std::string_view debug_name(Reach reach) {
    switch (reach) {
    case Reach::Ready: return "Ready";
    case Reach::Unusable: return "Unusable";
    case Reach::Lan: return "Lan";
    }
    return "";
}

// ---- identity ---------------------------------------------------------------

std::string describe_command() {
    return "echo \"b:$(getprop ro.product.brand)\"; echo \"m:$(getprop ro.product.model)\"; "
           "echo \"s:$(getprop ro.serialno)\"";
}

Description parse_describe(std::string_view output) {
    auto value = [&](std::string_view prefix) {
        for (auto line : text::lines(output)) {
            line = trim(line);
            if (line.size() >= 2 && line.substr(0, prefix.size()) == prefix)
                return std::string(trim(line.substr(prefix.size())));
        }
        return std::string();
    };
    Description d{value("b:"), value("m:"), std::nullopt};
    auto sno = value("s:");
    bool plain = !sno.empty() && sno.size() <= 64 && std::all_of(sno.begin(), sno.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '.' || c == '_';
    });
    std::string lower = sno;
    for (auto& c : lower) c = char(std::tolower(uint8_t(c)));
    if (plain && lower != "unknown") d.serial_no = sno;
    return d;
}

Description describe(const std::string& serial) {
    return parse_describe(adb::adb(serial, {"shell", describe_command()}));
}

Hints Hints::for_serial(const std::string& serial) {
    Hints h;
    if (serial.empty()) return h;
    auto d = describe(serial);
    if (d.serial_no) h.serial_no[serial] = *d.serial_no;
    if (!d.brand.empty() || !d.model.empty()) h.product[serial] = {d.brand, d.model};
    auto ip = adb::wifi_ip(serial);
    if (!ip.empty()) h.wifi_ip[serial] = ip;
    return h;
}

Hints Hints::collect() {
    Hints h;
    for (const auto& [endpoint, name] : lan_endpoints(std::chrono::milliseconds(800))) {
        auto instance = instance_of(name);
        if (instance && endpoint.find(':') != std::string::npos)
            h.mdns_ip[*instance] = endpoint.substr(0, endpoint.rfind(':'));
    }
    for (const auto& row : adb::devices_detailed()) {
        auto one = for_serial(row.serial);
        h.serial_no.merge(one.serial_no);
        h.wifi_ip.merge(one.wifi_ip);
        h.product.merge(one.product);
    }
    return h;
}

Hints refresh_hints() {
    auto h = Hints::collect();
    std::lock_guard lock(CACHED_LOCK);
    CACHED = h;
    return h;
}

Hints cached_hints() {
    std::lock_guard lock(CACHED_LOCK);
    return CACHED.value_or(Hints{});
}

std::optional<std::string> instance_of(std::string_view serial) {
    while (!serial.empty() && serial.back() == '.') serial.remove_suffix(1);
    if (serial.size() > 5 && serial.ends_with(".local")) serial.remove_suffix(6);
    for (std::string_view tail : {std::string_view("._adb-tls-connect._tcp"), std::string_view("._adb-tls-pairing._tcp")})
        if (serial.size() >= 22 && serial.ends_with(tail)) return std::string(serial.substr(0, serial.size() - tail.size()));
    return std::nullopt;
}

std::vector<std::string> aliases(std::string_view serial, const Hints& hints) {
    std::vector<std::string> out;
    if (trim(serial).empty()) return out;
    out.push_back("serial:" + strip_trailing_dots(serial));
    if (auto host = host_part(serial)) out.push_back(fmt::format("ip:{}", *host));
    if (auto instance = instance_of(serial)) {
        out.push_back("mdns:" + *instance);
        if (auto it = hints.mdns_ip.find(*instance); it != hints.mdns_ip.end()) out.push_back("ip:" + it->second);
        if (instance->size() >= 4 && instance->starts_with("adb-")) {
            std::string_view rest = std::string_view(*instance).substr(4);
            for (const auto& [_, v] : hints.serial_no) {
                if (v.empty()) continue;
                if (rest == v || (rest.size() > v.size() && rest.starts_with(v) && rest[v.size()] == '-'))
                    out.push_back("sno:" + v);
            }
        }
    }
    std::string key(serial);
    if (auto it = hints.serial_no.find(key); it != hints.serial_no.end()) out.push_back("sno:" + it->second);
    if (auto it = hints.wifi_ip.find(key); it != hints.wifi_ip.end()) out.push_back("ip:" + it->second);
    return out;
}

bool same_record(std::string_view a, std::string_view b, const Hints& hints) {
    if (a == b) return true;
    auto left = aliases(a, hints);
    auto right = aliases(b, hints);
    for (const auto& x : left)
        if (std::find(right.begin(), right.end(), x) != right.end()) return true;
    return false;
}

// ---- the registry -----------------------------------------------------------

std::string one_line(std::string_view text) {
    std::string s(text);
    for (auto& c : s)
        if (c == '\t' || c == '\n') c = ' ';
    return std::string(trim(s));
}

std::filesystem::path vorn_dir() {
    const char* home = std::getenv("HOME");
    if (!home) return ".android-vorn";
    return std::filesystem::path(home) / ".android-vorn";
}

bool write_private(const std::filesystem::path& path, std::string_view bytes, bool append) {
    auto dir = path.parent_path();
    if (!dir.empty() && !std::filesystem::exists(dir)) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        // The folder holds the session token and phone addresses: the user's only.
        ::chmod(dir.c_str(), 0700);
    }
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    ::close(fd);
    // An existing file keeps the mode it had: tighten one loosened by hand.
    storage::keep_private(path);
    return done == bytes.size();
}

std::filesystem::path Registry::default_path() { return vorn_dir() / "devices.tsv"; }

Registry Registry::load() { return load_from(default_path()); }

Registry Registry::load_from(const std::filesystem::path& path) {
    Registry r{path, {}};
    auto w = storage::read_whole(path, storage::RECORD_MOST);
    if (w.status == storage::Whole::Status::refused) std::fprintf(stderr, "[devices] %s\n", w.why.c_str());
    if (w.status != storage::Whole::Status::ok) return r;
    r.known = parse(w.bytes);
    return r;
}

std::vector<Known> Registry::parse(std::string_view text) {
    std::vector<Known> out;
    for (auto line : text::lines(text)) {
        auto t = trim(line);
        if (t.empty() || t[0] == '#' || line.find('\t') == std::string_view::npos) continue;
        std::vector<std::string_view> fields;
        size_t start = 0;
        for (;;) {
            size_t tab = line.find('\t', start);
            fields.push_back(trim(line.substr(start, tab == std::string_view::npos ? line.npos : tab - start)));
            if (tab == std::string_view::npos) break;
            start = tab + 1;
        }
        if (fields[0].empty()) continue;
        Known k;
        k.serial = fields[0];
        if (fields.size() > 1) k.label = fields[1];
        k.last_used = fields.size() > 2 ? parse_u64(fields[2]).value_or(0) : 0;
        if (fields.size() > 3) k.retired = fields[3] == "true" || fields[3] == "yes" || fields[3] == "1";
        if (fields.size() > 4) k.brand = fields[4];
        out.push_back(std::move(k));
    }
    return out;
}

std::string Registry::text() const {
    std::string out = "# android-vorn devices: serial\tlabel\tlast used\tretired\tbrand\n";
    for (const auto& k : known)
        out += fmt::format("{}\t{}\t{}\t{}\t{}\n", k.serial, one_line(k.label), k.last_used, k.retired ? "1" : "0",
                           one_line(k.brand));
    return out;
}

void Registry::save() const { write_private(path, text(), false); }

std::optional<std::string> Registry::label(const std::string& serial) const {
    auto hints = cached_hints();
    auto it = std::find_if(known.begin(), known.end(), [&](auto& k) { return k.serial == serial; });
    if (it == known.end())
        it = std::find_if(known.begin(), known.end(), [&](auto& k) { return same_record(k.serial, serial, hints); });
    if (it == known.end() || it->label.empty()) return std::nullopt;
    return it->label;
}

void Registry::touch(const std::string& serial, const std::string& label, const std::string& brand,
                     const Hints& hints) {
    touch_at(serial, label, brand, hints, stamp());
}

void Registry::touch_at(const std::string& serial, std::string label, std::string brand, const Hints& hints,
                        uint64_t now) {
    if (serial.empty()) return;
    std::vector<Known> kept, absorbed;
    for (auto& k : known) {
        if (k.serial != serial && same_record(k.serial, serial, hints)) absorbed.push_back(std::move(k));
        else kept.push_back(std::move(k));
    }
    known = std::move(kept);
    for (const auto& a : absorbed) {
        if (label.empty() && !a.label.empty()) label = a.label;
        if (brand.empty() && !a.brand.empty()) brand = a.brand;
    }
    auto it = std::find_if(known.begin(), known.end(), [&](auto& k) { return k.serial == serial; });
    if (it != known.end()) {
        it->last_used = now;
        it->retired = false;
        if (!label.empty()) it->label = label;
        if (!brand.empty()) it->brand = brand;
    } else {
        known.push_back({serial, label, brand, now, false});
    }
    save();
}

void Registry::forget(const std::string& serial) { forget_with(serial, cached_hints()); }

void Registry::forget_with(const std::string& serial, const Hints& hints) {
    if (serial.empty()) return;
    std::erase_if(known, [&](auto& k) { return same_record(k.serial, serial, hints); });
    save();
}

void Registry::retire(const std::string& serial) { retire_at(serial, cached_hints(), stamp()); }

void Registry::retire_at(const std::string& serial, const Hints& hints, uint64_t now) {
    if (serial.empty()) return;
    bool matched = false;
    for (auto& k : known)
        if (same_record(k.serial, serial, hints)) k.retired = matched = true;
    if (!matched) known.push_back({serial, "", "", now, true});
    save();
}

namespace {

// The keys under which a serial meets the records of the same phone: its
// aliases and the serial itself. Two serials are one phone exactly when
// their keys meet (`same_record`).
std::vector<std::string> keys_of(std::string_view serial, const Hints& hints) {
    auto keys = aliases(serial, hints);
    keys.push_back(fmt::format("={}", serial));
    return keys;
}

// Records by key, so finding the first record of a phone does not walk the
// whole list (a registry of thousands of rows would take seconds).
class RecordIndex {
public:
    explicit RecordIndex(const Hints& hints) : hints_(hints) {}
    void add(size_t at, std::string_view serial) {
        for (auto& k : keys_of(serial, hints_)) by_key_[k].insert(at);
    }
    void remove(size_t at, std::string_view serial) {
        for (auto& k : keys_of(serial, hints_))
            if (auto it = by_key_.find(k); it != by_key_.end()) {
                it->second.erase(at);
                if (it->second.empty()) by_key_.erase(it);
            }
    }
    // The lowest position of a record that is the same phone as the serial.
    std::optional<size_t> first(std::string_view serial) const {
        std::optional<size_t> best;
        for (auto& k : keys_of(serial, hints_))
            if (auto it = by_key_.find(k); it != by_key_.end() && (!best || *it->second.begin() < *best))
                best = *it->second.begin();
        return best;
    }

private:
    const Hints& hints_;
    std::unordered_map<std::string, std::set<size_t>> by_key_;
};

}  // namespace

bool Registry::reconcile(const Hints& hints) {
    auto before = known;
    std::vector<Known> folded;
    RecordIndex index(hints);
    for (auto& r : known) {
        auto at = index.first(r.serial);
        if (!at) {
            folded.push_back(r);
            index.add(folded.size() - 1, r.serial);
            continue;
        }
        Known* m = &folded[*at];
        const Known& newer = r.last_used > m->last_used ? r : *m;
        const Known& older = r.last_used > m->last_used ? *m : r;
        Known c;
        c.serial = newer.serial;
        c.label = !newer.label.empty() ? newer.label : older.label;
        c.brand = !newer.brand.empty() ? newer.brand : older.brand;
        c.last_used = std::max(m->last_used, r.last_used);
        c.retired = m->retired && r.retired;
        if (c.serial != m->serial) {
            index.remove(*at, m->serial);
            index.add(*at, c.serial);
        }
        *m = std::move(c);
    }
    for (auto& k : folded) {
        for (const auto& [serial, bm] : hints.product) {
            if (!same_record(serial, k.serial, hints)) continue;
            if (k.brand.empty() && !bm.first.empty()) k.brand = bm.first;
            if (k.label.empty() && !bm.second.empty()) k.label = bm.second;
            break;
        }
    }
    known = std::move(folded);
    if (known == before) return false;
    save();
    return true;
}

// ---- finding phones ---------------------------------------------------------

std::vector<Seen> merge_scan(const std::vector<adb::Listed>& rows,
                             const std::vector<std::pair<std::string, std::string>>& lan) {
    std::vector<Seen> out;
    for (const auto& r : rows) out.push_back({r.serial, r.model, r.usb, r.state == "device" ? Reach::Ready : Reach::Unusable});
    for (const auto& [endpoint, name] : lan) {
        auto instance = instance_of(name);
        auto host = host_part(endpoint);
        bool dup = std::any_of(out.begin(), out.end(), [&](const Seen& s) {
            if (s.serial == endpoint) return true;
            if (instance) {
                auto other = instance_of(s.serial);
                if (other && *other == *instance) return true;
            }
            if (host) {
                auto other = host_part(s.serial);
                if (other && *other == *host) return true;
            }
            return false;
        });
        if (!dup) out.push_back({endpoint, "", false, Reach::Lan});
    }
    return out;
}

std::vector<Seen> scan(const waits::Clock& clock) {
    return merge_scan(adb::devices_detailed(), lan_endpoints(std::chrono::milliseconds(1500), clock));
}

std::vector<std::pair<std::string, Known>> connectable(const std::vector<Known>& known,
                                                       const std::vector<Seen>& seen, const Hints& hints) {
    std::vector<std::pair<std::string, Known>> out;
    RecordIndex retired_records(hints);
    for (size_t i = 0; i < known.size(); ++i)
        if (known[i].retired) retired_records.add(i, known[i].serial);
    for (const auto& k : known) {
        if (retired_records.first(k.serial)) continue;
        auto row = std::find_if(seen.begin(), seen.end(), [&](const Seen& s) {
            return s.reach != Reach::Unusable && same_record(s.serial, k.serial, hints);
        });
        if (row == seen.end()) continue;
        bool listed = std::any_of(out.begin(), out.end(),
                                  [&](auto& e) { return same_record(e.first, row->serial, hints); });
        if (!listed) out.emplace_back(row->serial, k);
    }
    return out;
}

bool attach_blocking(const std::string& serial) {
    if (adb::is_online(serial)) return true;
    if (serial.find(':') == std::string::npos) return false;
    return adb::connect_and_wait(serial, std::chrono::seconds(8));
}

// ---- the LAN browser --------------------------------------------------------

namespace {

std::mutex DAEMON_LOCK;
std::shared_ptr<mdns::Browser> DAEMON;
std::function<std::unique_ptr<mdns::Browser>()> FACTORY;

}  // namespace

std::shared_ptr<mdns::Browser> daemon() {
    std::function<std::unique_ptr<mdns::Browser>()> make;
    {
        std::lock_guard lock(DAEMON_LOCK);
        if (DAEMON) return DAEMON;
        make = FACTORY;
    }
    std::unique_ptr<mdns::Browser> made;
    if (make) {
        made = make();
    } else {
        // Test runs and the simulated phone never multicast on real interfaces.
        const char* off = std::getenv("VORN_NO_MDNS");
        if (off && *off) return nullptr;
        made = mdns::open_querier();
    }
    if (!made) return nullptr;
    std::lock_guard lock(DAEMON_LOCK);
    if (!DAEMON) DAEMON = std::move(made);
    return DAEMON;
}

void set_daemon_factory(std::function<std::unique_ptr<mdns::Browser>()> factory) {
    std::lock_guard lock(DAEMON_LOCK);
    FACTORY = std::move(factory);
    DAEMON.reset();
}

std::optional<std::string> host_of(const mdns::Service& service) {
    for (const auto& a : service.addresses)
        if (!a.v6) return a.text;
    for (const auto& a : service.addresses)
        if (a.v6) return "[" + a.text.substr(0, a.text.find('%')) + "]";
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> lan_endpoints(std::chrono::milliseconds timeout,
                                                               const waits::Clock& clock) {
    std::vector<std::pair<std::string, std::string>> out;
    auto browser = daemon();
    if (!browser) return out;
    auto browse = browser->browse(CONNECT_TYPE);
    if (!browse) return out;
    const auto start = clock.now();
    for (;;) {
        auto left = timeout - (clock.now() - start);
        if (left.count() <= 0) break;
        auto event = browse->next(std::min(left, std::chrono::milliseconds(200)));
        if (!event || event->kind != mdns::Event::Kind::Resolved) continue;
        if (auto host = host_of(event->service))
            out.emplace_back(fmt::format("{}:{}", *host, event->service.port), event->service.name);
    }
    return out;
}

}  // namespace devices
