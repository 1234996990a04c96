// The check over the sources: no phone shell line is built from an operand
// that is neither fixed, a number by its type, nor quoted.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/proc.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

proc::Output check(const fs::path& folder) {
    return proc::run({"/usr/bin/python3", std::string(VORN_SOURCE_DIR) + "/scripts/check-phone-lines", folder.string()},
                     {.timeout = std::chrono::seconds(120)});
}

}  // namespace

TEST(PhoneLines, NoUnquotedOperandInTheTree) {
    auto r = check(fs::path(VORN_SOURCE_DIR) / "src");
    ASSERT_TRUE(r.started) << r.start_error;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(PhoneLines, TheCheckFindsEachWayOfBuildingOne) {
    struct Case {
        const char* name;
        const char* code;
        bool flagged;
    };
    const Case cases[] = {
        {"format", R"(void f() { shell(serial, fmt::format("am start -n {}", component)); })", true},
        {"format, quoted", R"(void f() { shell(serial, fmt::format("am start -n {}", files::quote(component))); })",
         false},
        {"chain", R"(void f() { adb::adb(serial, {"shell", "pm grant " + package + " android.permission.CAMERA"}); })",
         true},
        {"chain of constants and quotes",
         R"(void f() { adb::adb(serial, {"shell", std::string("pm grant ") + PACKAGE + " " + files::quote(p)}); })",
         false},
        {"added to a line", R"(void f() { std::string line = "am start -n " + files::quote(c); line += " --es token " + token; })",
         true},
        {"added to a line under a condition",
         R"(void f() { std::string line; if (a) line = std::string("am force-stop ") + PACKAGE; if (b) line += host; })",
         true},
        {"adb's words", R"(void f() { adb::adb(serial, {"shell", "am", "start", "-n", component}); })", true},
        {"adb's words pushed", R"(void f() { std::vector<std::string> args{"shell", "am"}; args.push_back(extra); })",
         true},
        {"a number without its type",
         R"(std::string f(int x, int y) { return fmt::format("input tap {} {}", x, y); })", true},
        {"a number by its type",
         R"(std::string f(int x, int y) { return fmt::format("input tap {:d} {:d}", x, y) + std::to_string(x); })",
         false},
        {"a line handed on", R"(void f() { adb::adb(serial, {"shell", line}); shell(serial, command); })", false},
        {"a fixed word, marked",
         "void f() {\n    // shell-safe(word): one of the names above\n    shell(serial, fmt::format(\"svc {} enable\", "
         "word));\n}",
         false},
        {"a marker for another operand",
         "void f() {\n    // shell-safe(other): one of the names above\n    shell(serial, fmt::format(\"svc {} enable\", "
         "word));\n}",
         true},
        {"a sentence for the user", R"(std::string f() { return fmt::format("找不到 {}", name) + path; })", false},
        {"a variable of safe parts",
         R"(void f() { const std::string q = files::quote(p); auto x = fmt::format("rm -f -- {} {}", q, q); })", false},
        {"inside a lambda", R"(auto g = [&] { return "cmd shortcut get " + pkg; };)", true},
        {"a choice of fixed texts", R"(void f() { shell(s, fmt::format("x {}", on ? "a" : "b")); })", false},
    };
    for (const auto& c : cases) {
        support::TempDir dir;
        std::ofstream(dir.path / "case.cpp") << c.code << "\n";
        auto r = check(dir.path);
        ASSERT_TRUE(r.started) << r.start_error;
        EXPECT_EQ(r.status, c.flagged ? 1 : 0) << c.name << "\n" << r.out << r.err;
        EXPECT_EQ(r.out.empty(), !c.flagged) << c.name << "\n" << r.out;
        EXPECT_EQ(r.err, "") << c.name;
    }
}
