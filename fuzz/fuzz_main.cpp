// vorn-fuzz TARGET [--runs N] [--seed S] | TARGET --input FILE | --list
// Runs the target over N inputs made from a seeded generator (the same seed
// makes the same inputs), so every finding can be made again.

#include <sanitizer/common_interface_defs.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz.hpp"

// The sanitizer allocator's hooks (the compiler ships no header for them).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* p);
}

namespace {

// The input being run, for the report when a sanitizer ends the process.
const std::string* CURRENT = nullptr;
const char* TARGET_NAME = "";
uint64_t RUN = 0, SEED = 0;

void report() {
    if (!CURRENT) return;
    std::fprintf(stderr, "\n[fuzz] finding in %s, run %llu of seed %llu; the input as hex:\n", TARGET_NAME,
                 static_cast<unsigned long long>(RUN), static_cast<unsigned long long>(SEED));
    for (unsigned char c : *CURRENT) std::fprintf(stderr, "%02x", c);
    std::fprintf(stderr, "\n");
}

// The heap held now, counted by the sanitizer's allocator hooks, and the
// bound of the input being run: a decoder that takes memory in proportion
// to what its input claims, not to its size, is a finding the moment it
// does, before the machine runs short.
// (Signed: memory taken before the hooks were installed is freed uncounted.)
std::atomic<int64_t> HELD{0};
int64_t HELD_AT_START = 0, MOST_HELD = 0;
std::atomic<bool> OVER{false};

void on_malloc(const volatile void* p, size_t size) {
    (void)p;
    const int64_t now = HELD.fetch_add(int64_t(size)) + int64_t(size);
    if (MOST_HELD && CURRENT && now - HELD_AT_START > MOST_HELD && !OVER.exchange(true)) {
        std::fprintf(stderr, "\n[fuzz] the input took %lld bytes of heap at once (bound %lld)\n",
                     static_cast<long long>(now - HELD_AT_START), static_cast<long long>(MOST_HELD));
        report();
        std::abort();
    }
}

void on_free(const volatile void* p) {
    if (p) HELD.fetch_sub(int64_t(__sanitizer_get_allocated_size(p)));
}

// splitmix64: small, fast and the same everywhere.
struct Random {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    size_t below(size_t n) { return n == 0 ? 0 : size_t(next() % n); }
};

// One input: random bytes, or a seed changed a few times over.
std::string make_input(const fuzz::Target& t, Random& r) {
    std::string s;
    if (t.seeds.empty() || r.below(8) == 0) {
        // Short inputs more often than long ones.
        size_t n = r.below(r.below(4) == 0 ? t.most : 64);
        for (size_t i = 0; i < n; ++i) s += char(r.next());
        return s;
    }
    s = t.seeds[r.below(t.seeds.size())];
    const size_t edits = 1 + r.below(r.below(4) == 0 ? 24 : 4);
    for (size_t e = 0; e < edits; ++e) {
        const size_t at = r.below(s.size() + 1);
        switch (r.below(9)) {
        case 0:  // flip a bit
            if (!s.empty()) s[r.below(s.size())] ^= char(1u << r.below(8));
            break;
        case 1:  // a random byte
            if (!s.empty()) s[r.below(s.size())] = char(r.next());
            break;
        case 2:  // insert bytes
            s.insert(at, std::string(1 + r.below(4), char(r.next())));
            break;
        case 3:  // delete a run
            if (!s.empty()) s.erase(r.below(s.size()), 1 + r.below(16));
            break;
        case 4:  // a word of the grammar
            if (!t.words.empty()) s.insert(at, t.words[r.below(t.words.size())]);
            break;
        case 5:  // repeat a run
            if (!s.empty()) {
                size_t from = r.below(s.size());
                std::string run = s.substr(from, 1 + r.below(32));
                for (size_t k = 1 + r.below(4); k > 0; --k) s.insert(at, run);
            }
            break;
        case 6:  // splice another seed in
            s.insert(at, t.seeds[r.below(t.seeds.size())].substr(0, r.below(256)));
            break;
        case 7:  // cut the end
            s.resize(r.below(s.size() + 1));
            break;
        default:  // an interesting byte
            if (!s.empty()) {
                static constexpr char SPECIAL[] = {0, '\n', '\r', '\t', ' ', '"', '\\', char(0x80), char(0xff), '=', ':'};
                s[r.below(s.size())] = SPECIAL[r.below(sizeof SPECIAL)];
            }
            break;
        }
    }
    if (s.size() > t.most) s.resize(t.most);
    return s;
}

const fuzz::Target* find(const std::string& name) {
    for (const auto& t : fuzz::targets())
        if (t.name == name) return &t;
    return nullptr;
}

int usage() {
    std::fprintf(stderr, "usage: vorn-fuzz TARGET [--runs N] [--seed S] | TARGET --input FILE | --list\n");
    return 2;
}

}  // namespace

namespace fuzz {

void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "[fuzz] property broken: %s\n", what);
    report();
    std::abort();
}

}  // namespace fuzz

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string first = argv[1];
    if (first == "--list") {
        for (const auto& t : fuzz::targets()) std::printf("%s\n", t.name.c_str());
        return 0;
    }
    const fuzz::Target* t = find(first);
    if (!t) return usage();
    uint64_t runs = 100000, seed = 1;
    std::string replay;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--runs") runs = std::strtoull(argv[i + 1], nullptr, 10);
        else if (opt == "--seed") seed = std::strtoull(argv[i + 1], nullptr, 10);
        else if (opt == "--input") replay = argv[i + 1];
        else return usage();
    }
    __sanitizer_set_death_callback(report);
    __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
    MOST_HELD = int64_t(t->most_held);
    TARGET_NAME = t->name.c_str();
    SEED = seed;
    if (!replay.empty()) {
        std::ifstream in(replay, std::ios::binary);
        const std::string input((std::istreambuf_iterator<char>(in)), {});
        HELD_AT_START = HELD.load();
        CURRENT = &input;
        t->run(input);
        std::printf("%s: the input ran clean\n", t->name.c_str());
        return 0;
    }
    // The seeds themselves first, then the generated inputs.
    for (const auto& s : t->seeds) {
        HELD_AT_START = HELD.load();
        CURRENT = &s;
        t->run(s);
    }
    Random r{seed * 0x2545f4914f6cdd1dull + 1};
    for (RUN = 0; RUN < runs; ++RUN) {
        const std::string input = make_input(*t, r);
        HELD_AT_START = HELD.load();
        CURRENT = &input;
        t->run(input);
    }
    CURRENT = nullptr;
    std::printf("%s: %llu inputs, no finding\n", t->name.c_str(), static_cast<unsigned long long>(runs));
    return 0;
}
