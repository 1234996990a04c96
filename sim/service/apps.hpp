#pragma once
// The launcher's view of the installed packages: what "apps", "sig" and the
// RPC app list send.

#include <cstdint>
#include <string>
#include <vector>

namespace apps {

struct App {
    std::string component, label;
    uint32_t argb = 0;
    std::string icon;  // PNG bytes
};

// Enabled packages with a main activity, in state/packages.tsv order.
std::vector<App> launcher();
// A digest of the launchable set: equal exactly when the set is equal.
std::string signature();

}  // namespace apps
