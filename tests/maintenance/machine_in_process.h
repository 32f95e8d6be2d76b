// A simulated machine served to the library's own code in this process: physical memory is
// the machine's memory file, discovery finds the machine's GPUs through its lspci
// stand-in (first on PATH), and the boards' firmware runs in a thread of this process, so a
// test can look at what the firmware saw. The registry is emptied before and after, so each
// machine is discovered anew.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "common/outside_world.h"
#include "registry/device_registry.h"
#include "sim/firmware.h"
#include "sim/machine.h"
#include "tests/unit/memory_file_world.h"

namespace rudovad::testing {

// The machine's memory file in place of /dev/mem, and the boards' lock files in a folder of
// one machine: tests running at once in other processes use the same PCI addresses and must
// not find each other's locks.
class MachineWorld final : public ForwardingWorld {
  public:
    MachineWorld(std::string memoryFile, std::string lockFolder)
        : memoryFile_(std::move(memoryFile)), lockFolder_(std::move(lockFolder)) {}

    // Maps from path from the next mapping on: the memory file, or one that is missing.
    void pointAt(std::string path) { memoryFile_ = std::move(path); }

    void* mapPhysical(uint64_t address, int32_t size, int& descriptor) override {
        return mapRealPhysicalMemory(memoryFile_.c_str(), address, size, descriptor);
    }
    void unmapPhysical(void* pointer, int32_t size, int descriptor) override {
        realOutsideWorld().unmapPhysical(pointer, size, descriptor);
    }
    std::string boardLockFolder() override { return lockFolder_; }

  private:
    std::string memoryFile_;
    std::string lockFolder_;
};

class MachineInProcess {
  public:
    explicit MachineInProcess(const sim::MachineDesc& desc, bool runFirmware = true)
        : machine(desc),
          world(machine.memPath(), machine.root() + "/board-locks"),
          worldScope_(world) {
        const char* path = std::getenv("PATH");
        savedPath_ = path != nullptr ? path : "/usr/bin:/bin";
        setenv("PATH", (machine.binDir() + ":" + savedPath_).c_str(), 1);
        forgetDevices();
        if (runFirmware) {
            firmware = std::make_unique<sim::Firmware>(machine);
        }
    }
    ~MachineInProcess() {
        firmware.reset();
        forgetDevices();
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
    MachineWorld world;
    std::unique_ptr<sim::Firmware> firmware;

  private:
    ScopedOutsideWorld worldScope_;
    std::string savedPath_;
};

}  // namespace rudovad::testing
