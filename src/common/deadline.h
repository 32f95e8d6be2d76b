// A point on the monotonic clock by which a wait must end, and the poll(2) timeout left to it.
#pragma once

#include <chrono>
#include <climits>

namespace rudovad {

using Deadline = std::chrono::steady_clock::time_point;

// A negative timeout is already past; one above a day is taken as a day, so the clock
// arithmetic cannot overflow.
inline Deadline deadlineAfter(std::chrono::milliseconds timeout) {
    constexpr std::chrono::milliseconds kLongest = std::chrono::hours(24);
    const std::chrono::milliseconds bounded = timeout < std::chrono::milliseconds::zero()
                                                  ? std::chrono::milliseconds::zero()
                                                  : (timeout > kLongest ? kLongest : timeout);
    return std::chrono::steady_clock::now() + bounded;
}

inline bool deadlinePassed(Deadline deadline) {
    return std::chrono::steady_clock::now() >= deadline;
}

// Milliseconds to the deadline rounded up (a wait never ends early), 0 once it has passed.
inline int millisecondsUntil(Deadline deadline) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
        return 0;
    }
    const auto rounded = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return rounded > INT_MAX ? INT_MAX : static_cast<int>(rounded);
}

}  // namespace rudovad
