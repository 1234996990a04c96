#include "phone_state.hpp"

#include <algorithm>
#include <cstdlib>
#include <ctime>

namespace sim {

static long long to_ll(const std::string& s, long long fallback) {
    if (s.empty()) return fallback;
    char* end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 10);
    return end && *end == 0 ? v : fallback;
}

std::vector<Package> load_packages(const Phone& phone) {
    std::vector<Package> out;
    for (auto& r : read_tsv(phone.state_dir() / "packages.tsv")) {
        if (r.empty() || r[0].empty()) continue;
        r.resize(std::max<size_t>(r.size(), 11));
        Package p;
        p.name = r[0];
        p.label = r[1];
        p.version_code = to_ll(r[2], 1);
        p.version_name = r[3];
        p.system = r[4] == "system";
        p.enabled = r[5] != "0";
        p.activity = r[6] == "-" ? "" : r[6];
        p.icon = r[7] == "-" ? "" : r[7];
        p.uid = int(to_ll(r[8], 10000));
        p.installed = to_ll(r[9], 1700000000);
        p.updated = to_ll(r[10], p.installed);
        out.push_back(std::move(p));
    }
    return out;
}

void save_packages(const Phone& phone, const std::vector<Package>& packages) {
    std::vector<std::vector<std::string>> rows;
    for (auto& p : packages)
        rows.push_back({p.name, p.label, std::to_string(p.version_code), p.version_name,
                        p.system ? "system" : "user", p.enabled ? "1" : "0",
                        p.activity.empty() ? "-" : p.activity, p.icon.empty() ? "-" : p.icon,
                        std::to_string(p.uid), std::to_string(p.installed), std::to_string(p.updated)});
    write_tsv(phone.state_dir() / "packages.tsv", rows);
}

std::optional<Package> find_package(const Phone& phone, const std::string& name) {
    for (auto& p : load_packages(phone))
        if (p.name == name) return p;
    return std::nullopt;
}

std::string apk_path(const Package& p) {
    if (p.system) return "/system/app/" + p.name + "/" + p.name + ".apk";
    // A stable stand-in for the random folder names of real installs.
    unsigned h = 2166136261u;
    for (char c : p.name) h = (h ^ uint8_t(c)) * 16777619u;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%08x", h);
    return "/data/app/~~" + std::string(buf) + "==/" + p.name + "-" + std::string(buf).substr(0, 6) +
           "==/base.apk";
}

