// The check over the sources: no text reaches the terminal without the one
// escaping function, unless it is a number, a literal or marked as the
// program's own.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/proc.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

proc::Output check(const fs::path& folder) {
    return proc::run({"/usr/bin/python3", std::string(VORN_SOURCE_DIR) + "/scripts/check-plain-output", folder.string()},
                     {.timeout = std::chrono::seconds(120)});
}

}  // namespace

TEST(PlainOutput, NoUnescapedTextInTheTree) {
    auto r = check(fs::path(VORN_SOURCE_DIR) / "src");
    ASSERT_TRUE(r.started) << r.start_error;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(PlainOutput, TheCheckFindsEachWayOfPrintingOne) {
    struct Case {
        const char* name;
        const char* code;
        bool flagged;
    };
    const Case cases[] = {
        {"a beacon's tag onto a stream",
         R"(void f(std::ostream& out) { out << fmt::format("[敲击] {}:{:d} tag={}\n", host, port, tag); })", true},
        {"the same escaped",
         R"(void f(std::ostream& out) { out << fmt::format("[敲击] {}:{:d} tag={}\n", text::escaped(host), port, text::escaped(tag)); })",
         false},
        {"onto std::cerr", R"(void f() { std::cerr << name << '\n'; })", true},
        {"onto the standard error stream made on first use", R"(void f() { std_streams::err() << name << '\n'; })", true},
        {"the same escaped", R"(void f() { std_streams::out() << text::escaped(name) << '\n'; })", false},
        {"fmt::print to stderr", R"(void f() { fmt::print(stderr, "[wifi] {}\n", address); })", true},
        {"fmt::print of a number by its type", R"(void f() { fmt::print("{:d} 个\n", count); })", false},
        {"fputs of a format", R"(void f() { std::fputs(fmt::format("找不到：{}\n", why).c_str(), stderr); })", true},
        {"fwrite of a text", R"(void f() { std::fwrite(s.data(), 1, s.size(), stdout); })", true},
        {"fwrite of an escaped text",
         R"(void f() { const std::string shown = text::escaped_lines(s); std::fwrite(shown.data(), 1, shown.size(), stdout); })",
         false},
        {"a format that is no literal", R"(void f() { fmt::print(stderr, f, x); })", true},
        {"a choice of fixed texts", R"(void f() { fmt::print("{}\n", on ? "开" : "关"); })", false},
        {"a truth and a count", R"(void f() { fmt::print("{} {}\n", a == b, list.size()); })", false},
        {"the program's own text, marked",
         "void f() {\n    // plain-safe(line): the program's own words\n    std::cerr << line;\n}", false},
        {"a marker for another value",
         "void f() {\n    // plain-safe(other): the program's own words\n    std::cerr << line;\n}", true},
        {"a member that only shares the name", R"(void f() { env.print(line); sink.fputs(x); })", false},
        {"into a string, not the terminal", R"(void f() { auto s = fmt::format("{}", name); buf << name; })", false},
    };
    for (const auto& c : cases) {
        support::TempDir dir;
        std::ofstream(dir.path / "case.cpp") << c.code << "\n";
        auto r = check(dir.path);
        ASSERT_TRUE(r.started) << r.start_error;
        EXPECT_EQ(r.status, c.flagged ? 1 : 0) << c.name << "\n" << r.out << r.err;
    }
}
