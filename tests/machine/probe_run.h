// Runs machine_probe with the real librudovad.so inside a simulated machine and reads back
// what each step printed.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/machine.h"
#include "sim/sandbox.h"

namespace rudovad::test {

struct ProbeRun {
    int exitCode = -1;
    std::string err;
    std::vector<nlohmann::ordered_json> steps;  // one per step, in order
    std::vector<std::string> log;               // the machine's command log afterwards

    // The lines of the log between "# from" (or the start, when from is empty) and "# to"
    // (or the end) that are the command or start with it and a space: "lspci" counts every
    // lspci invocation, "lspci -vv -s 0000:03:00.0" those with exactly these arguments.
    size_t countBetween(const std::string& command, const std::string& from = "",
                        const std::string& to = "") const;
};

ProbeRun runProbe(const sim::Machine& machine, const std::vector<std::string>& steps,
                  const sim::SandboxOptions& options = {});

// A step's "text" read as a JSON document, with the members in the order they stand.
nlohmann::ordered_json documentOf(const nlohmann::ordered_json& step);

// A machine with the given GPUs (BDF, device ID), each with its own regions, and no other
// PCI function.
// The driver files without their "DriverReleaseTime" lines: the driver's release time then
// comes from the package's changelog.
void withoutDriverReleaseTime(sim::MachineDesc& desc);

sim::MachineDesc machineWithGpus(const std::vector<std::pair<std::string, std::string>>& gpus);

}  // namespace rudovad::test
