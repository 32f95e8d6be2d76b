// Video memory in use: the sum of the VramUsage lines of gpu_dynamic_info, read by the
// library's own code inside the machine.
#include <string>
#include <vector>

#include "host_board_block.h"
#include "host_support.h"

namespace rudovad::test {
namespace {

// A number above 2147483647, or a sum that would pass it, counts as 2147483647.
TEST(HostMemory, SumOfTheVramUsageLines) {
    // ok and expected are checked together: a missing file gives false with empty text, while an
    // empty file gives true with "0".
    struct Case {
        const char* what;
        const char* file;  // nullptr: no sysdbg.N device
        bool ok;
        const char* expected;
    };
    // The large inputs are picked so that wrapping would show. 4294967396 is 2^32 + 100 and would
    // come out as 100 in 32 bits; 4294967295 + 1 would come out as 0. 2147483000 + 647 is exactly
    // 2147483647, the largest sum that needs no clamping. For the smaller ones, reading stops at
    // the point in 12.9 but passes over the space in "1 024".
    const Case cases[] = {
        {"several lines", "VramUsage(kernel): 100 MiB\nOther: 5\nVramUsage(user): 250 MiB\n", true,
         "350"},
        {"unit word after the number", "VramUsage: 1536 MiB\n", true, "1536"},
        {"whole part of a decimal", "VramUsage: 12.9 MiB\n", true, "12"},
        {"line without a digit adds nothing", "VramUsage: none\nVramUsage: 7\n", true, "7"},
        {"spaces inside the number", "VramUsage: 1 024\n", true, "1024"},
        {"no VramUsage line", "FirmwareReleaseTime: 2024.03.18\n", true, "0"},
        {"case-sensitive label", "vramusage: 100\n", true, "0"},
        {"empty file", "", true, "0"},
        {"no file", nullptr, false, ""},
        {"largest number", "VramUsage: 2147483647\n", true, "2147483647"},
        {"one above the largest", "VramUsage: 2147483648\n", true, "2147483647"},
        {"above 32 bits", "VramUsage: 4294967396\n", true, "2147483647"},
        {"far above 64 bits", "VramUsage: 99999999999999999999999999\n", true, "2147483647"},
        {"sum above the largest", "VramUsage: 2000000000\nVramUsage: 2000000000\n", true,
         "2147483647"},
        {"sum exactly the largest", "VramUsage: 2147483000\nVramUsage: 647\n", true, "2147483647"},
        {"sum past 32 bits", "VramUsage: 4294967295\nVramUsage: 1\n", true, "2147483647"},
    };
    const size_t count = sizeof cases / sizeof cases[0];
    sim::MachineDesc desc;
    std::vector<std::string> steps;
    // The case index serves as the device number N, so one machine holds all the cases. A case
    // without a file leaves a gap in the numbering, and its step is still run so that results line
    // up with cases.
    for (size_t i = 0; i < count; ++i) {
        if (cases[i].file != nullptr) {
            desc.driver.dynamicInfo[static_cast<int>(i)] = cases[i].file;
        }
        steps.push_back("vram:" + std::to_string(i));
    }
    sim::Machine machine(desc);
    std::vector<Json> results = runHostProbe(machine, steps);
    // A missing result would shift or overrun the indexing below, so the count has to match first.
    ASSERT_EQ(results.size(), count);
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(results[i].at("ok"), cases[i].ok) << cases[i].what;
        EXPECT_EQ(results[i].at("text"), cases[i].expected) << cases[i].what;
    }
}

TEST(HostMemory, SumInTheInformationDocument) {
    sim::MachineDesc desc = machineOfModels({"a300", "a210", "a310"});
    desc.driver.dynamicInfo[0] = "VramUsage(kernel): 100 MiB\nVramUsage(user): 250 MiB\n";
    // 3000000000 fits in unsigned 32 bits but is above the limit, so the document must show the
    // clamped value, as the direct read does.
    desc.driver.dynamicInfo[1] = "VramUsage: 3000000000\n";
    desc.driver.dynamicInfo[2] = "FirmwareReleaseTime: 2024.03.18\n";
    Json info = infoDocument(desc);
    ASSERT_EQ(info.size(), 3u);
    EXPECT_EQ(dynamicItem(info, 0, "GPU_USAGE_VIDEO_STORAGE_SIZE"), "350");
    EXPECT_EQ(dynamicItem(info, 1, "GPU_USAGE_VIDEO_STORAGE_SIZE"), "2147483647");
    EXPECT_EQ(dynamicItem(info, 2, "GPU_USAGE_VIDEO_STORAGE_SIZE"), "0");
}

TEST(HostMemory, PercentIsEmptyWithoutTheUsageFile) {
    Json info = infoDocument(machineOfModels({"a300"}));
    ASSERT_EQ(info.size(), 1u);
    // Without a usage figure the item is empty text, not "0.00", which would claim that no memory
    // is in use.
    EXPECT_EQ(dynamicItem(info, 0, "GPU_USAGE_VIDEO_STORAGE_PERCENT"), "");
}

// The share of the board's memory: units x GiB per unit from board information block 1.
TEST(HostMemory, PercentOfTheBoardMemory) {
    // Each case gives one GPU its own usage text and board entries; an expected "" means no share
    // can be worked out.
    struct Case {
        const char* what;
        const char* usage;  // nullptr: no sysdbg.N device
        std::vector<BoardEntry> entries;
        const char* expected;
    };
    using Bytes = std::vector<uint8_t>;
    // Usage is in MiB, so the board's GiB are multiplied by 1024. The first case has 2 x 8 x 1024
    // = 16384 MiB, and 4096 of that is 25.00. The third adds 212 + 1324 = 1536, which is 37.50
    // percent of 4096. In the fourth the extra 9s must be ignored: 1 x 4 GiB gives 1024 / 4096. A
    // zero unit count would make the divisor 0, so the text stays empty.
    const Case cases[] = {
        {"quarter",
         "VramUsage: 4096 MiB\n",
         {{"HW_MEM_UNIT_NUMS", Bytes{2}}, {"HW_MEM_UNIT_SIZE_GB", Bytes{8}}},
         "25.00"},
        {"nothing in use",
         "FirmwareReleaseTime: 2024.03.18\n",
         {{"HW_MEM_UNIT_NUMS", Bytes{2}}, {"HW_MEM_UNIT_SIZE_GB", Bytes{8}}},
         "0.00"},
        {"sum of the lines",
         "VramUsage(kernel): 212 MiB\nVramUsage(user): 1324 MiB\n",
         {{"HW_MEM_UNIT_NUMS", Bytes{1}}, {"HW_MEM_UNIT_SIZE_GB", Bytes{4}}},
         "37.50"},
        {"first byte of each value",
         "VramUsage: 1024\n",
         {{"HW_MEM_UNIT_NUMS", Bytes{1, 9}}, {"HW_MEM_UNIT_SIZE_GB", Bytes{4, 9, 9}}},
         "25.00"},
        {"no unit size", "VramUsage: 1024\n", {{"HW_MEM_UNIT_NUMS", Bytes{2}}}, ""},
        {"no unit count", "VramUsage: 1024\n", {{"HW_MEM_UNIT_SIZE_GB", Bytes{8}}}, ""},
        {"no usage file",
         nullptr,
         {{"HW_MEM_UNIT_NUMS", Bytes{2}}, {"HW_MEM_UNIT_SIZE_GB", Bytes{8}}},
         ""},
        {"zero-sized board: a share of nothing has no value",
         "VramUsage: 1024\n",
         {{"HW_MEM_UNIT_NUMS", Bytes{0}}, {"HW_MEM_UNIT_SIZE_GB", Bytes{8}}},
         ""},
    };
    const size_t count = sizeof cases / sizeof cases[0];
    // One GPU per case, all of the same model, lets a single document answer the whole table; GPU
    // i, dynamicInfo[i] and cases[i] belong together.
    sim::MachineDesc desc = machineOfModels(std::vector<std::string>(count, "a300"));
    for (size_t i = 0; i < count; ++i) {
        // GPU_TYPE goes in front of the case's own entries, so a case that leaves out a memory
        // entry still has a block that names its model.
        std::vector<BoardEntry> entries = {{"GPU_TYPE", Bytes{gpuTypeOf("a300")}}};
        entries.insert(entries.end(), cases[i].entries.begin(), cases[i].entries.end());
        desc.gpus[i].board.boardInfoBlock1 = hardwareInfoBlock(entries);
        if (cases[i].usage != nullptr) {
            desc.driver.dynamicInfo[static_cast<int>(i)] = cases[i].usage;
        }
    }
    Json info = infoDocument(desc);
    ASSERT_EQ(info.size(), count);
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(dynamicItem(info, i, "GPU_USAGE_VIDEO_STORAGE_PERCENT"), cases[i].expected)
            << cases[i].what;
    }
}

