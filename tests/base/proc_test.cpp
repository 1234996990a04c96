#include "base/proc.hpp"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

TEST(Proc, CapturesStdoutAndStderrApart) {
    auto r = proc::run({"sh", "-c", "printf out; printf err >&2; exit 3"});
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.out, "out");
    EXPECT_EQ(r.err, "err");
    EXPECT_EQ(r.status, 3);
    EXPECT_FALSE(r.success());
}

TEST(Proc, CouldNotStartIsNotEmptyOutput) {
    auto missing = proc::run({"/nonexistent/program-xyz"});
    EXPECT_FALSE(missing.started);
    EXPECT_FALSE(missing.start_error.empty());
    EXPECT_FALSE(missing.success());

    auto empty = proc::run({"true"});
    EXPECT_TRUE(empty.started);
    EXPECT_TRUE(empty.out.empty());
    EXPECT_TRUE(empty.success());
}

TEST(Proc, ArgumentsAreNeverShellSyntax) {
    auto r = proc::run({"printf", "%s|", "a b; echo pwned", "$(id)", "'\"`"});
    EXPECT_EQ(r.out, "a b; echo pwned|$(id)|'\"`|");
}

TEST(Proc, FeedsLargeStdinWhileReadingLargeStdout) {
    std::string input(3 * 1024 * 1024, 'x');
    auto r = proc::run({"cat"}, {.input = input});
    EXPECT_TRUE(r.success());
    EXPECT_EQ(r.out.size(), input.size());
}

TEST(Proc, TimeOutKillsTheChildAndItsGroup) {
    auto start = std::chrono::steady_clock::now();
    auto r = proc::run({"sh", "-c", "sleep 30 & sleep 30"}, {.timeout = 200ms});
    EXPECT_TRUE(r.timed_out);
    EXPECT_FALSE(r.success());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(Proc, GrandchildHoldingThePipeDoesNotBlock) {
    auto start = std::chrono::steady_clock::now();
    auto r = proc::run({"sh", "-c", "echo hi; sleep 5 &"});
    EXPECT_EQ(r.out, "hi\n");
    EXPECT_TRUE(r.success());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(Proc, ExtraEnvironmentAndWorkingDirectory) {
    auto r = proc::run({"sh", "-c", "echo $VORN_X; pwd"}, {.cwd = "/tmp", .env = {"VORN_X=1"}});
    EXPECT_EQ(r.out, "1\n/tmp\n");
}

TEST(Proc, AnArgumentWithANulIsNeverStarted) {
    // The program would see the argument cut short at the NUL.
    auto r = proc::run({"printf", std::string("a\0b", 3)});
    EXPECT_FALSE(r.started);
    EXPECT_FALSE(proc::spawn({"printf", std::string("a\0b", 3)}));
}

TEST(Proc, AnOutputThatNeverEndsIsCutAtItsLimit) {
    auto r = proc::run({"cat", "/dev/zero"}, {.max_output = 1 << 20});
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.overflowed);
    EXPECT_FALSE(r.success());
    EXPECT_EQ(r.out.size(), size_t(1) << 20);
    auto small = proc::run({"printf", "12345"}, {.max_output = 5});
    EXPECT_FALSE(small.overflowed);
    EXPECT_EQ(small.out, "12345");
}
