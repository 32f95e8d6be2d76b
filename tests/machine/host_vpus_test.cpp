// The "vpus" section: every VPU of the device, numbered machine-wide, with its load.
#include <iterator>
#include <string>
#include <vector>

#include "host_support.h"
#include "sim/stand_in.h"

namespace rudovad::test {
namespace {

std::vector<std::string> vpuNames(const Json& device) {
    std::vector<std::string> names;
    for (const Json& vpu : device.at("vpus")) {
        names.push_back(vpu.at("VPU_ID"));
    }
    return names;
}

TEST(HostVpus, NumberingPerModelAndDevice) {
    struct Case {
        std::vector<std::string> models;
        std::vector<std::vector<std::string>> names;
    };
    const Case cases[] = {
        {{"a310", "a310"}, {{"vpu0"}, {"vpu1"}}},
        {{"a300", "a300"}, {{"vpu0", "vpu1"}, {"vpu2", "vpu3"}}},
        {{"a200", "a200"},
         {{"vpu0", "vpu1", "vpu2", "vpu3", "vpu4", "vpu5"},
          {"vpu6", "vpu7", "vpu8", "vpu9", "vpu10", "vpu11"}}},
        // Each device counts from its ordinal times its own model's VPU count.
        {{"a310", "a210"}, {{"vpu0"}, {"vpu6", "vpu7", "vpu8", "vpu9", "vpu10", "vpu11"}}},
    };
    for (const Case& c : cases) {
        Json info = infoDocument(machineOfModels(c.models));
        ASSERT_EQ(info.size(), c.names.size()) << c.models[0];
        for (size_t device = 0; device < c.names.size(); ++device) {
            EXPECT_EQ(vpuNames(info[device]), c.names[device]) << c.models[0] << " " << device;
        }
    }
}

TEST(HostVpus, LoadFromEachStatusFile) {
    struct Case {
        const char* what;
        const char* file;  // nullptr: no vpu_status
        const char* expected;
    };
    const Case cases[] = {
        {"load with its unit", "VPU ID: 0\nVpuLoadUsage: 35%\nVpuFreq: 700MHz\n", "35"},
        {"missing file", nullptr, "0"},
        {"no load line", "VPU ID: 1\nState: idle\n", "0"},
        {"first load line wins", "VpuLoadUsage: 12%\nVpuLoadUsage: 99%\n", "12"},
        {"case-sensitive label", "vpuloadusage: 50%\n", "0"},
        {"short line keeps 0", "VpuLoadUsage:\nVpuLoadUsage: 40%\n", "0"},
        {"one character after the cut", "VpuLoadUsage: %\n", ""},
        {"cut at a fixed position", "  VpuLoadUsage: 7%\n", ": 7"},
    };
    const size_t count = sizeof cases / sizeof cases[0];
    // Model a200 has six VPUs per device: cases 0 to 5 on device 0, the rest on device 1.
    sim::MachineDesc desc = machineOfModels({"a200", "a200"});
    for (size_t i = 0; i < count; ++i) {
        if (cases[i].file != nullptr) {
            desc.driver.vpuStatus[static_cast<unsigned>(i)] = cases[i].file;
        }
    }
    Json info = infoDocument(desc);
    ASSERT_EQ(info.size(), 2u);
    for (size_t i = 0; i < count; ++i) {
        const Json& vpu = info[i / 6]["vpus"][i % 6];
        EXPECT_EQ(vpu["VPU_ID"], "vpu" + std::to_string(i)) << cases[i].what;
        EXPECT_EQ(vpu["VPU_USAGE"], cases[i].expected) << cases[i].what;
    }
    // Members are written VPU_ID first; the info document sorts them, which keeps that order.
    EXPECT_EQ(info[0]["vpus"][0].begin().key(), "VPU_ID");
}

TEST(HostVpus, NoDebugfsListsEveryVpuWithLoadZero) {
    Json info = infoDocument(machineOfModels({"a300"}));
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0]["vpus"], Json::parse(R"([{"VPU_ID":"vpu0","VPU_USAGE":"0"},
                                                {"VPU_ID":"vpu1","VPU_USAGE":"0"}])"));
}

