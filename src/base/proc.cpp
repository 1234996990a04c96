#include "base/proc.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <pthread.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace proc {
namespace {

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

bool make_pipe(Fd& r, Fd& w) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return false;
    r.fd = p[0];
    w.fd = p[1];
    return true;
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

constexpr size_t READ_STEP = 65536;
constexpr size_t RESERVED_FROM = 16u << 20;
constexpr size_t RESERVED_MOST = 1u << 30;

// Reads what is there now, stopping once more than `most` bytes are held;
// false on end of file.
bool drain(int fd, std::string& into, size_t most = SIZE_MAX) {
    char buf[READ_STEP];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<size_t>(n));
            if (into.size() > most) return true;
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

// An argument with a NUL byte would reach the program cut short at it: a
// different command than the one asked for, so it is never started.
bool carries_nul(const std::vector<std::string>& argv) {
    return std::any_of(argv.begin(), argv.end(), [](const std::string& a) { return a.find('\0') != std::string::npos; });
}

int decode_status(int ws) {
    if (WIFEXITED(ws)) return WEXITSTATUS(ws);
    if (WIFSIGNALED(ws)) return 128 + WTERMSIG(ws);
    return -1;
}


// The children not reaped yet, by pid (0: a free place). A fixed table of
// atomics, so a signal handler can walk it.
constexpr size_t MOST_CHILDREN = 1024;
std::atomic<int> LIVE[MOST_CHILDREN];

void remember(pid_t pid) {
    for (auto& place : LIVE) {
        int free = 0;
        if (place.compare_exchange_strong(free, pid)) return;
    }
}

void forget(pid_t pid) {
    for (auto& place : LIVE) {
        int held = pid;
        if (place.compare_exchange_strong(held, 0)) return;
    }
}

std::atomic<int> GUARDS{0};
std::atomic<int> CAUGHT{0};

// SIGINT and SIGTERM held off while a child starts and is recorded, so an
// interrupt never falls between the two and misses it.
struct HoldInterrupts {
    sigset_t old;
    HoldInterrupts() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set, &old);
    }
    ~HoldInterrupts() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
};

// posix_spawnp in a process group of its own, with default signal handling
// and the extra environment entries laid over the inherited ones.
int start_child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                posix_spawn_file_actions_t& actions, pid_t& pid, bool recorded = true) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Own process group, so a time-out can end the whole tree; default
    // signal dispositions, so an ignored SIGPIPE here is not inherited.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    std::vector<std::string> env_store;
    std::vector<char*> envp;
    if (!env.empty()) {
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            auto eq = entry.find('=');
            bool overridden = false;
            for (const auto& o : env)
                if (eq != std::string::npos && o.compare(0, eq + 1, entry, 0, eq + 1) == 0) overridden = true;
            if (!overridden) env_store.push_back(std::move(entry));
        }
        for (const auto& o : env) env_store.push_back(o);
        for (auto& s : env_store) envp.push_back(s.data());
        envp.push_back(nullptr);
    }
    int rc;
    {
        HoldInterrupts held;
        rc = posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, args.data(), envp.empty() ? environ : envp.data());
        if (rc == 0 && recorded) remember(pid);
    }
    posix_spawnattr_destroy(&attr);
    return rc;
}

}  // namespace

