// The steps board commands share: naming a region for a person, showing a step's progress while
// the firmware works, and reading a whole region.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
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
std::string regionPlace(uint32_t region);

// The region of --region, which the command needs; nothing, with the usage exit code in code.
std::optional<uint32_t> regionOption(const CommandLine& line, int& code);

// "[2/3] " before what, when an operation has several steps.
std::string stepLabel(int step, int steps, const std::string& what);

// "done", or "failed, code N".
std::string outcomeOf(int32_t result);

// Reads and erases tell nothing until they complete: the display counts the seconds waited
// while operation runs.
template <typename Operation>
int32_t whileWaiting(ProgressDisplay& display, Operation operation) {
    std::atomic<bool> done{false};
    std::thread ticker([&] {
        uint32_t seconds = 0;
        while (!done) {
            for (int i = 0; i < 10 && !done; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (!done) {
                display.waiting(++seconds);
            }
        }
    });
    int32_t result = operation();
    done = true;
    ticker.join();
    return result;
}

// The whole region as the flash holds it, with a progress display under label; buffer ends up
// the region's size on success.
int32_t readWholeRegion(uint32_t region, std::vector<uint8_t>& buffer, const BoardTarget& target,
                        const std::string& label);

}  // namespace rudovad::flashtool