// Call after call, with the VPU's status file and gpu_dynamic_info changed, removed and
// restored in between: every document shows the files as they are at its call, also once the
// files every call reads are read ahead (from the third call on), and a summary in between,
// which reads gpu_dynamic_info on its own, changes nothing of that.
TEST(HostVpus, EveryCallShowsTheDriverFilesAsTheyAreThen) {
    struct State {
        const char* load;  // VpuLoadUsage of vpu0; nullptr: no status file
        const char* vram;  // VramUsage of sysdbg.0; nullptr: no gpu_dynamic_info
        const char* shownLoad;
        const char* shownVram;
    };
    const State states[] = {
        {"35", "100", "35", "100"},   {"36", "200", "36", "200"}, {"37", "300", "37", "300"},
        {"38", "400", "38", "400"},   {"39", "500", "39", "500"}, {nullptr, nullptr, "0", ""},
        {"41", "700", "41", "700"},   {"42", "700", "42", "700"}, {"42", "700", "42", "700"},
        {nullptr, "800", "0", "800"}, {"44", nullptr, "44", ""},  {"45", "900", "45", "900"},
    };
    const size_t summaryBefore = 4;  // the summary comes between the files' change and the call
    const auto statusText = [](const State& state) {
        return std::string("VPU ID: 0\nVpuLoadUsage: ") + state.load + "%\nVpuFreq: 700MHz\n";
    };
    // The release day tells the calls apart for the summary.
    const auto dynamicText = [](size_t call, const State& state) {
        return "FirmwareReleaseTime: 2024.03." + std::to_string(10 + call) +
               "\nVramUsage: " + state.vram + " MiB\n";
    };
    sim::MachineDesc desc = machineOfModels({"a300"});
    desc.driver.vpuStatus[0] = statusText(states[0]);
    desc.driver.dynamicInfo[0] = dynamicText(0, states[0]);
    sim::Machine machine(desc);
    const std::string status = machine.sysDir() + "/kernel/debug/vpu0/vpu_status";
    const std::string dynamic =
        machine.sysDir() + "/bus/platform/devices/sysdbg.0/gpu_dynamic_info";
    const auto putOrRemove = [&machine](const std::string& name, const char* value,
                                        const std::string& text, const std::string& target) {
        if (value == nullptr) {
            return "sh:rm -f '" + target + "'";
        }
        const std::string source = machine.root() + "/" + name;
        sim::writeTextFile(source, text);
        return "sh:cp '" + source + "' '" + target + "'";
    };

    std::vector<std::string> steps;
    std::vector<size_t> infoSteps;
    size_t summaryStep = 0;
    for (size_t i = 0; i < std::size(states); ++i) {
        const State& state = states[i];
        const std::string n = std::to_string(i);
        if (i > 0) {
            steps.push_back(putOrRemove("status." + n, state.load,
                                        state.load ? statusText(state) : "", status));
            steps.push_back(putOrRemove("dynamic." + n, state.vram,
                                        state.vram ? dynamicText(i, state) : "", dynamic));
        }
        if (i == summaryBefore) {
            summaryStep = steps.size();
            steps.push_back(kLargeSummaryBuffer);
        }
        infoSteps.push_back(steps.size());
        steps.push_back(kLargeBuffer);
    }
    ProbeRun run;
    documentsOf(machine, steps, &run);
    ASSERT_EQ(run.steps.size(), steps.size());
    for (size_t i = 0; i < std::size(states); ++i) {
        SCOPED_TRACE("call " + std::to_string(i));
        const Json& step = run.steps[infoSteps[i]];
        ASSERT_EQ(step.at("result"), 0) << step.dump();
        const Json info = documentOf(step);
        ASSERT_EQ(info.size(), 1u);
        EXPECT_EQ(info[0]["vpus"][0]["VPU_USAGE"], states[i].shownLoad);
        EXPECT_EQ(info[0]["vpus"][1]["VPU_USAGE"], "0");
        EXPECT_EQ(dynamicItem(info, 0, "GPU_USAGE_VIDEO_STORAGE_SIZE"), states[i].shownVram);
    }
    const Json summary = documentOf(run.steps[summaryStep]);
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0]["firmware_publish_date"], "2024.03." + std::to_string(10 + summaryBefore));
}

}  // namespace
}  // namespace rudovad::test
