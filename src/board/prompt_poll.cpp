#include "board/prompt_poll.h"

#include <algorithm>
#include <thread>

namespace rudovad {

namespace {

// A look costs a few microseconds; a tenth of a millisecond between looks sees an answer that
// comes within a millisecond about as soon as a spin would, at a few percent of a processor.
constexpr std::chrono::steady_clock::duration kShortestPause = std::chrono::microseconds(100);
constexpr int kPauseFractionOfWait = 8;

}  // namespace

PromptPoll::PromptPoll(std::chrono::milliseconds timeout, std::chrono::milliseconds longestInterval)
    : start_(std::chrono::steady_clock::now()),
      deadline_(deadlineAfter(timeout)),
      longest_(std::max<std::chrono::steady_clock::duration>(longestInterval, kShortestPause)) {}

bool PromptPoll::sleepUntilNextLook() {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline_) {
        return false;
    }
    const auto pause = std::clamp<std::chrono::steady_clock::duration>(
        (now - start_) / kPauseFractionOfWait, kShortestPause, longest_);
    // sleep_for resumes after a signal, so a host's timer cannot cut a wait short.
    std::this_thread::sleep_for(std::min(pause, deadline_ - now));
    return true;
}

}  // namespace rudovad
