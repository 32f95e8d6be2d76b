// Helpers of the host machine tests: machines with driver files, one document request, and the
// internal host probe.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "probe_run.h"
#include "sim/driver_files.h"
#include "sim/machine.h"
#include "sim/sandbox.h"

namespace rudovad::test {

using Json = nlohmann::ordered_json;

constexpr const char* kLargeBuffer = "info:1048576";
constexpr const char* kLargeSummaryBuffer = "device:1048576";

// The BDF of the n-th GPU of machineOfModels, n from 0.
inline std::string gpuAddress(size_t n) {
    char bdf[32];
    std::snprintf(bdf, sizeof bdf, "0000:%02zx:00.0", n + 1);
    return bdf;
}

// GPUs at gpuAddress(0), gpuAddress(1), ... with these device IDs, in lspci order; no driver
// files and no package manager.
inline sim::MachineDesc machineOfModels(const std::vector<std::string>& deviceIds) {
    std::vector<std::pair<std::string, std::string>> gpus;
    for (size_t i = 0; i < deviceIds.size(); ++i) {
        gpus.push_back({gpuAddress(i), deviceIds[i]});
    }
    return machineWithGpus(gpus);
}

// The documents of every successful info or device step of one probe run, in step order.
inline std::vector<Json> documentsOf(const sim::Machine& machine,
                                     const std::vector<std::string>& steps,
                                     ProbeRun* run = nullptr) {
    ProbeRun local = runProbe(machine, steps);
    EXPECT_EQ(local.exitCode, 0) << local.err;
    std::vector<Json> documents;
    for (const Json& step : local.steps) {
        if (step.contains("result")) {
            EXPECT_EQ(step.at("result"), 0) << step.dump();
            if (step.at("result") == 0) {
                documents.push_back(documentOf(step));
            }
        }
    }
    if (run != nullptr) {
        *run = std::move(local);
    }
    return documents;
}

// The information document of one idev_get_info call.
inline Json infoDocument(const sim::MachineDesc& desc) {
    sim::Machine machine(desc);
    std::vector<Json> documents = documentsOf(machine, {kLargeBuffer});
    return documents.empty() ? Json::array() : documents.front();
}

inline std::string staticItem(const Json& info, size_t device, const std::string& key) {
    return info.at(device).at("static").at(key).get<std::string>();
}

inline std::string dynamicItem(const Json& info, size_t device, const std::string& key) {
    return info.at(device).at("dynamic").at(key).get<std::string>();
}

// Runs host_probe (the library's internal host code) with steps inside the machine.
inline std::vector<Json> runHostProbe(const sim::Machine& machine,
                                      const std::vector<std::string>& steps) {
    std::vector<std::string> argv = {RUDOVAD_HOST_PROBE_PATH};
    argv.insert(argv.end(), steps.begin(), steps.end());
    sim::RunResult result = sim::runInMachine(machine, argv);
    EXPECT_EQ(result.exitCode, 0) << result.err << result.out;
    std::vector<Json> out;
    std::istringstream lines(result.out);
    std::string line;
    while (std::getline(lines, line)) {
        out.push_back(Json::parse(line));
    }
    EXPECT_EQ(out.size(), steps.size()) << result.out;
    return out;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace rudovad::test
