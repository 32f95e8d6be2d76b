// rudovad-bench-machine: writes the description of a simulated machine with N GPUs (models in
// turn, each with its own regions and the demo's contents) for rudovad-sim --machine, so the
// benchmarks can see how each call grows with the number of GPUs.
//
//   rudovad-bench-machine N > machine.json
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "sim/machine.h"
#include "sim/machine_json.h"

namespace {

constexpr int kMostGpus = 64;

rudovad::sim::MachineDesc machineWithGpus(int count) {
    static const char* const kModels[] = {"a300", "a210", "a310", "a200"};
    rudovad::sim::MachineDesc desc;
    uint64_t base = 0xc0000000;
    for (int i = 0; i < count; ++i) {
        rudovad::sim::GpuDesc gpu;
        char bdf[16];
        std::snprintf(bdf, sizeof bdf, "0000:%02x:00.0", 0x10 + i);
        gpu.bdf = bdf;
        gpu.deviceId = kModels[i % 4];
        gpu.region0Base = base;
        gpu.region1Base = base + gpu.region0Size;
        // Each region at a multiple of its size, as PCI places memory regions: the 32 MiB
        // region after the 64 MiB one, and the next GPU's at the next multiple of 64 MiB.
        base += 2 * gpu.region0Size;
        desc.gpus.push_back(gpu);
    }
    return desc;
}

}  // namespace

int main(int argc, char** argv) {
    int count = argc == 2 ? std::atoi(argv[1]) : 0;
    if (count < 1 || count > kMostGpus) {
        std::cerr << "usage: rudovad-bench-machine N (1 to " << kMostGpus << " GPUs)\n";
        return 2;
    }
    std::cout << rudovad::sim::machineToJson(machineWithGpus(count)).dump(2) << "\n";
    return 0;
}
