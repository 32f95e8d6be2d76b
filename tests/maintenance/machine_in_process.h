// A simulated machine served to the library's own code in this process: the physical memory
// layer reads the machine's memory file, discovery finds the machine's GPUs through its lspci
// stand-in (first on PATH), and the boards' firmware runs in a thread of this process, so a
// test can look at what the firmware saw. The registry is emptied before and after, so each
// machine is discovered anew.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "board/physical_memory.h"
#include "common/outside_world.h"
#include "registry/device_registry.h"
#include "sim/firmware.h"
#include "sim/machine.h"

namespace rudovad::testing {

// The real world, but with the boards' lock files in a folder of one machine: tests running at
// once in other processes use the same PCI addresses and must not find each other's locks.
class MachineLockWorld final : public OutsideWorld {
  public:
    explicit MachineLockWorld(std::string lockFolder) : lockFolder_(std::move(lockFolder)) {}
    ProgramRun runProgram(const ProgramCall& call) override {
        return realOutsideWorld().runProgram(call);
    }
    bool readDriverFile(const std::string& path, std::string& text) override {
        return realOutsideWorld().readDriverFile(path, text);
    }
    bool writeDriverFile(const std::string& path, const std::string& text) override {
        return realOutsideWorld().writeDriverFile(path, text);
    }
    void* mapPhysical(uint64_t address, int32_t size, int& descriptor) override {
        return realOutsideWorld().mapPhysical(address, size, descriptor);
    }
    void unmapPhysical(void* pointer, int32_t size, int descriptor) override {
        realOutsideWorld().unmapPhysical(pointer, size, descriptor);
    }
    std::string boardLockFolder() override { return lockFolder_; }

  private:
    std::string lockFolder_;
};

class MachineInProcess {
  public:
    explicit MachineInProcess(const sim::MachineDesc& desc, bool runFirmware = true)
        : machine(desc), lockWorld(machine.root() + "/board-locks"), lockScope_(lockWorld) {
        const char* path = std::getenv("PATH");
        savedPath_ = path != nullptr ? path : "/usr/bin:/bin";
        setenv("PATH", (machine.binDir() + ":" + savedPath_).c_str(), 1);
        setPhysicalMemoryPath(machine.memPath().c_str());
        forgetDevices();
        if (runFirmware) {
            firmware = std::make_unique<sim::Firmware>(machine);
        }
    }
    ~MachineInProcess() {
        firmware.reset();
        forgetDevices();
        resetPhysicalMemoryPath();
        setenv("PATH", savedPath_.c_str(), 1);
    }
    MachineInProcess(const MachineInProcess&) = delete;
    MachineInProcess& operator=(const MachineInProcess&) = delete;

    // The device as discovery recorded it; null when there is none with this BDF. It stays
    // kept until the registry forgets its devices; a test reaches it from one thread only.
    static RegisteredDevice* device(const std::string& bdf) {
        RegisteredDevice* found = nullptr;
        withDevice(bdf.c_str(), [&](RegisteredDevice& device) { found = &device; });
        return found;
    }

    sim::Machine machine;
    MachineLockWorld lockWorld;
    std::unique_ptr<sim::Firmware> firmware;

  private:
    ScopedOutsideWorld lockScope_;
    std::string savedPath_;
};

}  // namespace rudovad::testing
