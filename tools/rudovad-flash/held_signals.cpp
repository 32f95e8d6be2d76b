#include "held_signals.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace rudovad::flashtool {

namespace {

constexpr int kHeldSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// How often the watcher looks whether the change has ended.
constexpr long kWatchNanoseconds = 50L * 1000 * 1000;

sigset_t heldSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kHeldSignals) {
        sigaddset(&set, signal);
    }
    return set;
}

// Blocks the signals before the watcher exists, so it and every later thread start with
// them blocked.
sigset_t blockHeld(const sigset_t& held) {
    sigset_t previous;
    sigemptyset(&previous);
    pthread_sigmask(SIG_BLOCK, &held, &previous);
    return previous;
}

}  // namespace

HeldSignals::HeldSignals(std::string regionName)
    : message_("rudovad-flash: finishing the write of " + regionName +
               "; interrupting now would leave the board half-written\n"),
      held_(heldSet()),
      previous_(blockHeld(held_)),
      watcher_([this] { watch(); }) {}

HeldSignals::~HeldSignals() {
    stop();
    if (!finished_) {
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
}

void HeldSignals::watch() {
    const timespec pause{0, kWatchNanoseconds};
    while (!stopping_.load()) {
        const int signal = sigtimedwait(&held_, nullptr, &pause);
        if (signal <= 0) {
            continue;
        }
        int none = 0;
        if (caught_.compare_exchange_strong(none, signal)) {
            ssize_t ignored = write(STDERR_FILENO, message_.data(), message_.size());
            (void)ignored;
        }
    }
}

void HeldSignals::stop() {
    if (watcher_.joinable()) {
        stopping_.store(true);
        watcher_.join();
    }
}

void HeldSignals::finish() {
    stop();
    // A signal sent after the watcher's last look is still pending: it counts too.
    const timespec now{0, 0};
    int pending = 0;
    while ((pending = sigtimedwait(&held_, nullptr, &now)) > 0) {
        int none = 0;
        caught_.compare_exchange_strong(none, pending);
    }
    finished_ = true;
    const int signal = caught_.load();
    if (signal == 0) {
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
        return;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // Ended by the signal itself, so a shell or service manager sees what it sent.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(signal, &standard, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    raise(signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    // Not reached for these four signals, whose standard action ends the process.
    _exit(128 + signal);
}

}  // namespace rudovad::flashtool
