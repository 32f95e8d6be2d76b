// The "cores" section and the summary's gpu_utils: the driver's status blocks of each device.
#include <string>
#include <vector>

#include "host_support.h"

namespace rudovad::test {
namespace {

// A status block as the driver writes it: render node number from index 13, utilisation
// from index 17 with its unit.
std::string block(unsigned renderNode, const std::string& utilisation) {
    // For block(128, "10") this gives "Device ID: 0:128" and "GPU Utilisation: 10%". The DM line
    // also carries percentages, so a reader that matched any utilisation line would take the wrong
    // figure. The empty line at the end lets blocks be joined with + into one status file.
    return "Device ID: 0:" + std::to_string(renderNode) +
           "\nFirmware Status: OK\nHWR Event Count: 0\nGPU Utilisation: " + utilisation +
           "%\nDM Utilisation:  TA 1%, 3D 2%\n\n";
}

// Both values are strings, so a document that held the number 10 instead of "10" would not compare
// equal. The node is passed with its "renderD" prefix, which the status text itself lacks.
Json core(const std::string& renderNode, const std::string& usage) {
    return {{"GPU_USAGE", usage}, {"RENDER_ID", renderNode}};
}

struct CoresOnMachine {
    std::vector<Json> cores;            // "cores" of each device in the info document
    std::vector<std::string> gpuUtils;  // "gpu_utils" of each device in the summary
};

// Both documents come from one run on one machine, so they describe the same status files. If that
// run fails the vectors stay empty, which is why callers assert the size before they index.
CoresOnMachine coresOf(const sim::MachineDesc& desc) {
    sim::Machine machine(desc);
    std::vector<Json> documents = documentsOf(machine, {kLargeBuffer, kLargeSummaryBuffer});
    CoresOnMachine out;
    if (documents.size() != 2) {
        // ASSERT_ macros return without a value, so they cannot be used in a function that returns
        // one; the failure is recorded here and the early return keeps documents[0] and
        // documents[1] from being read out of range.
        ADD_FAILURE() << "no documents";
        return out;
    }
    for (const Json& device : documents[0]) {
        out.cores.push_back(device.at("cores"));
    }
    for (const Json& device : documents[1]) {
        // gpu_utils is a string holding JSON text, not nested JSON. A device without blocks must
        // therefore show the four letters null, since get would throw on a real JSON null.
        out.gpuUtils.push_back(device.at("gpu_utils").get<std::string>());
    }
    return out;
}

sim::MachineDesc twoGpus() {
    return machineOfModels({"a300", "a210"});
}

TEST(HostCores, CoreCountSplitsTheBlocksBetweenDevices) {
    sim::MachineDesc desc = twoGpus();
    // With 2 cores per device, device 0 takes the first two blocks and device 1 the next two, by
    // position in the file.
    desc.driver.coreCount = "2\n";
    desc.driver.vendorStatus = "Driver Status:   OK\n\n" + block(128, "10") + block(129, "20") +
                               block(130, "30") + block(131, "40");
    CoresOnMachine result = coresOf(desc);
    ASSERT_EQ(result.cores.size(), 2u);
    EXPECT_EQ(result.cores[0], Json::array({core("renderD128", "10"), core("renderD129", "20")}));
    EXPECT_EQ(result.cores[1], Json::array({core("renderD130", "30"), core("renderD131", "40")}));
    // The summary carries the text itself, members in the order they were written.
    EXPECT_EQ(result.gpuUtils[1],
              "[\n    {\n        \"RENDER_ID\": \"renderD130\",\n        \"GPU_USAGE\": \"30\"\n"
              "    },\n    {\n        \"RENDER_ID\": \"renderD131\",\n        \"GPU_USAGE\": "
              "\"40\"\n    }\n]");
}

TEST(HostCores, CoreCountFileShapes) {
    // A coreCount of nullopt means no such file, and nullptr for a device means JSON null, which
    // is distinct from an empty array.
    struct Case {
        const char* what;
        std::optional<std::string> coreCount;
        Json device0;
        Json device1;
    };
    const Json first = Json::array({core("renderD128", "10")});
    const Json second = Json::array({core("renderD129", "20")});
    // With 3 cores device 0 takes the two blocks there are, and device 1 would start at the
    // fourth, so it gets null. 4294967296 is 2^32 and would become 0 in 32 bits, so the last case
    // must give the same result as 3.
    const Case cases[] = {
        {"one core each", std::string("1\n"), first, second},
        {"empty file counts as one core", std::string(""), first, second},
        {"leading white space", std::string("  1 cores\n"), first, second},
        {"no file: no block for any device", std::nullopt, nullptr, nullptr},
        {"no digits", std::string("many\n"), nullptr, nullptr},
        {"more cores than blocks", std::string("3\n"),
         Json::array({core("renderD128", "10"), core("renderD129", "20")}), nullptr},
        {"huge count does not wrap onto another device's blocks", std::string("4294967296\n"),
         Json::array({core("renderD128", "10"), core("renderD129", "20")}), nullptr},
    };
    for (const Case& c : cases) {
        sim::MachineDesc desc = twoGpus();
        desc.driver.coreCount = c.coreCount;
        // The status text is the same two blocks in every case, so only the core count can change
        // the split.
        desc.driver.vendorStatus = block(128, "10") + block(129, "20");
        CoresOnMachine result = coresOf(desc);
        ASSERT_EQ(result.cores.size(), 2u) << c.what;
        EXPECT_EQ(result.cores[0], c.device0) << c.what;
        EXPECT_EQ(result.cores[1], c.device1) << c.what;
        if (c.device1.is_null()) {
            EXPECT_EQ(result.gpuUtils[1], "null") << c.what;
        }
    }
}

TEST(HostCores, WhichStatusFileIsRead) {
    struct Case {
        const char* what;
        std::optional<std::string> vendor;
        std::optional<std::string> pvr;
        Json expected;
        const char* gpuUtils;  // nullptr: not checked
    };
    // The node numbers 128 and 200 tell which file was read. With neither file the result is an
    // empty array, but an empty vendor file is still a file that was read: it has no block for the
    // device, so the result is null.
    const Case cases[] = {
        {"vendor file preferred", block(128, "5"), block(200, "99"),
         Json::array({core("renderD128", "5")}), nullptr},
        {"fallback file", std::nullopt, block(200, "99"), Json::array({core("renderD200", "99")}),
         nullptr},
        {"neither file", std::nullopt, std::nullopt, Json::array(), "[]"},
        {"empty vendor file wins over the fallback", std::string(""), block(200, "99"), nullptr,
         "null"},
    };
    for (const Case& c : cases) {
        sim::MachineDesc desc = machineOfModels({"a300"});
        desc.driver.coreCount = "1\n";
        desc.driver.vendorStatus = c.vendor;
        desc.driver.pvrStatus = c.pvr;
        CoresOnMachine result = coresOf(desc);
        ASSERT_EQ(result.cores.size(), 1u) << c.what;
        EXPECT_EQ(result.cores[0], c.expected) << c.what;
        if (c.gpuUtils != nullptr) {
            EXPECT_EQ(result.gpuUtils[0], c.gpuUtils) << c.what;
        }
    }
}

TEST(HostCores, BlockContents) {
    struct Case {
        const char* what;
        std::string status;
        Json expected;
    };
    // The cuts are by position. "Device ID: 0" has 12 characters, so nothing stands at index 13
    // and the name stays "renderD". "GPU Utilisation:" has 16, too short for index 17, and keeps
    // "0"; with " %" added the line has 18, and dropping the last character leaves "". In the same
    // way "4.5 %" becomes "4.5 " with its space.
    const Case cases[] = {
        {"no utilisation line keeps 0", "Device ID: 0:128\nFirmware Status: OK\n",
         Json::array({core("renderD128", "0")})},
        {"first utilisation line of the block wins",
         "Device ID: 0:128\nGPU Utilisation: 11%\nGPU Utilisation: 99%\n",
         Json::array({core("renderD128", "11")})},
        {"utilisation before any block is ignored",
         "GPU Utilisation: 77%\nDevice ID: 0:128\nGPU Utilisation: 12%\n",
         Json::array({core("renderD128", "12")})},
        {"short device line gives an empty render number", "Device ID: 0\nGPU Utilisation: 12%\n",
         Json::array({core("renderD", "12")})},
        {"short utilisation line keeps 0", "Device ID: 0:128\nGPU Utilisation:\n",
         Json::array({core("renderD128", "0")})},
        {"utilisation line of one character after the cut",
         "Device ID: 0:128\nGPU Utilisation: %\n", Json::array({core("renderD128", "")})},
        {"text is taken as it stands", "Device ID: 0:card7\nGPU Utilisation: 4.5 %\n",
         Json::array({core("renderDcard7", "4.5 ")})},
    };
    for (const Case& c : cases) {
        sim::MachineDesc desc = machineOfModels({"a300"});
        // One core and one device, so the expected array holds just the entry of the first block.
        desc.driver.coreCount = "1\n";
        desc.driver.vendorStatus = c.status;
        CoresOnMachine result = coresOf(desc);
        ASSERT_EQ(result.cores.size(), 1u) << c.what;
        EXPECT_EQ(result.cores[0], c.expected) << c.what;
    }
}

}  // namespace
}  // namespace rudovad::test
