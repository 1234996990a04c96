#include "apps.hpp"

#include <cstdio>

#include "phone.hpp"
#include "picture.hpp"

namespace apps {

std::vector<App> launcher() {
    std::vector<App> out;
    for (auto& p : phone::packages()) {
        if (!p.enabled || p.main.empty() || p.main == "-") continue;
        auto c = picture::colour_of(p.name);
        App a{p.main, p.label.empty() ? p.name : p.label, 0xff000000u | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b, {}};
        if (p.icon != "-" && !p.icon.empty()) a.icon = phone::read_file(phone::root() / p.icon).value_or("");
        if (a.icon.empty()) {
            picture::Image img(48, 48, c);
            img.rect(12, 12, 24, 24, {240, 240, 240});
            a.icon = picture::png(img);
        }
        out.push_back(std::move(a));
    }
    return out;
}

std::string signature() {
    uint64_t h = phone::fnv1a("");
    for (auto& p : phone::packages()) {
        if (!p.enabled || p.main.empty() || p.main == "-") continue;
        h = phone::fnv1a(p.main + "\t" + p.label + "\t" + p.version_code + "\t" + p.icon + "\n", h);
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "apps-%016llx", static_cast<unsigned long long>(h));
    return buf;
}

}  // namespace apps
