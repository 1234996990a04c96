#include "shell/workspace.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>

#include "base/json.hpp"
#include "base/storage.hpp"

namespace workspace {

namespace {

// A JSON number clamped into the integer range; 0 for anything else.
template <class T>
T whole(const json::Value* v) {
    if (!v || !v->as_number()) return 0;
    double d = *v->as_number();
    if (std::isnan(d)) return 0;
    if (d <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (d >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(d);
}

float real(const json::Value* v) {
    if (!v || !v->as_number()) return 0;
    return static_cast<float>(*v->as_number());
}

}  // namespace

std::string Workspace::text() const {
    json::Array list;
    for (const auto& w : windows)
        list.push_back(json::object({{"component", w.component},
                                     {"title", w.title},
                                     {"source", w.source},
                                     {"display", w.display},
                                     {"orientation", w.orientation},
                                     {"x", w.x},
                                     {"y", w.y},
                                     {"width", w.width},
                                     {"height", w.height}}));
    std::string out = json::to_text(json::object({{"saved_ms", saved_ms}, {"windows", std::move(list)}}));
    out += '\n';
    return out;
}

std::optional<Workspace> Workspace::parse(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc) return std::nullopt;
    Workspace ws;
    ws.saved_ms = whole<uint64_t>(doc->get("saved_ms"));
    const json::Value* list = doc->get("windows");
    if (!list || !list->as_array()) return ws;
    for (const auto& item : *list->as_array()) {
        const json::Value* component = item.get("component");
        if (!component || !component->as_string()) continue;
        Window w;
        w.component = *component->as_string();
        if (const auto* t = item.get("title"); t && t->as_string()) w.title = *t->as_string();
        w.source = whole<uint32_t>(item.get("source"));
        w.display = whole<int32_t>(item.get("display"));
        if (const auto* o = item.get("orientation"); o && o->as_string()) w.orientation = *o->as_string();
        w.x = real(item.get("x"));
        w.y = real(item.get("y"));
        w.width = real(item.get("width"));
        w.height = real(item.get("height"));
        ws.windows.push_back(std::move(w));
    }
    return ws;
}

bool replace_text(const std::filesystem::path& path, std::string_view text) {
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    auto tmp = storage::sibling(path, "tmp-" + std::to_string(storage::next_stamp()));
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out) {
            std::filesystem::remove(tmp, ec);
            return false;
        }
    }
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        std::filesystem::remove(tmp, ec);
        return false;
    }
    return true;
}

void Workspace::save_to(const std::filesystem::path& path) const { replace_text(path, text()); }
void Workspace::save() const { save_to(default_path()); }

std::optional<Workspace> Workspace::load_from(const std::filesystem::path& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec || size > (16u << 20)) return std::nullopt;
    auto text = storage::read_at(path);
    if (!text) return std::nullopt;
    return parse(*text);
}

std::optional<Workspace> Workspace::load() { return load_from(default_path()); }

std::filesystem::path default_path() {
    const char* home = std::getenv("HOME");
    std::filesystem::path base = home ? std::filesystem::path(home) : std::filesystem::path();
    return base / ".android-vorn" / "workspace.json";
}

std::vector<Step> plan(const Workspace& snapshot, const std::vector<tasks::Task>& running) {
    std::vector<Step> steps;
    for (const auto& w : snapshot.windows) {
        size_t slash = w.component.find('/');
        if (slash == std::string::npos) {
            steps.emplace_back(Skip{w.component, "不是组件名"});
            continue;
        }
        std::string package = w.component.substr(0, slash);
        auto it = std::find_if(running.begin(), running.end(), [&](const tasks::Task& t) { return t.package == package; });
        if (it != running.end()) steps.emplace_back(Handoff{w.component, it->id});
        else steps.emplace_back(Launch{w.component});
    }
    return steps;
}

}  // namespace workspace
