// Records what the machine it runs on shows the library, strictly reading: the programs the
// library runs (with the library's own runner, so PATH, environment and caps are the same),
// the driver's files, and per GPU the register words and both information block windows the
// library reads. It posts no mailbox request, rings no doorbell and writes nothing to a
// device or driver file.
#pragma once

#include <string>
#include <vector>

#include "sim/capture/capture_file.h"

namespace rudovad::sim {

struct Recording {
    MachineDesc machine;
    MemAccess memAccess = MemAccess::Absent;
    std::vector<std::string> warnings;  // what could not be recorded, for the person
};

// memPath is the physical memory device ("/dev/mem").
Recording recordMachine(const std::string& memPath = "/dev/mem");

}  // namespace rudovad::sim
