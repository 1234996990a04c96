#pragma once
// The one way this program runs another program: argv only, never a shell.
// Captures standard output and standard error apart, feeds standard input
// when asked, and kills the child (and its process group) on a time-out.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace proc {

struct Options {
    std::optional<std::string> input;          // written to the child's stdin, then closed
    std::chrono::milliseconds timeout{0};      // 0: wait as long as it takes
    std::optional<std::string> cwd;
    std::vector<std::string> env;              // extra "NAME=value" entries over the inherited ones
};

struct Output {
    bool started = false;     // false: the program could not be started at all
    bool timed_out = false;   // killed after the time-out
    int status = -1;          // exit status; 128+N when killed by signal N; -1 when not started
    std::string out;
    std::string err;
    std::string start_error;  // why it could not start (strerror text)

    // Started, not timed out, exit status 0.
    bool success() const { return started && !timed_out && status == 0; }
};

Output run(const std::vector<std::string>& argv, const Options& options = {});

// Finds a program on PATH the way the runner will; empty when absent.
std::string which(const std::string& program);

}  // namespace proc