Output run(const std::vector<std::string>& argv, const Options& options) {
    Output result;
    std::string& out = options.out_into ? *options.out_into : result.out;
    out.clear();
    // A bound of megabytes is reserved whole before the first byte: the answer
    // lands where it stays instead of being copied into a string twice its
    // size each time it grows (a bound's worth would briefly cost three
    // times over), and pages never written cost nothing.
    if (!options.out_into && options.max_output >= RESERVED_FROM && options.max_output <= RESERVED_MOST)
        out.reserve(options.max_output + READ_STEP + 1);
    if (argv.empty()) {
        result.start_error = "empty command";
        return result;
    }
    if (carries_nul(argv)) {
        result.start_error = "argument holds a NUL byte";
        return result;
    }

    Fd in_r, in_w, out_r, out_w, err_r, err_w;
    if (!make_pipe(in_r, in_w) || !make_pipe(out_r, out_w) || !make_pipe(err_r, err_w)) {
        result.start_error = std::strerror(errno);
        return result;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_r.fd, 0);
    posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);
    if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());

    pid_t pid = -1;
    int rc = start_child(argv, options.env, actions, pid);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        result.start_error = std::strerror(rc);
        return result;
    }
    result.started = true;
    in_r.reset();
    out_w.reset();
    err_w.reset();

    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

    std::string_view pending;
    if (options.input) pending = *options.input;
    if (pending.empty()) in_w.reset();
    else set_nonblocking(in_w.fd);
    set_nonblocking(out_r.fd);
    set_nonblocking(err_r.fd);

    using clock = std::chrono::steady_clock;
    const bool limited = options.timeout.count() > 0;
    const auto deadline = clock::now() + options.timeout;
    bool exited = false;
    int wait_status = 0;
    const size_t most = options.max_output ? options.max_output : SIZE_MAX;

    while (out_r.fd >= 0 || err_r.fd >= 0 || !exited) {
        pollfd fds[4];
        int n = 0;
        int i_out = -1, i_err = -1, i_in = -1, i_pid = -1;
        if (out_r.fd >= 0) { i_out = n; fds[n++] = {out_r.fd, POLLIN, 0}; }
        if (err_r.fd >= 0) { i_err = n; fds[n++] = {err_r.fd, POLLIN, 0}; }
        if (in_w.fd >= 0) { i_in = n; fds[n++] = {in_w.fd, POLLOUT, 0}; }
        if (!exited && pidfd.fd >= 0) { i_pid = n; fds[n++] = {pidfd.fd, POLLIN, 0}; }

        int wait_ms = -1;
        if (limited) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
            wait_ms = left > 0 ? static_cast<int>(left) : 0;
        }
        if (pidfd.fd < 0 && !exited && out_r.fd < 0 && err_r.fd < 0) {
            // No pidfd (old kernel): poll the child.
            if (::waitpid(pid, &wait_status, WNOHANG) == pid) { exited = true; continue; }
            wait_ms = wait_ms < 0 ? 10 : std::min(wait_ms, 10);
        }
        int r = n > 0 ? ::poll(fds, static_cast<nfds_t>(n), wait_ms) : (::poll(nullptr, 0, wait_ms), 0);
        if (r < 0 && errno != EINTR) break;

        if (limited && clock::now() >= deadline && !exited) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            result.timed_out = true;
            ::waitpid(pid, &wait_status, 0);
            exited = true;
            if (out_r.fd >= 0) drain(out_r.fd, out, most);
            if (err_r.fd >= 0) drain(err_r.fd, result.err, most);
            break;
        }
        if (r <= 0) continue;

        if (i_out >= 0 && fds[i_out].revents && !drain(out_r.fd, out, most)) out_r.reset();
        if (i_err >= 0 && fds[i_err].revents && !drain(err_r.fd, result.err, most)) err_r.reset();
        if (out.size() > most || result.err.size() > most) {
            // An output that never ends is not read to its end.
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            result.overflowed = true;
            if (out.size() > most) out.resize(most);
            if (result.err.size() > most) result.err.resize(most);
            if (!exited) ::waitpid(pid, &wait_status, 0);
            exited = true;
            break;
        }
        if (i_in >= 0 && fds[i_in].revents) {
            if (fds[i_in].revents & (POLLERR | POLLHUP)) {
                in_w.reset();
            } else {
                ssize_t w = ::write(in_w.fd, pending.data(), pending.size());
                if (w > 0) pending.remove_prefix(static_cast<size_t>(w));
                else if (w < 0 && errno != EAGAIN && errno != EINTR) in_w.reset();
                if (pending.empty()) in_w.reset();
            }
        }
        if (i_pid >= 0 && fds[i_pid].revents) {
            ::waitpid(pid, &wait_status, 0);
            exited = true;
            // What the child wrote is in the pipes now; a grandchild that kept
            // them open must not hold us up.
            if (out_r.fd >= 0) { drain(out_r.fd, out, most); out_r.reset(); }
            if (err_r.fd >= 0) { drain(err_r.fd, result.err, most); err_r.reset(); }
            if (out.size() > most || result.err.size() > most) {
                result.overflowed = true;
                out.resize(std::min(out.size(), most));
                result.err.resize(std::min(result.err.size(), most));
            }
        }
    }
    if (!exited) ::waitpid(pid, &wait_status, 0);
    forget(pid);
    result.status = decode_status(wait_status);
    return result;
}

std::string which(const std::string& program) {
    if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0 ? program : "";
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find(':', start);
        if (end == std::string::npos) end = p.size();
        std::string dir = p.substr(start, end - start);
        if (dir.empty()) dir = ".";
        std::string full = dir + "/" + program;
        struct stat st;
        if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(full.c_str(), X_OK) == 0) return full;
        start = end + 1;
    }
    return "";
}

Child::~Child() {
    if (valid()) {
        kill();
        wait();
    }
    close_in();
    for (int* fd : {&out_, &err_})
        if (*fd >= 0) { ::close(*fd); *fd = -1; }
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), in_(std::exchange(other.in_, -1)), out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        this->~Child();
        pid_ = std::exchange(other.pid_, -1);
        in_ = std::exchange(other.in_, -1);
        out_ = std::exchange(other.out_, -1);
        err_ = std::exchange(other.err_, -1);
    }
    return *this;
}

