/*
 * Counts connections by socket and by client address, and picks which one to cut when time or room
 * runs out. A connection passes admit, which reserves a slot, then opened, which turns the
 * reservation into an entry, then headersDone and replyDone for each request, and last closed.
 * cutOverdue is meant to be called at intervals beside this. The public methods lock mutex_
 * themselves, while cutLocked and dropStaleReservations expect it to be held. The callers pass the
 * time in; the guard reads no clock.
 */
#include "connection_guard.h"

#include <utility>

namespace rudovad::exporter {

namespace {

// How long an admitted connection holds its slot before it is reported opened; the server
// reports it within microseconds unless it gave the connection up.
constexpr std::chrono::seconds kReservationLifetime{1};

}  // namespace

ConnectionGuard::ConnectionGuard(GuardLimits limits, Cut cut)
    : limits_(limits), cut_(std::move(cut)) {}

// The flag makes cut_ run once per connection: the entry stays in the map until closed() and could
// otherwise be cut again on the next round.
void ConnectionGuard::cutLocked(int socket, Connection& connection) {
    if (!connection.cut) {
        connection.cut = true;
        cut_(socket);
    }
}

void ConnectionGuard::dropStaleReservations(Clock::time_point now) {
    for (auto entry = reserved_.begin(); entry != reserved_.end();) {
        auto& times = entry->second;
        // Times are appended as clients are admitted, so the oldest stand in front and the loop
        // can stop at the first fresh one.
        while (!times.empty() && now - times.front() >= kReservationLifetime) {
            times.pop_front();
            reservedCount_ -= 1;
        }
        entry = times.empty() ? reserved_.erase(entry) : std::next(entry);
    }
}

bool ConnectionGuard::admit(const std::string& address, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    dropStaleReservations(now);
    const auto fromAddress = perAddress_.find(address);
    const auto reservedFrom = reserved_.find(address);
    // Connections already cut still count here, until closed() is called for them; the total below
    // leaves them out.
    const size_t fromThere = (fromAddress != perAddress_.end() ? fromAddress->second : 0) +
                             (reservedFrom != reserved_.end() ? reservedFrom->second.size() : 0);
    if (fromThere >= limits_.perAddress) {
        return false;
    }
    size_t live = reservedCount_;
    std::pair<const int, Connection>* oldest = nullptr;
    for (auto& entry : connections_) {
        if (entry.second.cut) {
            continue;  // on its way out: its slot is as good as free
        }
        live += 1;
        if (entry.second.waitingForHeaders &&
            (oldest == nullptr || entry.second.waitingSince < oldest->second.waitingSince)) {
            oldest = &entry;
        }
    }
    // With a limit of 256, 250 uncut connections and 6 reservations make live 256: one waiting
    // connection is cut, or the newcomer is refused if none waits.
    if (live >= limits_.connections) {
        if (oldest == nullptr) {
            return false;
        }
        cutLocked(oldest->first, oldest->second);
    }
    reserved_[address].push_back(now);
    reservedCount_ += 1;
    return true;
}

void ConnectionGuard::opened(int socket, const std::string& address, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto reservation = reserved_.find(address);
    if (reservation != reserved_.end()) {
        reservation->second.pop_front();
        reservedCount_ -= 1;
        if (reservation->second.empty()) {
            reserved_.erase(reservation);
        }
    }
    // A new socket number gets an entry with an empty address here; a filled one means that the
    // number is in use again, so the old address gives its count back.
    auto& connection = connections_[socket];
    if (!connection.address.empty()) {
        perAddress_[connection.address] -= 1;  // a close that was never reported
    }
    connection = Connection{address, now, true, false};
    perAddress_[address] += 1;
}

void ConnectionGuard::headersDone(int socket) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = connections_.find(socket);
    if (found != connections_.end()) {
        found->second.waitingForHeaders = false;
    }
}

void ConnectionGuard::replyDone(int socket, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = connections_.find(socket);
    if (found != connections_.end()) {
        found->second.waitingForHeaders = true;
        found->second.waitingSince = now;
    }
}

void ConnectionGuard::closed(int socket) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = connections_.find(socket);
    if (found == connections_.end()) {
        return;
    }
    const auto fromAddress = perAddress_.find(found->second.address);
    if (fromAddress != perAddress_.end() && --fromAddress->second == 0) {
        perAddress_.erase(fromAddress);
    }
    connections_.erase(found);
}

size_t ConnectionGuard::cutOverdue(Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t cut = 0;
    for (auto& [socket, connection] : connections_) {
        if (connection.waitingForHeaders && !connection.cut &&
            now - connection.waitingSince >= limits_.headerDeadline) {
            cutLocked(socket, connection);
            cut += 1;
        }
    }
    return cut;
}

size_t ConnectionGuard::open() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_.size();
}

}  // namespace rudovad::exporter
