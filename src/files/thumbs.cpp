#include "files/thumbs.hpp"

#include <exception>
#include <mutex>
#include <thread>

#include "session/rpc.hpp"

namespace thumbs {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool ends_with_folded(std::string_view name, std::string_view ending) {
    if (name.size() < ending.size()) return false;
    auto tail = name.substr(name.size() - ending.size());
    for (size_t i = 0; i < tail.size(); ++i)
        if (ascii_lower(tail[i]) != ending[i]) return false;
    return true;
}

}  // namespace

bool looks_like_picture(std::string_view name) {
    // The endings are ASCII, so folding only ASCII letters decides the same.
    if (name.size() < 4) return false;
    for (std::string_view ending : {".jpg", ".jpeg", ".png", ".webp", ".gif", ".bmp", ".heic"})
        if (ends_with_folded(name, ending)) return true;
    return false;
}

std::vector<std::vector<std::string>> groups(const std::vector<std::string>& paths) {
    std::vector<std::vector<std::string>> out;
    if (paths.empty()) return out;
    const size_t size = (paths.size() + WORKERS - 1) / WORKERS;
    for (size_t at = 0; at < paths.size(); at += size)
        out.emplace_back(paths.begin() + at, paths.begin() + std::min(paths.size(), at + size));
    return out;
}

std::vector<std::pair<std::string, std::string>> fetch(const std::string& serial,
                                                       const std::vector<std::string>& paths) {
    const auto service = files::service_of(serial);
    std::vector<std::pair<std::string, std::string>> result;
    if (service.host.empty()) return result;
    std::mutex mutex;
    bool failed = false;
    {
        std::vector<std::jthread> workers;
        for (auto& group : groups(paths)) {
            workers.emplace_back([&, group = std::move(group)] {
                try {
                    std::vector<std::pair<std::string, std::string>> got;
                    for (const auto& path : group)
                        if (auto bytes = rpc::thumb(service.host, service.port, service.token, path))
                            got.emplace_back(path, std::move(*bytes));
                    std::lock_guard lock(mutex);
                    for (auto& g : got) result.push_back(std::move(g));
                } catch (const std::exception&) {
                    std::lock_guard lock(mutex);
                    failed = true;
                }
            });
        }
    }
    if (failed) result.clear();
    return result;
}

}  // namespace thumbs
