#pragma once
// The one way this program runs another program: argv only, never a shell.
// Captures standard output and standard error apart, feeds standard input
// when asked, and kills the child (and its process group) on a time-out.

#include <chrono>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

namespace proc {

struct Options {
    std::optional<std::string> input;          // written to the child's stdin, then closed
    std::chrono::milliseconds timeout{0};      // 0: wait as long as it takes
    std::optional<std::string> cwd;
    std::vector<std::string> env;              // extra "NAME=value" entries over the inherited ones
    size_t max_output = 0;                     // 0: no limit; else the child is ended when either stream passes it
                                               // (a limit of 16 MB or more is reserved for `Output::out` at once)
    // When set, standard output is read into this string instead of
    // `Output::out` (which stays empty). A caller that reads megabytes again
    // and again keeps one string, whose storage then serves every run.
    std::string* out_into = nullptr;
};

struct Output {
    bool started = false;     // false: the program could not be started at all
    bool timed_out = false;   // killed after the time-out
    bool overflowed = false;  // killed for writing more than `max_output` bytes to one stream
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

namespace proc {

// What becomes of one standard stream of a long-running child.
enum class Stream { pipe, discard };

struct SpawnOptions {
    Stream in = Stream::pipe;
    Stream out = Stream::discard;
    Stream err = Stream::discard;
    std::vector<std::string> env;  // extra "NAME=value" entries
    // When 0 or above, standard input reads from this descriptor (another
    // child's output, so two children are joined by a pipe); `in` is then
    // not looked at and the caller keeps and closes the descriptor.
    int in_fd = -1;
    // A program handed over to the user (a file opener, the user's own
    // command): not ended with this program, so what it opened stays open.
    bool outlives = false;
};

// A long-running child with pipes to its streams: the bridges feed writer
// processes and read capture processes for as long as a link lives. The
// child runs in its own process group; destruction kills and reaps it.
class Child {
public:
    Child() = default;
    ~Child();
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool valid() const { return pid_ > 0; }
    int pid() const { return pid_; }
    // Pipe ends on this side; -1 when the stream is not a pipe or was closed.
    int in() const { return in_; }
    int out() const { return out_; }
    int err() const { return err_; }
    // Hands the descriptor over to the caller, who closes it.
    int take_err();
    int take_out();

    // Writes every byte to standard input (blocking); false on any failure,
    // a child that went away included (no SIGPIPE).
    bool write(std::string_view bytes);
    // Reads up to n bytes of standard output; 0 at end, -1 on error.
    long read(char* buffer, size_t n);
    void close_in();
    // SIGKILL to the process group; the child still has to be waited for.
    void kill();
    // Exit status as `Output::status` has it; -1 when there is no child.
    int wait();
    // The exit status when the child has ended (it is then reaped), nothing
    // while it runs.
    std::optional<int> poll();

private:
    friend std::optional<Child> spawn(const std::vector<std::string>&, const SpawnOptions&, std::string*);
    int pid_ = -1, in_ = -1, out_ = -1, err_ = -1;
};

// Starts a long-running child from PATH; nothing (with the system's reason
// in `error` when given) when it could not start.
std::optional<Child> spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {},
                           std::string* error = nullptr);

}  // namespace proc

namespace proc {

// ---- children and the end of this process ---------------------------------
// Every child started here is recorded until it is reaped, so none outlives
// the program: each runs in a process group of its own, which a time-out, a
// `Child`'s end, `end_children` or an interrupt kills whole.

// SIGKILL to the process group of every child not reaped yet. Safe in a
// signal handler.
void end_children();

// SIGINT and SIGTERM end every child and then the process, dying of the
// signal; while an `InterruptGuard` is held the process stays instead, the
// signal is noted and the guarded work sees its child fail and cleans up.
// Runs `end_children` at a normal exit too.
void end_children_with_process();

// Work that leaves something to clean up when it is cut short (a transfer's
// temporary file): an interrupt while it is held kills its children only.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;
};

// The signal that arrived while a guard was held; 0 when none did.
int interrupted();
// Whether a guard is held now.
bool guarded();

}  // namespace proc

