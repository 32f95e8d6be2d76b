// A simulated machine: the outside world the library expects, built in a private directory.
//
// Layout of the machine directory (the sandbox puts these at the library's fixed paths):
//   bin/            stand-ins placed first on PATH: lspci, dpkg, rpm, dpkg-parsechangelog
//   sys/            bound at /sys: driver files (sysdbg.N, module parameters, PCI enable
//                   flags) and sys/kernel/debug (status files, vpuN/vpu_status)
//   mem             sparse file bound at /dev/mem: each GPU's two PCI memory regions at their
//                   physical bases (offset in the file = physical address)
//   data/           what the stand-ins answer from
//   log/commands.log  one line per stand-in invocation: its name and arguments
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/board_desc.h"
#include "sim/driver_desc.h"
#include "sim/pci_desc.h"

namespace rudovad::sim {

struct GpuDesc {
    std::string bdf;              // DDDD:BB:DD.F
    std::string deviceId;         // "a300", "a310", "a200" or "a210"
    std::string classCode = "0300";
    std::string revision = "01";
    uint64_t region0Base = 0;     // register block and doorbell
    uint64_t region0Size = 64ull << 20;
    uint64_t region1Base = 0;     // windows: mailbox, log ring, board information blocks
    uint64_t region1Size = 32ull << 20;
    PcieLink link;
    BoardDesc board;
};

struct MachineDesc {
    std::vector<GpuDesc> gpus;              // in lspci order
    std::vector<PciFunction> otherFunctions;  // listed after the GPU functions of their bus
    DriverDesc driver;
    PackageDesc packages;
    bool hasLspci = true;                   // false: the lspci stand-in is absent
};

// The embedded default: two GPUs of different models with realistic contents.
MachineDesc defaultMachineDesc();

class Machine {
public:
    // Builds the machine in a new directory under $TMPDIR (or /tmp).
    explicit Machine(const MachineDesc& desc);
    // Removes the machine directory.
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    const MachineDesc& desc() const { return desc_; }
    const std::string& root() const { return root_; }
    std::string memPath() const { return root_ + "/mem"; }
    std::string binDir() const { return root_ + "/bin"; }
    std::string sysDir() const { return root_ + "/sys"; }
    std::string commandLogPath() const { return root_ + "/log/commands.log"; }

    // Lines of the command log so far, and how many start with the given stand-in name.
    std::vector<std::string> commandLog() const;
    size_t countCommands(const std::string& name) const;

private:
    MachineDesc desc_;
    std::string root_;
};

}  // namespace rudovad::sim
