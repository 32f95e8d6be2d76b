// The signals that would stop the tool half way through a change to a board: SIGINT (Ctrl-C),
// SIGTERM (a service stop), SIGHUP (a dropped session) and SIGQUIT. While a HeldSignals lives
// they are blocked, not ignored: the first one is taken by a watching thread, which says once on
// standard error that the change is being finished; the change runs to its verified end, and
// finish() then ends the process as that signal would have (status 128 + its number). Further
// signals change nothing. SIGKILL cannot be held; the journal covers it.
#pragma once

#include <signal.h>

#include <atomic>
#include <string>
#include <thread>

namespace rudovad::flashtool {

class HeldSignals {
  public:
    // Blocks the signals in this thread and in every thread started after; regionName goes
    // into the message.
    explicit HeldSignals(std::string regionName);
    // Lets the signals through again (without a caught one's effect; finish() has that).
    ~HeldSignals();
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

    // The first signal taken so far, 0 for none.
    int caught() const { return caught_.load(); }
    // Ends the held time: when a signal came, the process ends as it would have (does not
    // return); otherwise the signals go back to how they were.
    void finish();

  private:
    void watch();
    void stop();

    std::string message_;
    sigset_t held_{};
    sigset_t previous_{};
    std::atomic<int> caught_{0};
    std::atomic<bool> stopping_{false};
    bool finished_ = false;
    std::thread watcher_;  // last: started once the members it uses exist
};

}  // namespace rudovad::flashtool
