// The steps board commands share: naming a region for a person, showing a step's progress while
// the firmware works, and reading a whole region.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "board_target.h"
#include "options.h"
#include "output.h"

namespace rudovad::flashtool {

std::string hexNumber(uint32_t value);

// "option-rom (region 3, 0x80000 bytes at flash offset 0x80000)"
std::string regionPlace(BoardRegion region);

// The region of --region, which the command needs; nothing and the usage exit code without it.
Outcome<BoardRegion> regionOption(const CommandLine& line);

// "[2/3] " before what, when an operation has several steps.
std::string stepLabel(int step, int steps, const std::string& what);

// "done", or "failed, code N".
std::string outcomeOf(LibraryCode code);
template <typename Family, IfResultFamily<Family> = 0>
std::string outcomeOf(Family result) {
    return outcomeOf(codeOf(result));
}

// Reads and erases tell nothing until they complete: while one runs, a thread counts the
// seconds waited on the display. It is woken the moment the operation ends (also by an
// exception), so it adds no wait of its own to the operation's.
class WaitTicker {
  public:
    explicit WaitTicker(ProgressDisplay& display)
        : display_(display), thread_([this] { count(); }) {}
    ~WaitTicker() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        ended_.notify_one();
        thread_.join();
    }
    WaitTicker(const WaitTicker&) = delete;
    WaitTicker& operator=(const WaitTicker&) = delete;

  private:
    void count() {
        std::unique_lock<std::mutex> lock(mutex_);
        uint32_t seconds = 0;
        auto next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!ended_.wait_until(lock, next, [this] { return done_; })) {
            display_.waiting(++seconds);
            next += std::chrono::seconds(1);
        }
    }

    ProgressDisplay& display_;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread thread_;  // last: started once the members it uses exist
};

template <typename Operation>
auto whileWaiting(ProgressDisplay& display, Operation operation) {
    WaitTicker ticker(display);
    return operation();
}

// The whole region as the flash holds it, with a progress display under label; buffer ends up
// the region's size on success.
BoardResult readWholeRegion(BoardRegion region, std::vector<uint8_t>& buffer,
                            const BoardTarget& target, const std::string& label);

}  // namespace rudovad::flashtool
