// The pace of a wait for the firmware: a look at once, then pauses of an eighth of the time
// waited so far, at least 0.1 ms and at most the longest interval the firmware's contract
// names. An answer that comes within a millisecond is seen a tenth of a millisecond or so after
// it came, a later one within an eighth of its time (and never more than the longest interval),
// and the wait still ends at its time-out.
#pragma once

#include <chrono>

#include "common/deadline.h"

namespace rudovad {

class PromptPoll {
  public:
    // timeout runs from now (a time-out above a day counts as a day); 0 allows one look.
    PromptPoll(std::chrono::milliseconds timeout, std::chrono::milliseconds longestInterval);

    // Call after a look that did not see what it waits for. Sleeps until the next look, which
    // is due at the deadline at the latest, and returns true; returns false without sleeping
    // once the deadline has passed, so the look just made was the last.
    bool sleepUntilNextLook();

  private:
    std::chrono::steady_clock::time_point start_;
    Deadline deadline_;
    std::chrono::steady_clock::duration longest_;
};

}  // namespace rudovad
