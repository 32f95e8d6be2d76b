// Both documents, byte for byte, on a set of simulated machines, against files recorded from
// the library as it stood before the item code was reorganised. A change that is meant to keep
// the output (a refactoring, a speed-up) must keep every file here; a change of output must
// record the files again, and the difference then shows in review.
//
// Recording: RUDOVAD_RECORD_GOLDEN=1 ctest -R DocumentGolden (or the test binary with
// --gtest_filter='DocumentGolden*') writes the files into tests/machine/golden/ and skips the
// comparison.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "probe_run.h"
#include "sim/machine.h"
#include "sim/sandbox.h"

namespace rudovad::test {
namespace {

using Json = nlohmann::ordered_json;
using sim::MachineDesc;
using sim::MemAccess;

// Large enough for forty GPUs' documents.
const std::vector<std::string> kSteps = {"info:4194304", "info:4194304", "device:4194304",
                                         "info:4194304"};

struct MachineRow {
    const char* name;  // also the golden files' stem
    std::function<MachineDesc()> describe;
    MemAccess mem = MemAccess::ReadWrite;
};

MachineDesc withEveryModel() {
    MachineDesc desc = machineWithGpus({{"0000:03:00.0", "a300"},
                                        {"0000:04:00.0", "a310"},
                                        {"0000:83:00.0", "a200"},
                                        {"0000:84:00.0", "a210"}});
    sim::giveDefaultContents(desc);
    return desc;
}

// Forty GPUs of all four models, each with its audio function beside it.
MachineDesc withFortyGpus() {
    const std::vector<std::string> models = {"a300", "a310", "a200", "a210"};
    std::vector<std::pair<std::string, std::string>> gpus;
    for (size_t i = 0; i < 40; ++i) {
        char bdf[16];
        std::snprintf(bdf, sizeof bdf, "0000:%02zx:00.0", i + 1);
        gpus.push_back({bdf, models[i % models.size()]});
    }
    MachineDesc desc = machineWithGpus(gpus);
    sim::giveDefaultContents(desc);
    for (const auto& [bdf, model] : gpus) {
        desc.otherFunctions.push_back(
            {bdf.substr(0, 11) + "1", "0403", "7e3a", model.substr(0, 3) + "1", "01", ""});
    }
    return desc;
}

// The default machine changed by one edit.
std::function<MachineDesc()> defaultWith(std::function<void(MachineDesc&)> edit) {
    return [edit] {
        MachineDesc desc = sim::defaultMachineDesc();
        edit(desc);
        return desc;
    };
}

const std::vector<MachineRow>& machineRows() {
    static const std::vector<MachineRow> rows = {
        {"default", sim::defaultMachineDesc},
        {"default-no-mem", sim::defaultMachineDesc, MemAccess::Absent},
        {"default-mem-read-only", sim::defaultMachineDesc, MemAccess::ReadOnly},
        {"every-model", withEveryModel},
        {"forty-gpus", withFortyGpus},
        {"rpm-instead-of-dpkg", defaultWith([](MachineDesc& desc) {
             desc.packages.dpkgRows.reset();
             desc.packages.rpmPackages =
                 std::vector<std::string>{"qorvgpu-kmod-24.1.3-1.el9.x86_64"};
         })},
        {"release-time-from-changelog", defaultWith(withoutDriverReleaseTime)},
        {"no-dynamic-info",
         defaultWith([](MachineDesc& desc) { desc.driver.dynamicInfo.clear(); })},
        {"no-debugfs", defaultWith([](MachineDesc& desc) {
             desc.driver.vendorStatus.reset();
             desc.driver.pvrStatus.reset();
             desc.driver.vpuStatus.clear();
         })},
        {"no-core-count", defaultWith([](MachineDesc& desc) { desc.driver.coreCount.reset(); })},
        {"zero-registers", defaultWith([](MachineDesc& desc) {
             for (sim::GpuDesc& gpu : desc.gpus) {
                 gpu.board.registers.clear();
             }
         })},
        {"erased-board-information", defaultWith([](MachineDesc& desc) {
             for (sim::GpuDesc& gpu : desc.gpus) {
                 gpu.board.boardInfoBlock0.assign(8192, 0xFF);
                 gpu.board.boardInfoBlock1.assign(8192, 0xFF);
             }
         })},
    };
    return rows;
}

std::string goldenPath(const std::string& stem, const char* document) {
    return std::string(RUDOVAD_GOLDEN_DIR) + "/" + stem + "." + document + ".json";
}

bool recording() {
    const char* value = std::getenv("RUDOVAD_RECORD_GOLDEN");
    return value != nullptr && std::string(value) == "1";
}

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeWhole(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good()) << path;
}

class DocumentGolden : public ::testing::TestWithParam<MachineRow> {};

TEST_P(DocumentGolden, BothDocumentsAreTheRecordedBytes) {
    const MachineRow& row = GetParam();
    sim::Machine machine(row.describe());
    sim::SandboxOptions options;
    options.mem = row.mem;
    options.timeoutSeconds = 120;
    const ProbeRun run = runProbe(machine, kSteps, options);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(run.steps.size(), kSteps.size()) << run.err;
    for (const Json& step : run.steps) {
        ASSERT_EQ(step.at("result"), 0) << step.dump();
    }
    const std::string info = run.steps[0].at("text").get<std::string>();
    const std::string summary = run.steps[2].at("text").get<std::string>();
    // The cached "static" section and the one gathered again after a rediscovery give the
    // same bytes as the first call.
    EXPECT_EQ(run.steps[1].at("text").get<std::string>(), info);
    EXPECT_EQ(run.steps[3].at("text").get<std::string>(), info);

    if (recording()) {
        writeWhole(goldenPath(row.name, "info"), info);
        writeWhole(goldenPath(row.name, "device"), summary);
        GTEST_SKIP() << "recorded " << goldenPath(row.name, "*");
    }
    const std::string expectedInfo = readWhole(goldenPath(row.name, "info"));
    const std::string expectedSummary = readWhole(goldenPath(row.name, "device"));
    ASSERT_FALSE(expectedInfo.empty()) << "no recorded " << goldenPath(row.name, "info");
    ASSERT_FALSE(expectedSummary.empty()) << "no recorded " << goldenPath(row.name, "device");
    EXPECT_EQ(info, expectedInfo);
    EXPECT_EQ(summary, expectedSummary);
}

INSTANTIATE_TEST_SUITE_P(Machines, DocumentGolden, ::testing::ValuesIn(machineRows()),
                         [](const ::testing::TestParamInfo<MachineRow>& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 c = c == '-' ? '_' : c;
                             }
                             return name;
                         });

}  // namespace
}  // namespace rudovad::test
