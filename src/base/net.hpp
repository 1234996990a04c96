#pragma once
// TCP sockets with a time-out on every wait: connect, read and write.
// The descriptor is kept non-blocking and every wait is a poll bounded by
// the socket's time-out, so a silent peer can never hang a caller. Writes
// use MSG_NOSIGNAL: a peer that went away is an error, never SIGPIPE.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace net {

using Ms = std::chrono::milliseconds;

// For the rare wait that is meant to last until the peer acts.
inline constexpr Ms FOREVER{-1};

enum class Io {
    ok,
    closed,   // the peer ended the stream before the bytes arrived
    timeout,  // nothing arrived (or could be sent) within the time-out
    error,
    late,     // bytes kept coming, but not all of them by the deadline
};

// Why an exchange with a peer failed, as far as this side can tell: nobody
// listening, the peer hung up (or refused the token), it said nothing within
// the time-out, or what it said was not the protocol.
// It may also have kept sending a record too slowly to end (slow), or more
// entries than any answer has (too_long).
enum class Fault : uint8_t { none, unreachable, closed, refused, silent, garbled, slow, too_long };
// The fault of a read or write that did not end in Io::ok.
Fault fault_of(Io io);

class Socket {
public:
    Socket() = default;
    // Takes ownership; makes the descriptor non-blocking.
    explicit Socket(int fd);
    ~Socket();
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void close();

    // How long one wait for the peer may last; the clock restarts whenever
    // bytes move, so a long transfer is bounded by stalls, not by its size.
    void set_read_timeout(Ms timeout) { read_timeout_ = timeout; }
    void set_write_timeout(Ms timeout) { write_timeout_ = timeout; }
    Ms read_timeout() const { return read_timeout_; }
    Ms write_timeout() const { return write_timeout_; }

    // TCP_NODELAY; a failure is ignored (the socket still works).
    void set_nodelay();

    // Fills the buffers completely, in order.
    Io read_exact(std::span<char> buffer);
    Io read_exact(std::span<char> first, std::span<char> second);
    // The same, each wait also ending at the deadline (Io::late): a peer that
    // sends a byte now and then cannot make a read last for ever.
    using Deadline = std::chrono::steady_clock::time_point;
    Io read_exact(std::span<char> first, std::span<char> second, Deadline deadline);

    // Waits up to the read time-out for some bytes; n > 0 only with Io::ok.
    struct Read {
        Io status;
        size_t n;
    };
    Read read_some(std::span<char> buffer);

    // Writes every byte of the parts, in order, as one gathered stream.
    Io write_all(std::string_view data);
    Io write_all(std::string_view first, std::string_view second);

private:
    int fd_ = -1;
    Ms read_timeout_{5000};
    Ms write_timeout_{5000};
};

// Reads into `out` until it holds `length` bytes, growing it (doubling) as
// the bytes come beyond the first 64 KiB, so a length a peer announced and
// never sent costs no buffer of that size. What `out` already holds is kept.
inline constexpr size_t EAGER_BYTES = 64u << 10;
Io read_rest(Socket& socket, std::string& out, size_t length);
Io read_rest(Socket& socket, std::string& out, size_t length, Socket::Deadline deadline);

// Resolves host and port and tries each address in turn until one connects;
// the time-out bounds the whole attempt.
Result<Socket> connect(const std::string& host, uint16_t port, Ms timeout);

class Listener {
public:
    Listener() = default;
    Listener(Socket socket, uint16_t port) : socket_(std::move(socket)), port_(port) {}
    bool valid() const { return socket_.valid(); }
    uint16_t port() const { return port_; }
    void close() { socket_.close(); }
    // Nothing when no peer arrived within the time-out.
    std::optional<Socket> accept(Ms timeout);

private:
    Socket socket_;
    uint16_t port_ = 0;
};

// Listens on host:port; port 0 picks a free one (see Listener::port).
Result<Listener> listen(const std::string& host, uint16_t port);

// Accepts on a listener and runs the handler on a thread of its own for
// each connection. Destruction stops accepting and waits for the handlers,
// which must end once their peer has gone.
class Server {
public:
    using Handler = std::function<void(Socket&)>;
    Server(Listener listener, Handler handler);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    uint16_t port() const { return listener_.port(); }

private:
    struct Session {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void accept_loop();

    Listener listener_;
    Handler handler_;
    std::atomic<bool> stop_{false};
    std::vector<Session> sessions_;  // touched by the accepting thread only
    std::thread acceptor_;
};

}  // namespace net
