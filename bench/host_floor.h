// What a call costs at least: the outside work it must do, done bare. Judged against it, a
// call's own overhead shows as the ratio of the two.
//
// Warm information call: per GPU one mapping of its register block, opened, mapped, read once
// per register word the changing items come from, unmapped and closed; each driver file the
// call needs read once with plain read(2). First call and device summary: the programs the
// call ran, run one after the other with the library's own program runner.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/command_runner.h"

namespace rudovad::bench {

struct GpuAccesses {
    uint64_t registerBlock = 0;      // physical address of its register block
    std::vector<std::string> files;  // its own driver files: dynamic info, its VPUs' status
};

struct WarmCallAccesses {
    std::vector<GpuAccesses> gpus;
    std::vector<std::string> sharedFiles;  // read once per call for every GPU: status, core count
};

// The accesses of a warm information call on the GPUs this process's own discovery finds (the
// library's code, in process: the same order, device and VPU numbering as the library's).
WarmCallAccesses warmCallAccesses();

// Does them once; returns the bytes read, so that nothing can be left out.
uint64_t doWarmCallAccesses(const WarmCallAccesses& accesses);

// Runs each program once, in order; false when one could not be run to its end.
bool runPrograms(const std::vector<ProgramCall>& programs);

}  // namespace rudovad::bench
