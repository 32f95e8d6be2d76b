#include "stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>

namespace rudovad::query {

namespace {

// The handler writes a byte into this pipe, so a wait in poll() cannot miss a signal that
// arrives just before it starts (as a flag checked before a sleep could).
int wakePipe[2] = {-1, -1};
volatile sig_atomic_t stopped = 0;

void onStopSignal(int) {
    stopped = 1;
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] ssize_t ignored = write(wakePipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

bool catchStopSignals() {
    if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
}

bool stopRequested() {
    return stopped != 0;
}

bool waitOrStop(uint64_t milliseconds) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (!stopRequested()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) {
            break;
        }
        pollfd wake{wakePipe[0], POLLIN, 0};
        poll(&wake, 1, static_cast<int>(left));
    }
    return stopRequested();
}

}  // namespace rudovad::query
