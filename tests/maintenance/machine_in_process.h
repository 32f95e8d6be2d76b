// A simulated machine served to the library's own code in this process: the physical memory
// layer reads the machine's memory file, discovery finds the machine's GPUs through its lspci
// stand-in (first on PATH), and the boards' firmware runs in a thread of this process, so a
// test can look at what the firmware saw. The registry is emptied before and after, so each
// machine is discovered anew.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "api/registry.h"
#include "board/physical_memory.h"
#include "sim/firmware.h"
#include "sim/machine.h"

namespace rudovad::testing {

class MachineInProcess {
  public:
    explicit MachineInProcess(const sim::MachineDesc& desc, bool runFirmware = true)
        : machine(desc) {
        const char* path = std::getenv("PATH");
        savedPath_ = path != nullptr ? path : "/usr/bin:/bin";
        setenv("PATH", (machine.binDir() + ":" + savedPath_).c_str(), 1);
        setPhysicalMemoryPath(machine.memPath().c_str());
        IGDevice::getInstance()->clearDevices();
        if (runFirmware) {
            firmware = std::make_unique<sim::Firmware>(machine);
        }
    }
    ~MachineInProcess() {
        firmware.reset();
        IGDevice::getInstance()->clearDevices();
        resetPhysicalMemoryPath();
        setenv("PATH", savedPath_.c_str(), 1);
    }
    MachineInProcess(const MachineInProcess&) = delete;
    MachineInProcess& operator=(const MachineInProcess&) = delete;

    // The device as discovery recorded it; null when there is none with this BDF.
    static DeviceInfo* device(const std::string& bdf) {
        return IGDevice::getInstance()->findDevice(bdf.c_str());
    }

    sim::Machine machine;
    std::unique_ptr<sim::Firmware> firmware;

  private:
    std::string savedPath_;
};

}  // namespace rudovad::testing
