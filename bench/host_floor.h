// What a call costs at least: the outside work it must do, done bare. Judged against it, a
// call's own overhead shows as the ratio of the two.
//
// Warm information call: what a host written for this machine alone must do, with plain system
// calls and no allocation: per GPU open /dev/mem, map its register block, read the four register
// words the changing items come from, unmap, close; each distinct driver file the call needs
// opened, read to its end with read(2) and closed, once however many GPUs name it. Nothing is
// checked with fstat: the files and the register blocks are known to be what they are. First
// call and device summary: the programs the call ran, run one after the other with the
// library's own program runner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/command_runner.h"

namespace rudovad::bench {

// One GPU's register block as mmap takes it: the page it starts in and the span to the last
// changing word.
struct RegisterMapping {
    uint64_t registerBlock = 0;  // physical address of the register block
    uint64_t pageBase = 0;
    size_t length = 0;
    size_t blockOffset = 0;  // of the register block within the mapping
};

struct WarmCallAccesses {
    std::vector<RegisterMapping> registerBlocks;  // one per GPU, in the library's order
    // Each distinct driver file once: the GPUs' dynamic info and VPU status files (GPUs of
    // models with different VPU counts can share VPU numbers), the status file, the core count.
    std::vector<std::string> files;
};

// The accesses of a warm information call on the GPUs this process's own discovery finds (the
// library's code, in process, untimed: the same order, device and VPU numbering as the
// library's).
WarmCallAccesses warmCallAccesses();

// What a warm information call in this process reads and maps that the accesses leave out, and
// what they do that the call does not, one line each; empty when the two agree. The call is
// the library's code in process, its outside recorded on the way to the real one.
std::vector<std::string> differencesFromTheCall(const WarmCallAccesses& accesses);

// Does them once. False when a register block could not be mapped; bytes gets the bytes read
// and the register words summed, so that nothing can be left out. A driver file that cannot be
// opened counts as done: the call must try it all the same.
bool doWarmCallAccesses(const WarmCallAccesses& accesses, uint64_t& bytes);

// Runs each program once, in order; false when one could not be run to its end.
bool runPrograms(const std::vector<ProgramCall>& programs);

// The same done bare, as a host would run them itself: posix_spawnp with standard input and
// error on /dev/null, the output read from a pipe to its end, waitpid; no waiter, no time limit.
bool runProgramsBare(const std::vector<ProgramCall>& programs);

}  // namespace rudovad::bench