int Child::take_err() { return std::exchange(err_, -1); }
int Child::take_out() { return std::exchange(out_, -1); }

bool Child::write(std::string_view bytes) {
    while (!bytes.empty()) {
        if (in_ < 0) return false;
        // MSG_NOSIGNAL does not exist for pipes: block SIGPIPE for this
        // thread while writing and swallow a pending one afterwards.
        sigset_t pipe_set, old;
        sigemptyset(&pipe_set);
        sigaddset(&pipe_set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
        ssize_t n = ::write(in_, bytes.data(), bytes.size());
        int saved = errno;
        if (n < 0 && saved == EPIPE) {
            timespec zero{};
            sigtimedwait(&pipe_set, nullptr, &zero);
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        if (n < 0) {
            if (saved == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

long Child::read(char* buffer, size_t n) {
    if (out_ < 0) return -1;
    for (;;) {
        ssize_t r = ::read(out_, buffer, n);
        if (r < 0 && errno == EINTR) continue;
        return static_cast<long>(r);
    }
}

void Child::close_in() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

void Child::kill() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
}

int Child::wait() {
    if (pid_ <= 0) return -1;
    int ws = 0;
    while (::waitpid(pid_, &ws, 0) < 0 && errno == EINTR) {
    }
    forget(pid_);
    pid_ = -1;
    return decode_status(ws);
}

std::optional<int> Child::poll() {
    if (pid_ <= 0) return -1;
    int ws = 0;
    pid_t r = ::waitpid(pid_, &ws, WNOHANG);
    if (r == 0 || (r < 0 && errno == EINTR)) return std::nullopt;
    forget(pid_);
    pid_ = -1;
    return r < 0 ? -1 : decode_status(ws);
}

std::optional<Child> spawn(const std::vector<std::string>& argv, const SpawnOptions& options, std::string* error) {
    if (argv.empty() || carries_nul(argv)) {
        if (error) *error = argv.empty() ? "empty command" : "argument holds a NUL byte";
        return std::nullopt;
    }
    Fd ends[3][2];  // [stream][read, write]
    const Stream kinds[3] = {options.in, options.out, options.err};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int i = 0; i < 3; ++i) {
        if (i == 0 && options.in_fd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, options.in_fd, 0);
            continue;
        }
        if (kinds[i] == Stream::discard) {
            posix_spawn_file_actions_addopen(&actions, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
            continue;
        }
        if (!make_pipe(ends[i][0], ends[i][1])) {
            if (error) *error = std::strerror(errno);
            posix_spawn_file_actions_destroy(&actions);
            return std::nullopt;
        }
        posix_spawn_file_actions_adddup2(&actions, ends[i][i == 0 ? 0 : 1].fd, i);
    }
    pid_t pid = -1;
    int rc = start_child(argv, options.env, actions, pid, !options.outlives);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        if (error) *error = std::strerror(rc);
        return std::nullopt;
    }
    Child child;
    child.pid_ = pid;
    auto keep = [](Fd& fd) { return std::exchange(fd.fd, -1); };
    if (kinds[0] == Stream::pipe && options.in_fd < 0) child.in_ = keep(ends[0][1]);
    if (kinds[1] == Stream::pipe) child.out_ = keep(ends[1][0]);
    if (kinds[2] == Stream::pipe) child.err_ = keep(ends[2][0]);
    return child;
}

// ---- children and the end of this process ---------------------------------

void end_children() {
    for (auto& place : LIVE)
        if (int pid = place.load(); pid > 0) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
        }
}

namespace {

void on_interrupt(int sig) {
    const int saved = errno;
    end_children();
    if (GUARDS.load() > 0) {
        CAUGHT.store(sig);
        errno = saved;
        return;
    }
    // Die of the signal, as without a handler.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    errno = saved;
}

}  // namespace

void end_children_with_process() {
    struct sigaction act {};
    act.sa_handler = on_interrupt;
    sigemptyset(&act.sa_mask);
    sigaddset(&act.sa_mask, SIGINT);
    sigaddset(&act.sa_mask, SIGTERM);
    ::sigaction(SIGINT, &act, nullptr);
    ::sigaction(SIGTERM, &act, nullptr);
    static std::atomic<bool> once{false};
    if (!once.exchange(true)) std::atexit(end_children);
}

InterruptGuard::InterruptGuard() { GUARDS.fetch_add(1); }
InterruptGuard::~InterruptGuard() { GUARDS.fetch_sub(1); }

int interrupted() { return CAUGHT.load(); }

bool guarded() { return GUARDS.load() > 0; }

}  // namespace proc
