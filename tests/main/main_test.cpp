// The executable starts with the C library alone and the command words need
// none of the modules beside it; the desktop is a module it opens only when
// no command word is given.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "base/proc.hpp"
#include "link/pair.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

using support::TempDir;

// Every environment variable the program reads that could come from the
// machine is set here.
std::vector<std::string> clean_env(const fs::path& home) {
    return {"HOME=" + home.string(), "PATH=/usr/bin:/bin", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=",
            "ANDROID_VORN_CONFIG=", "ANDROID_VORN_DATA=", "VORN_UPDATE_FEED=", "VORN_TRACE=", "DISPLAY=",
            "WAYLAND_DISPLAY=", "LD_LIBRARY_PATH=", "LD_PRELOAD="};
}

}  // namespace

TEST(ClientStart, LoadsNothingButTheCLibrary) {
    // The dynamic loader lists what the program brings in at start and
    // stops there. A shared C++ library (the C++ runtime, fmt, a codec), the
    // maths library or the GUI stack on this list makes every command word
    // start slowly.
    TempDir home("vorn-main");
    auto env = clean_env(home.path);
    env.push_back("LD_TRACE_LOADED_OBJECTS=1");
    auto r = proc::run({VORN_CLIENT_BIN}, {.timeout = std::chrono::seconds(20), .env = env});
    ASSERT_TRUE(r.success()) << r.err;
    const std::set<std::string> allowed = {"linux-vdso.so.1", "libc.so.6", "ld-linux-x86-64.so.2",
                                           "/lib64/ld-linux-x86-64.so.2"};
    std::istringstream lines(r.out);
    int listed = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string name;
        if (!(words >> name)) continue;
        ++listed;
        EXPECT_TRUE(allowed.count(name)) << "loaded at start: " << line;
    }
    EXPECT_GE(listed, 2) << r.out;
}

TEST(ClientStart, CommandWordsRunWithoutTheModules) {
    // The program alone in a folder: the words that need no phone still
    // work, and the desktop says plainly that its module is missing.
    TempDir home("vorn-main"), folder("vorn-main");
    const fs::path program = folder.path / "vorn-client";
    fs::copy_file(VORN_CLIENT_BIN, program);
    struct Case {
        std::vector<std::string> words;
        int status;
        std::string out, err;  // expected parts
    } cases[] = {
        {{"--version"}, 0, "vorn-client ", ""},
        {{"--print-config"}, 0, "effective: ", ""},
        {{}, 1, "", "桌面模块打不开"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{program.string()};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        auto r = proc::run(argv, {.timeout = std::chrono::seconds(20), .env = clean_env(home.path)});
        const std::string what = c.words.empty() ? "(no word)" : c.words[0];
        ASSERT_TRUE(r.started) << what;
        EXPECT_FALSE(r.timed_out) << what;
        EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << what << ": " << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << what << ": " << r.err;
    }
}

TEST(ClientModules, TheQrReaderAnswersThroughItsEntryPoint) {
    // What the program's commands reach when they read a QR code: the module
    // beside it, opened by name, called with a grey picture.
    void* module = ::dlopen((fs::path(VORN_CLIENT_BIN).parent_path() / "vorn-client-qr.so").c_str(), RTLD_NOW);
    ASSERT_NE(module, nullptr) << ::dlerror();
    using Entry = int (*)(const std::uint8_t*, int, int, void (*)(void*, const char*, std::size_t), void*);
    auto entry = reinterpret_cast<Entry>(::dlsym(module, "vorn_read_qr"));
    ASSERT_NE(entry, nullptr);
    auto collect = [](void* into, const char* text, std::size_t size) {
        static_cast<std::vector<std::string>*>(into)->emplace_back(text, size);
    };
    struct Case {
        std::string payload;  // empty: a blank picture
    } cases[] = {{"vorn 手机 42"}, {""}};
    for (const auto& c : cases) {
        std::uint32_t side = 240;
        std::vector<std::uint8_t> grey(side * side, 255);
        if (!c.payload.empty()) {
            auto qr = pair::qr_pixels(c.payload, side);
            ASSERT_TRUE(qr);
            side = qr->side;
            grey.resize(side * side);
            for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = qr->rgba[i * 4];
        }
        std::vector<std::string> texts;
        const int count = entry(grey.data(), int(side), int(side), collect, &texts);
        EXPECT_EQ(count, int(texts.size()));
        EXPECT_EQ(texts, c.payload.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.payload});
    }
}
