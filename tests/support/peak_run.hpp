#pragma once
// One run of a program with its largest resident size: the kernel's own
// account of the child (and of the children it waited for), taken when it
// is reaped, so no peak between two looks is missed. Its standard streams go
// to files of a scratch folder, so a child that prints without end never
// blocks on a full pipe; it is killed at the deadline.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/file_bytes.hpp"
#include "support/temp_dir.hpp"

namespace peak_test {

struct Ran {
    bool started = false;
    bool timed_out = false;
    int status = -1;  // the exit status; 128+N when ended by signal N
    std::string out, err;
    double peak_mib = 0;
};

// `argv` with the test's environment under the "NAME=value" entries of `env`.
inline Ran run(const std::vector<std::string>& argv, std::vector<std::string> env, std::chrono::milliseconds timeout) {
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('=') + 1);
        if (std::none_of(env.begin(), env.end(), [&](const std::string& o) { return o.starts_with(key); }))
            env.push_back(entry);
    }
    Ran ran;
    support::TempDir scratch;
    const std::string out_path = (scratch.path / "out").string(), err_path = (scratch.path / "err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A group of its own, so the deadline ends whatever it started too.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return ran;
    ran.started = true;
    int status = 0;
    rusage usage{};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            ran.timed_out = true;
            ::kill(-pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(-pid, SIGKILL);  // anything of its group left behind
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ran.peak_mib = double(usage.ru_maxrss) / 1024.0;
    ran.out = filebytes::read_whole(out_path);
    ran.err = filebytes::read_whole(err_path);
    return ran;
}

}  // namespace peak_test
