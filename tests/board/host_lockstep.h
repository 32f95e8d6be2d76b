// Runs host code in lockstep with the simulated firmware: every physical memory mapping the
// host code makes first waits for one firmware pass. A real controller clears the console's
// byte-waiting bit in hardware when the host acknowledges; the simulated one must have done so
// before the host polls again, whatever the scheduler does.
//
// The host code's way out is replaced in process (common/outside_world.h): the replacement runs
// one firmware pass, then maps through the world it stands in front of. Only the calling thread's
// mappings are paced, so the firmware's own thread and any other run freely.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "common/outside_world.h"
#include "sim/firmware.h"
#include "tests/unit/memory_file_world.h"

namespace rudovad::testing {

class FirmwareInStep final : public ForwardingWorld {
  public:
    explicit FirmwareInStep(sim::Firmware& firmware) : firmware_(firmware) {}

    void* mapPhysical(uint64_t address, int32_t size, int& descriptor) override {
        if (std::this_thread::get_id() == hostThread_) {
            firmware_.serviceOnce();
            ++passes_;
        }
        return enclosing().mapPhysical(address, size, descriptor);
    }

    // The firmware passes run before the host thread's mappings.
    uint32_t passes() const { return passes_; }

  private:
    sim::Firmware& firmware_;
    const std::thread::id hostThread_ = std::this_thread::get_id();
    std::atomic<uint32_t> passes_{0};
};

// Runs host on the calling thread, each of its mappings after one firmware pass; returns the
// number of passes (0 when host mapped nothing).
template <typename HostCode>
uint32_t runInLockstep(sim::Firmware& firmware, HostCode host) {
    FirmwareInStep inStep(firmware);
    ScopedOutsideWorld paced(inStep);
    host();
    return inStep.passes();
}

}  // namespace rudovad::testing
