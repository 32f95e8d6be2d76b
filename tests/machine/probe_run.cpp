/*
 * Runs the probe inside a simulated machine and turns its printed lines and the machine's command
 * log into a result that tests can query. Marks that the steps write into that log delimit the
 * stretches in which commands are counted. Other helpers build or alter the machine's description
 * before a run, or parse the document held in a step's text.
 */
#include "probe_run.h"

#include <sstream>

namespace rudovad::test {

size_t ProbeRun::countBetween(const std::string& command, const std::string& from,
                              const std::string& to) const {
    bool inside = from.empty();
    size_t count = 0;
    for (const std::string& line : log) {
        // This test comes before the one for the end mark, so equal names for both count through
        // to the end of the log.
        if (!from.empty() && line == "# " + from) {
            inside = true;
            continue;
        }
        // An end mark met before the start mark also stops the scan, giving 0.
        if (!to.empty() && line == "# " + to) {
            break;
        }
        // The added space keeps "ls" from matching "lsof" while "ls -l" still counts.
        if (inside && (line == command || line.rfind(command + " ", 0) == 0)) {
            ++count;
        }
    }
    return count;
}

ProbeRun runProbe(const sim::Machine& machine, const std::vector<std::string>& steps,
                  const sim::SandboxOptions& options) {
    std::vector<std::string> argv = {RUDOVAD_PROBE_PATH, RUDOVAD_LIBRARY_PATH};
    argv.insert(argv.end(), steps.begin(), steps.end());
    sim::RunResult result = sim::runInMachine(machine, argv, options);
    ProbeRun run;
    run.exitCode = result.exitCode;
    run.err = result.err;
    std::istringstream lines(result.out);
    std::string line;
    while (std::getline(lines, line)) {
        // Parsing throws on a line that is not JSON, so an sh step must redirect whatever its
        // command prints.
        run.steps.push_back(nlohmann::ordered_json::parse(line));
    }
    run.log = machine.commandLog();
    return run;
}

nlohmann::ordered_json documentOf(const nlohmann::ordered_json& step) {
    return nlohmann::ordered_json::parse(step.at("text").get<std::string>());
}

sim::MachineDesc machineWithGpus(const std::vector<std::pair<std::string, std::string>>& gpus) {
    sim::MachineDesc desc;
    uint64_t base = 0xc0000000;
    for (const auto& [bdf, deviceId] : gpus) {
        sim::GpuDesc gpu;
        gpu.bdf = bdf;
        gpu.deviceId = deviceId;
        gpu.region0Base = base;
        // With 64 MiB, the first GPU gets 0xc0000000 and 0xc4000000, the second starts at
        // 0xc8000000.
        gpu.region1Base = base + gpu.region0Size;
        // Each region at a multiple of its size, as PCI places memory regions: the 32 MiB
        // region after the 64 MiB one, and the next GPU's at the next multiple of 64 MiB.
        base += 2 * gpu.region0Size;
        desc.gpus.push_back(gpu);
    }
    return desc;
}

void withoutDriverReleaseTime(sim::MachineDesc& desc) {
    const std::string key = "DriverReleaseTime";
    for (auto& [instance, text] : desc.driver.dynamicInfo) {
        std::istringstream lines(text);
        std::string kept;
        for (std::string line; std::getline(lines, line);) {
            // Only the start of the line is compared, so longer keys beginning with this one go
            // too.
            if (line.compare(0, key.size(), key) != 0) {
                kept += line + "\n";
            }
        }
        text = kept;
    }
}

}  // namespace rudovad::test