InstallResult install_apk(const Phone& phone, const fs::path& host_path) {
    InstallResult r;
    auto bytes = read_file(host_path);
    if (!bytes) {
        r.failure = "INSTALL_FAILED_INVALID_URI";
        return r;
    }
    if (auto forced = read_file(phone.knob_dir() / "install_failure")) {
        r.failure = trim(*forced);
        return r;
    }
    KeyValues kv;
    if (bytes->size() < 65536)
        for (auto& line : lines_of(*bytes))
            if (auto eq = line.find('='); eq != std::string::npos && eq > 0)
                kv.emplace_back(trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
    std::string name = kv_get(kv, "package").value_or("");
    if (name.empty()) {
        name = host_path.stem().string();
        if (name.empty() || name.find_first_of(" /") != std::string::npos) {
            r.failure = "INSTALL_PARSE_FAILED_NOT_APK: Failed to parse " + host_path.string();
            return r;
        }
    }
    auto packages = load_packages(phone);
    auto it = std::find_if(packages.begin(), packages.end(), [&](auto& p) { return p.name == name; });
    long long now = std::time(nullptr);
    if (it == packages.end()) {
        Package p;
        p.name = name;
        p.label = name;
        p.installed = now;
        int uid = 10000;
        for (auto& q : packages) uid = std::max(uid, q.uid + 1);
        p.uid = uid;
        packages.push_back(p);
        it = packages.end() - 1;
    }
    long long code = to_ll(kv_get(kv, "versionCode").value_or(""), it->version_code);
    if (code < it->version_code && it->installed != now) {
        r.failure = "INSTALL_FAILED_VERSION_DOWNGRADE";
        return r;
    }
    it->version_code = code;
    if (auto v = kv_get(kv, "versionName")) it->version_name = *v;
    if (auto v = kv_get(kv, "label")) it->label = *v;
    if (auto v = kv_get(kv, "activity")) it->activity = *v;
    it->updated = now;
    save_packages(phone, packages);
    r.ok = true;
    r.package = name;
    return r;
}

std::vector<Task> load_tasks(const Phone& phone) {
    std::vector<Task> out;
    for (auto& r : read_tsv(phone.state_dir() / "tasks.tsv")) {
        if (r.size() < 3) continue;
        out.push_back({std::atoi(r[0].c_str()), std::atoi(r[1].c_str()), r[2], r.size() < 4 || r[3] != "0"});
    }
    return out;
}

void save_tasks(const Phone& phone, const std::vector<Task>& tasks) {
    std::vector<std::vector<std::string>> rows;
    for (auto& t : tasks)
        rows.push_back({std::to_string(t.id), std::to_string(t.display), t.component, t.visible ? "1" : "0"});
    write_tsv(phone.state_dir() / "tasks.tsv", rows);
}

std::vector<Display> load_displays(const Phone& phone) {
    std::vector<Display> out;
    for (auto& r : read_tsv(phone.state_dir() / "displays.tsv")) {
        if (r.size() < 6) continue;
        Display d;
        d.service_id = std::atoi(r[0].c_str());
        d.display_id = std::atoi(r[1].c_str());
        d.name = r[2];
        d.width = std::atoi(r[3].c_str());
        d.height = std::atoi(r[4].c_str());
        d.dpi = std::atoi(r[5].c_str());
        d.package = r.size() > 6 && r[6] != "-" ? r[6] : "";
        out.push_back(d);
    }
    return out;
}

std::optional<Display> load_session_display(const Phone& phone) {
    for (auto& r : read_tsv(phone.state_dir() / "session_display.tsv")) {
        if (r.size() < 5) continue;
        Display d;
        d.display_id = std::atoi(r[0].c_str());
        d.name = r[1];
        d.width = std::atoi(r[2].c_str());
        d.height = std::atoi(r[3].c_str());
        d.dpi = std::atoi(r[4].c_str());
        return d;
    }
    return std::nullopt;
}

bool display_exists(const Phone& phone, int display_id) {
    if (display_id == 0) return true;
    if (auto session = load_session_display(phone); session && session->display_id == display_id) return true;
    for (auto& d : load_displays(phone))
        if (d.display_id == display_id) return true;
    return false;
}

Size screen_size(const Phone& phone) {
    Size s;
    auto text = read_text(phone.state_dir() / "screen_size", "1080x2400");
    auto x = text.find('x');
    if (x != std::string::npos) {
        s.width = std::atoi(text.substr(0, x).c_str());
        s.height = std::atoi(text.substr(x + 1).c_str());
    }
    if (s.width <= 0 || s.height <= 0) s = Size{};
    return s;
}

int density(const Phone& phone) {
    int d = std::atoi(read_text(phone.state_dir() / "density", "440").c_str());
    return d > 0 ? d : 440;
}

std::string package_of(const std::string& component) {
    return component.substr(0, component.find('/'));
}

std::string long_component(const std::string& comp) {
    auto slash = comp.find('/');
    if (slash == std::string::npos) return comp;
    auto cls = comp.substr(slash + 1);
    if (!cls.empty() && cls[0] == '.') cls = comp.substr(0, slash) + cls;
    return comp.substr(0, slash) + "/" + cls;
}

std::string normalize_component(const std::string& component) {
    auto slash = component.find('/');
    if (slash == std::string::npos) return component;
    auto pkg = component.substr(0, slash), cls = component.substr(slash + 1);
    if (starts_with(cls, pkg + ".")) cls = cls.substr(pkg.size());
    return pkg + "/" + cls;
}

bool start_activity(const Phone& phone, const std::string& component, int display) {
    auto pkg = package_of(component);
    auto p = find_package(phone, pkg);
    if (!p || !p->enabled) return false;
    std::string comp = component.find('/') != std::string::npos ? normalize_component(component)
                       : p->activity.empty()                     ? pkg + "/.MainActivity"
                                                                 : normalize_component(p->activity);
    auto tasks = load_tasks(phone);
    int next_id = 100;
    for (auto& t : tasks) next_id = std::max(next_id, t.id + 1);
    auto it = std::find_if(tasks.begin(), tasks.end(), [&](auto& t) { return package_of(t.component) == pkg; });
    Task task{next_id, display, comp, true};
    if (it != tasks.end()) {
        task = *it;
        task.display = display;
        task.visible = true;
        tasks.erase(it);
    }
    // The started task goes on top of its display; others there are covered.
    for (auto& t : tasks)
        if (t.display == display) t.visible = false;
    tasks.insert(tasks.begin(), task);
    save_tasks(phone, tasks);
    if (display == 0) write_file(phone.state_dir() / "foreground", pkg + "\n");
    return true;
}

}  // namespace sim
