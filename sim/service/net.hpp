#pragma once
// Sockets of the service: listeners on the phone's address, whole reads and
// writes, and the knob-aware reply path shared by every channel.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace net {

// A listening TCP socket (or bound UDP socket) on addr:port; -1 with errno set.
int listen_tcp(const std::string& addr, uint16_t port);
int bind_udp(const std::string& addr, uint16_t port);

void set_timeouts(int fd, int recv_ms, int send_ms);
bool read_exact(int fd, void* buf, size_t n);
bool write_all(int fd, std::string_view bytes);

// Reads one line (without its line feed) of at most `limit` bytes through a
// small buffer; false on end of stream, time-out or an over-long line.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    bool line(std::string& out, size_t limit = 4096);
    // Bytes already read past the last line.
    std::string take_rest();

private:
    int fd_;
    std::string buf_;
};

// Accepts connections until `stop` is set, one detached thread per connection;
// the handler owns the descriptor and closes it.
void serve(int listen_fd, const std::atomic<bool>& stop, std::function<void(int)> handler);

// Sends a reply through the failure knobs (see KNOBS.md). `keys` name the
// channel and request, most specific first. Returns false when the connection
// must end (hung, malformed, oversized or cut short).
struct Faults {
    std::function<std::string()> malformed;
    std::function<std::string()> oversized;
};
bool deliver(int fd, const std::vector<std::string>& keys, std::string_view reply, const Faults& faults);
// Whether any reply knob names one of the keys: a reply sent any other way
// than `deliver` must go through it then.
bool knobbed(const std::vector<std::string>& keys);

// Waits up to `ms` or until the peer closes.
void hang(int fd, int ms);

}  // namespace net
