// A GPU whose register block cannot be mapped (its first region lies beyond the memory device)
// has no value for any item the registers feed: none of them reads as a 0 that was never read,
// and rudovad-exporter publishes no temperature for it, so an alert on a high temperature is
// not silenced by a 0. Its board information blocks, in its second region, still read.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "probe_run.h"
#include "sim/lspci.h"
#include "sim/machine.h"
#include "sim/sandbox.h"

#ifndef RUDOVAD_EXPORTER_PATH
#error "RUDOVAD_EXPORTER_PATH must name the built rudovad-exporter"
#endif
#ifndef RUDOVAD_LIBRARY_PATH
#error "RUDOVAD_LIBRARY_PATH must name the built librudovad.so"
#endif

namespace rudovad::test {
namespace {

using Json = nlohmann::ordered_json;

// Far above every region of the demo machine, so past the end of its memory file, and aligned
// to the region's 64 MiB.
constexpr const char* kRegionBeyondMemory =
    "\tRegion 0: Memory at 400000000 (64-bit, non-prefetchable) [size=64M]\n";

sim::MachineDesc withRegistersBeyondMemory() {
    sim::MachineDesc desc = sim::defaultMachineDesc();
    sim::GpuDesc& gpu = desc.gpus.at(0);
    std::string verbose = sim::lspciVerbose(gpu, 0);
    const size_t start = verbose.find("\tRegion 0:");
    verbose.replace(start, verbose.find('\n', start) + 1 - start, kRegionBeyondMemory);
    gpu.rawVerbose = verbose;
    return desc;
}

// The items the telemetry registers feed, alone or with a board information entry.
const char* const kStaticRegisterItems[] = {"GPU_DDR_NUM",          "GPU_DDR_SINGEL_SIZE",
                                            "GPU_MEMORY_SPEED",     "GPU_BUS_WIDTH",
                                            "GPU_MEMORY_BANDWIDTH", "GPU_FIRMWARE_VERSION"};
const char* const kDynamicRegisterItems[] = {"GPU_CURRENT_FREQUENCY", "GPU_CURRENT_MEM_FREQUENCY",
                                             "GPU_CURRENT_POWER",     "GPU_FAN_SPEED",
                                             "GPU_TEMPERATURE",       "GPU_VDDC"};
// Items of the board information blocks alone.
const char* const kBlockItems[] = {"GPU_SN", "GPU_PN", "GPU_VIDEO_STORAGE", "GPU_SUBSYSTEM_ID"};

struct Documents {
    Json info;
    Json summary;
};

Documents documentsOf(const sim::MachineDesc& desc) {
    sim::Machine machine(desc);
    const ProbeRun run = runProbe(machine, {"info:1048576", "device:1048576"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    if (run.steps.size() != 2) {
        ADD_FAILURE() << run.err;
        return {};
    }
    EXPECT_EQ(run.steps[0].at("result"), 0);
    EXPECT_EQ(run.steps[1].at("result"), 0);
    return {documentOf(run.steps[0]), documentOf(run.steps[1])};
}

TEST(UnmappableRegisters, EveryItemTheRegistersFeedIsEmpty) {
    const Documents plainDocuments = documentsOf(sim::defaultMachineDesc());
    const Documents documents = documentsOf(withRegistersBeyondMemory());
    const Json& plain = plainDocuments.info;
    const Json& info = documents.info;
    ASSERT_EQ(plain.size(), 2u);
    ASSERT_EQ(info.size(), 2u);
    ASSERT_EQ(documents.summary.size(), 2u);
    EXPECT_EQ(documents.summary[0]["firmware_version"], "");
    EXPECT_EQ(documents.summary[1], plainDocuments.summary[1]);
    for (const char* key : kStaticRegisterItems) {
        EXPECT_NE(plain[0]["static"][key], "") << key;
        EXPECT_EQ(info[0]["static"][key], "") << key;
    }
    for (const char* key : kDynamicRegisterItems) {
        EXPECT_NE(plain[0]["dynamic"][key], "") << key;
        EXPECT_EQ(info[0]["dynamic"][key], "") << key;
    }
    for (const char* key : kBlockItems) {
        EXPECT_EQ(info[0]["static"][key], plain[0]["static"][key]) << key;
    }
    // The other GPU is untouched.
    EXPECT_EQ(info[1]["static"], plain[1]["static"]);
    EXPECT_EQ(info[1]["dynamic"]["GPU_TEMPERATURE"], plain[1]["dynamic"]["GPU_TEMPERATURE"]);
}

// The GPUs that have a temperature series in a textfile, by the value of their bdf label.
std::vector<std::string> temperatureSeries(const std::string& text) {
    std::vector<std::string> gpus;
    std::istringstream lines(text);
    const std::string metric = "rudovad_gpu_temperature_celsius{";
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, metric.size(), metric) != 0) {
            continue;
        }
        const size_t bdf = line.find("bdf=\"");
        if (bdf != std::string::npos) {
            gpus.push_back(line.substr(bdf + 5, line.find('"', bdf + 5) - bdf - 5));
        }
    }
    return gpus;
}

TEST(UnmappableRegisters, TheExportersTextfileHasNoTemperatureForThatGpu) {
    const sim::MachineDesc desc = withRegistersBeyondMemory();
    sim::Machine machine(desc);
    const std::string textfile = machine.root() + "/rudovad.prom";
    sim::SandboxOptions options;
    options.timeoutSeconds = 60;
    const sim::RunResult result = sim::runInMachine(
        machine,
        {RUDOVAD_EXPORTER_PATH, "--lib", RUDOVAD_LIBRARY_PATH, "--textfile", textfile, "--once"},
        options);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::ifstream file(textfile);
    std::stringstream text;
    text << file.rdbuf();
    ASSERT_NE(text.str().find("rudovad_up 1"), std::string::npos) << text.str();
    EXPECT_EQ(temperatureSeries(text.str()), std::vector<std::string>{desc.gpus[1].bdf})
        << text.str();
}

}  // namespace
}  // namespace rudovad::test
