// The board one step of a command works on, in the form the library's operations take.
#pragma once

#include <cstdint>
#include <string>

namespace rudovad::flashtool {

constexpr uint32_t kDefaultRetries = 60;

struct BoardTarget {
    std::string bdf;                     // the library's form, DDDD:BB:DD.F
    uint32_t retries = kDefaultRetries;  // seconds each firmware wait may take
};

}  // namespace rudovad::flashtool
