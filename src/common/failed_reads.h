// A count, per thread, of reads of the outside that did not happen: a program that could not be
// started or was stopped at its time limit, a driver file that could not be opened for a
// passing reason (no descriptor or memory left), a physical mapping that did not map, a board
// information block that is not loaded. Whoever builds something to keep compares the count
// before and after: what came from a read that did not happen is neither shown as a value nor
// kept, and is read again on the next call.
#pragma once

#include <cstdint>

namespace rudovad {

void noteFailedRead();
uint64_t failedReadCount();

// Watches the count from its construction on.
class FailedReadWatch {
  public:
    FailedReadWatch() : start_(failedReadCount()) {}
    // True when a read failed on this thread since construction.
    bool seen() const { return failedReadCount() != start_; }

  private:
    uint64_t start_;
};

}  // namespace rudovad
