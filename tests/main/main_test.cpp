// The executable starts with the C library alone and the command words need
// none of the modules beside it; the desktop is a module it opens only when
// no command word is given.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "base/proc.hpp"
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
    // stops there. A shared C++ library (the C++ runtime, fmt, a codec) or
    // the GUI stack on this list makes every command word start slowly.
    TempDir home("vorn-main");
    auto env = clean_env(home.path);
    env.push_back("LD_TRACE_LOADED_OBJECTS=1");
    auto r = proc::run({VORN_CLIENT_BIN}, {.timeout = std::chrono::seconds(20), .env = env});
    ASSERT_TRUE(r.success()) << r.err;
    const std::set<std::string> allowed = {"linux-vdso.so.1", "libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2",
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
