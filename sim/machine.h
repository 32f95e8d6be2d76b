// A simulated machine: the outside world the library expects, built in a private directory.
//
// Layout of the machine directory (the sandbox puts these at the library's fixed paths):
//   bin/            stand-ins placed first on PATH: lspci, dpkg, rpm, dpkg-parsechangelog; a
//                   stand-in that the description leaves out answers "not found" (127), so
//                   the real machine's tool is never reached
//   sys/            bound at /sys: driver files (sysdbg.N, module parameters, PCI enable
//                   flags) and sys/kernel/debug (status files, vpuN/vpu_status)
//   mem             sparse file bound at /dev/mem: each GPU's two PCI memory regions at their
//                   physical bases (offset in the file = physical address)
//   data/           what the stand-ins answer from (data/lspci/listing, data/lspci/verbose.N)
//   log/commands.log  one line per stand-in invocation: its name and arguments, joined by
//                   single spaces; a left-out stand-in writes "NAME(missing) ARGS"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/board_desc.h"
#include "sim/driver_desc.h"
#include "sim/pci_desc.h"

namespace rudovad::sim {

struct GpuDesc {
    std::string bdf;       // DDDD:BB:DD.F, lower-case hexadecimal
    std::string deviceId;  // "a300", "a310", "a200" or "a210"
    std::string classCode = "0300";
    std::string revision = "01";
    uint64_t region0Base = 0;  // register block and doorbell
    uint64_t region0Size = 64ull << 20;
    uint64_t region1Base = 0;  // windows: mailbox, log ring, board information blocks
    uint64_t region1Size = 32ull << 20;
    PcieLink link;
    // When set, lspci -vv -s (and -vv -d, as the GPU's block) prints this text verbatim for the
    // GPU instead of its generated listing (for Region and link lines that no real lspci prints).
    std::optional<std::string> rawVerbose;
    BoardDesc board;
};

struct MachineDesc {
    std::vector<GpuDesc> gpus;                // the GPUs; lspci lists them with the others
    std::vector<PciFunction> otherFunctions;  // in ascending BDF order, as real lspci does
    // When set, lspci -Dn prints this text verbatim instead of the generated listing.
    std::optional<std::string> rawListing;
    DriverDesc driver;
    PackageDesc packages;
    bool hasLspci = true;  // false: the lspci stand-in is absent
};

// The embedded default: two GPUs of different models with realistic contents.
MachineDesc defaultMachineDesc();

// Gives the GPUs of desc the demo's realistic boards, driver files and driver package.
void giveDefaultContents(MachineDesc& desc);

// A description that the machine cannot be built from: an empty or duplicate BDF, a region of
// size 0, regions that overlap. Returns the reason, or "" when the description is sound.
std::string checkMachineDesc(const MachineDesc& desc);

class Machine {
  public:
    // Builds the machine in a new directory under $TMPDIR (or /tmp). Throws
    // std::invalid_argument for a description that checkMachineDesc refuses, and
    // std::runtime_error when the directory cannot be built.
    explicit Machine(const MachineDesc& desc);
    // Removes the machine directory, unless keepDirectory() was called.
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    const MachineDesc& desc() const { return desc_; }
    const std::string& root() const { return root_; }
    std::string memPath() const { return root_ + "/mem"; }
    std::string binDir() const { return root_ + "/bin"; }
    std::string sysDir() const { return root_ + "/sys"; }
    std::string dataDir() const { return root_ + "/data"; }
    std::string commandLogPath() const { return root_ + "/log/commands.log"; }
    // One line per stand-in run: the process ID of the process that started it, the stand-in's
    // name, and the ID of that process's own parent and that process's name.
    std::string parentLogPath() const { return root_ + "/log/parents.log"; }

    // Lines of the command log so far, and how many name the given stand-in (first word).
    std::vector<std::string> commandLog() const;
    size_t countCommands(const std::string& name) const;

    // Leaves the directory in place when the machine is destroyed (for a person to look at).
    void keepDirectory() { keep_ = true; }

  private:
    MachineDesc desc_;
    std::string root_;
    bool keep_ = false;
};

}  // namespace rudovad::sim
