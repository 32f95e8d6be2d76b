// Heap allocations made in this process through the global operator new, the loaded library's
// included: the benchmark program replaces the global operator new and delete (every form) with
// versions that count before they hand the work to malloc and free. A shared library loaded
// later binds to them too, since the program's own definitions come first in symbol lookup.
#pragma once

#include <cstdint>

namespace rudovad::bench {

struct AllocationCount {
    uint64_t allocations = 0;
    uint64_t bytes = 0;
};

// All allocations so far, on every thread.
AllocationCount allocationsSoFar();

AllocationCount operator-(const AllocationCount& later, const AllocationCount& earlier);
AllocationCount& operator+=(AllocationCount& total, const AllocationCount& more);

}  // namespace rudovad::bench