TEST(HostMemory, PercentNeedsAValidBoardBlock) {
    sim::MachineDesc desc = machineOfModels({"a300", "a300"});
    const std::vector<BoardEntry> entries = {
        {"GPU_TYPE", {gpuTypeOf("a300")}}, {"HW_MEM_UNIT_NUMS", {2}}, {"HW_MEM_UNIT_SIZE_GB", {8}}};
    desc.gpus[0].board.boardInfoBlock1 = hardwareInfoBlock(entries);
    desc.gpus[1].board.boardInfoBlock1 = hardwareInfoBlock(entries);
    // The values start at 4128 with one byte each, so 4130 holds the unit size. The flip turns 8
    // into 247, which would give a plausible 0.81 percent if the block were used unchecked.
    desc.gpus[1].board.boardInfoBlock1[4130] ^= 0xFF;  // a value byte: the data CRC fails
    desc.driver.dynamicInfo[0] = "VramUsage: 4096\n";
    desc.driver.dynamicInfo[1] = "VramUsage: 4096\n";
    Json info = infoDocument(desc);
    ASSERT_EQ(info.size(), 2u);
    // GPU 0 has the same block unaltered and the same usage, which shows that the empty text of
    // GPU 1 comes from the changed byte alone.
    EXPECT_EQ(dynamicItem(info, 0, "GPU_USAGE_VIDEO_STORAGE_PERCENT"), "25.00");
    EXPECT_EQ(dynamicItem(info, 1, "GPU_USAGE_VIDEO_STORAGE_PERCENT"), "");
}

}  // namespace
}  // namespace rudovad::test
