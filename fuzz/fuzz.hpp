#pragma once
// Bounded random-input runs of the parsers of outside input, built with
// AddressSanitizer and UndefinedBehaviorSanitizer: any memory error,
// undefined behaviour or broken property ends the run with the input that
// caused it. Each target is one function over bytes, with sample inputs to
// start mutating from and words its grammar cares about.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

struct Target {
    std::string name;
    std::function<void(std::string_view input)> run;
    std::vector<std::string> seeds;
    std::vector<std::string> words;
    size_t most = 4096;  // the longest input made
    // The most heap one input may hold at once over what the runner holds;
    // past it the run ends with a finding (0: no bound).
    size_t most_held = 0;
};

// Every target, in a fixed order.
const std::vector<Target>& targets();

// A property that must hold for every input; a failure is a finding.
void require(bool holds, const char* what);

}  // namespace fuzz
