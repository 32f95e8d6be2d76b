// Keeps slow and many clients from taking the server's connections: a total deadline for each
// request's headers (the TLS handshake included), however often the client sends a byte; a cap
// per client address; and, when every connection is taken, room for a new client made by
// cutting the connection that has waited longest for its headers. Connections are known by
// their sockets; cutting one shuts its socket down, and the HTTP server then closes it.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace rudovad::exporter {

struct GuardLimits {
    size_t connections = 256;  // at once, from every address together
    size_t perAddress = 16;
    std::chrono::milliseconds headerDeadline{10000};  // from the connection or the last reply
};

class ConnectionGuard {
  public:
    using Clock = std::chrono::steady_clock;
    using Cut = std::function<void(int socket)>;

    // cut is called with the guard's lock held, so that a socket is never cut after it was
    // reported closed (its number may be in use again).
    ConnectionGuard(GuardLimits limits, Cut cut);

    // Whether a new connection from address may be accepted; at the connection limit this
    // cuts the connection waiting longest for its headers and says yes, or says no when no
    // connection waits for headers. A yes holds a slot until opened() takes it (or a second
    // has passed), so that clients admitted at once by several threads stay within the caps.
    bool admit(const std::string& address, Clock::time_point now);

    void opened(int socket, const std::string& address, Clock::time_point now);
    // The request's headers are in: the deadline stops until the reply is done.
    void headersDone(int socket);
    // The reply is done: the next request's headers have a deadline of their own.
    void replyDone(int socket, Clock::time_point now);
    void closed(int socket);

    // Cuts every connection whose headers are overdue; returns how many.
    size_t cutOverdue(Clock::time_point now);

    size_t open() const;

  private:
    struct Connection {
        std::string address;
        Clock::time_point waitingSince;
        bool waitingForHeaders = true;
        bool cut = false;
    };

    void cutLocked(int socket, Connection& connection);
    void dropStaleReservations(Clock::time_point now);

    GuardLimits limits_;
    Cut cut_;
    mutable std::mutex mutex_;
    std::map<int, Connection> connections_;
    std::map<std::string, size_t> perAddress_;
    std::map<std::string, std::deque<Clock::time_point>> reserved_;  // admitted, not yet opened
    size_t reservedCount_ = 0;
};

}  // namespace rudovad::exporter
