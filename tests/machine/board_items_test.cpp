// Telemetry and firmware items through idev_get_info and idev_get_device on simulated boards:
// the real library reads the register words and board information blocks that the machine
// wrote into its memory file.
#include <string>
#include <vector>

#include "board_machine.h"

namespace rudovad::test {
namespace {

// A board at light load with the given fields changed.
Telemetry telemetryWith(void (*change)(Telemetry&)) {
    // The change runs on a copy of the defaults, so fields it leaves alone keep them. Its type is
    // a plain function pointer, so a lambda passed here cannot capture.
    Telemetry telemetry = sim::defaultTelemetry(0);
    change(telemetry);
    return telemetry;
}

TEST(BoardItems, RegisterOnlyItems) {
    struct Case {
        const char* what;
        Telemetry telemetry;
        const char* temperature;
        const char* fan;
        const char* vddc;
        const char* clock;
        const char* power;
    };
    // Starts from a plain Telemetry, so registers not named here hold that type's own defaults;
    // the arguments are raw register values.
    auto with = [](uint32_t temperature, uint32_t fan, uint32_t vddc, uint32_t clock,
                   uint32_t power) {
        Telemetry t;
        t.temperature = temperature;
        t.fanSpeed = fan;
        t.vddc = vddc;
        t.coreClock = clock;
        t.currentPower = power;
        return t;
    };
    // Temperature and fan are read as signed bytes: 0xF6 is 246 - 256 = -10 and 0x80 is -128. The
    // voltage counts hundredths, 85 giving 0.85, and the clock tens, 150 giving 1500; power is
    // shown as stored.
    const Case cases[] = {
        {"below zero", with(0xF6, 0x80, 85, 150, 120), "-10", "-128", "0.85", "1500", "120"},
        {"plain", with(0x2D, 38, 0, 0, 0), "45", "38", "0.00", "0", "0"},
        {"top of the positive range", with(0x7F, 0x7F, 100, 255, 255), "127", "127", "1.00", "2550",
         "255"},
        {"all bits set", with(0xFF, 0xFF, 255, 1, 1), "-1", "-1", "2.55", "10", "1"},
        {"lowest", with(0x80, 0x01, 1, 120, 40), "-128", "1", "0.01", "1200", "40"},
    };
    std::vector<BoardCase> boards;
    for (const Case& c : cases) {
        boards.push_back({"a300", c.telemetry, std::nullopt, hardwareItems("a300")});
    }
    Json info = infoDocument(boardMachine(boards));
    ASSERT_EQ(info.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(dynamicItem(info, i, "GPU_TEMPERATURE"), c.temperature) << c.what;
        EXPECT_EQ(dynamicItem(info, i, "GPU_FAN_SPEED"), c.fan) << c.what;
        EXPECT_EQ(dynamicItem(info, i, "GPU_VDDC"), c.vddc) << c.what;
        EXPECT_EQ(dynamicItem(info, i, "GPU_CURRENT_FREQUENCY"), c.clock) << c.what;
        EXPECT_EQ(dynamicItem(info, i, "GPU_CURRENT_POWER"), c.power) << c.what;
    }
}

// Bus width and bandwidth need the memory side flag; the memory device count does not.
TEST(BoardItems, MemoryBusFromCountSpeedAndSide) {
    struct Case {
        const char* what;
        uint32_t ddrCount;
        uint32_t ddrSize;
        uint32_t speed;
        std::optional<uint8_t> side;
        const char* busWidth;
        const char* bandwidth;
    };
    // Each device counts 32 bits with flag 0 and 16 with flag 1. Bandwidth is width * speed / 8 /
    // 1024: for 4 devices at 6400 on both sides, 128 * 6400 / 8192 = 100.00. With 0 devices the
    // results are 0 and 0.00, while a missing flag or a flag of 2 leaves both texts empty.
    const Case cases[] = {
        {"both sides", 4, 2, 6400, 0, "128", "100.00"},
        {"one side", 4, 2, 6400, 1, "64", "50.00"},
        {"truncated to two decimals", 2, 1, 4266, 1, "32", "16.66"},
        {"wide GDDR6", 8, 2, 14000, 0, "256", "437.50"},
        {"side flag missing", 4, 2, 6400, std::nullopt, "", ""},
        {"side flag 2", 4, 2, 6400, 2, "", ""},
        {"no memory devices", 0, 0, 6400, 0, "0", "0.00"},
        {"largest fields", 15, 15, 65535, 0, "480", "3839.94"},
    };
    std::vector<BoardCase> boards;
    for (const Case& c : cases) {
        Telemetry t;
        t.ddrCount = c.ddrCount;
        t.ddrSingleSize = c.ddrSize;
        t.memorySpeed = c.speed;
        // Takes the flag out of the standard items first, so the block holds it once with the
        // case's value or not at all.
        std::vector<BoardInfoItem> items =
            sim::withoutItem(hardwareItems("a300"), "HW_MEM_SIDE_FLAG");
        if (c.side) {
            items.push_back({"HW_MEM_SIDE_FLAG", sim::byteValue(*c.side)});
        }
        boards.push_back({"a300", t, std::nullopt, items});
    }
    Json info = infoDocument(boardMachine(boards));
    ASSERT_EQ(info.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(staticItem(info, i, "GPU_BUS_WIDTH"), c.busWidth) << c.what;
        EXPECT_EQ(staticItem(info, i, "GPU_MEMORY_BANDWIDTH"), c.bandwidth) << c.what;
        EXPECT_EQ(staticItem(info, i, "GPU_DDR_NUM"), std::to_string(c.ddrCount)) << c.what;
        EXPECT_EQ(staticItem(info, i, "GPU_DDR_SINGEL_SIZE"), std::to_string(c.ddrSize)) << c.what;
        EXPECT_EQ(staticItem(info, i, "GPU_MEMORY_SPEED"), std::to_string(c.speed)) << c.what;
    }
}

// The current memory clock follows the memory type letter (its first byte); the type item
// names the type only for a value that is exactly one letter of the table.
TEST(BoardItems, MemoryClockAndTypePerMemoryType) {
    struct Case {
        const char* type;  // nullptr: no "HW_MEM_TYPE"
        uint32_t speed;
        const char* clock;
        const char* typeText;
    };
    const Case cases[] = {
        {"F", 6400, "800", "LPDDR5"},  {"C", 1866, "200", "LPDDR4"},
        {"D", 3200, "400", "LPDDR4X"}, {"J", 3733, "466", "LPDDR5X"},
        {"F", 4266, "525", "LPDDR5"},  {"C", 5500, "700", "LPDDR4"},
        {"J", 7500, "950", "LPDDR5X"}, {"D", 8533, "1050", "LPDDR4X"},
        {"C", 2400, "0", "LPDDR4"},    {"H", 14000, "7000", "GDDR6"},
        {"G", 8001, "4000", "GDDR5"},  {"I", 21000, "10500", "GDDR6X"},
        {"E", 6400, "", "DDR5"},       {"A", 1600, "", "DDR3"},
        {"B", 3200, "", "DDR4"},       {"K", 6400, "", "K"},
        {"HH", 14000, "7000", "HH"},   {nullptr, 6400, "", ""},
    };
    std::vector<BoardCase> boards;
    for (const Case& c : cases) {
        Telemetry t;
        t.memorySpeed = c.speed;
        std::vector<BoardInfoItem> items = sim::withoutItem(hardwareItems("a300"), "HW_MEM_TYPE");
        if (c.type != nullptr) {
            items.push_back({"HW_MEM_TYPE", text(c.type)});
        }
        boards.push_back({"a300", t, std::nullopt, items});
    }
    Json info = infoDocument(boardMachine(boards));
    ASSERT_EQ(info.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // Building a string from a null pointer is undefined, so the missing type gets a word of
        // its own.
        std::string what =
            std::string(c.type ? c.type : "missing") + " at " + std::to_string(c.speed);
        EXPECT_EQ(dynamicItem(info, i, "GPU_CURRENT_MEM_FREQUENCY"), c.clock) << what;
        EXPECT_EQ(staticItem(info, i, "GPU_VIDEO_STORAGE_TYPE"), c.typeText) << what;
    }
}

struct VersionCase {
    const char* what;
    const char* deviceId;
    uint32_t major, minor, patch, build, interfaceVersion;
    std::optional<Bytes> pcb, odm, cu;  // nullopt: the key is missing
    std::string expected;
};

// Builds a board whose version parts come from the case: the numbers go to registers, PCB and ODM
// into block 1, CU into block 0. A missing optional leaves out its key, not the block.
BoardCase boardOf(const VersionCase& c) {
    Telemetry t;
    t.firmwareMajor = c.major;
    t.firmwareMinor = c.minor;
    t.firmwarePatch = c.patch;
    t.firmwareBuild = c.build;
    t.interfaceVersion = c.interfaceVersion;
    std::vector<BoardInfoItem> hardware;
    if (c.pcb) {
        hardware.push_back({"HW_PCB_VERSION", *c.pcb});
    }
    if (c.odm) {
        hardware.push_back({"HW_ODM_GEN_VERSION", *c.odm});
    }
    // PWR_CTRL_MODE keeps block 0 from being empty when the case has no CU text, so the missing
    // key is tested rather than a missing block.
    std::vector<BoardInfoItem> control = {{"PWR_CTRL_MODE", text("f0")}};
    if (c.cu) {
        control.push_back({"CU_ODM_GEN_VERSION", *c.cu});
    }
    // sparseHardwareItems adds the type that fits the device id; otherwise block 1 would fail the
    // model check and its texts would be lost.
    return {c.deviceId, t, control, sparseHardwareItems(c.deviceId, hardware)};
}

// Every form of the firmware version text, in the document and in the summary.
TEST(BoardItems, FirmwareVersionForms) {
    const Bytes pcb = text("GA_V1_0"), odm = text("ODM_A_20230101"), cu = text("CU_1_2");
    Bytes high = text("GA_V1_0");
    // One byte above 0x7E in the PCB text empties the whole version, the register numbers
    // included.
    high[3] = 0x80;
    const VersionCase cases[] = {
        {"four parts, revision", "a300", 1, 2, 0x83, 7, 0x14, pcb, odm, cu,
         "1.2.rev3.7-firmware_hw-V1-0-20230101_cm-CU-1-2"},
        {"interface low part 3", "a300", 1, 2, 0x83, 7, 0x13, pcb, odm, cu,
         "1.2.rev3-firmware_hw-V1-0-20230101_cm-CU-1-2"},
        {"build 0", "a300", 1, 2, 0x83, 0, 0x14, pcb, odm, cu,
         "1.2.rev3-firmware_hw-V1-0-20230101_cm-CU-1-2"},
        {"interface high part 0", "a300", 1, 2, 0x83, 7, 0x04, pcb, odm, cu,
         "1.2.rev3-firmware_hw-V1-0-20230101_cm-CU-1-2"},
        {"no revision", "a300", 1, 2, 0x03, 7, 0x14, pcb, odm, cu,
         "1.2.3.7-firmware_hw-V1-0-20230101_cm-CU-1-2"},
        {"wide fields", "a300", 255, 254, 0xFF, 65535, 0xFFF, pcb, odm, cu,
         "255.254.rev127.65535-firmware_hw-V1-0-20230101_cm-CU-1-2"},
        {"model row 3 cuts once more", "a210", 1, 2, 0x03, 7, 0x14, pcb, odm, cu,
         "1.2.3.7-firmware_hw-0-20230101_cm-CU-1-2"},
        {"no G or I: A_B", "a300", 1, 2, 3, 0, 0, text("A_B"), odm, cu,
         "1.2.3-firmware_hw-A-B-20230101_cm-CU-1-2"},
        {"no G or I on row 3: A_B", "a210", 1, 2, 3, 0, 0, text("A_B"), odm, cu,
         "1.2.3-firmware_hw-B-20230101_cm-CU-1-2"},
        {"I prefix", "a200", 1, 2, 3, 0, 0, text("IA_V2_1"), odm, cu,
         "1.2.3-firmware_hw-V2-1-20230101_cm-CU-1-2"},
        {"G without a dash", "a300", 1, 2, 3, 0, 0, text("GAV10"), odm, cu,
         "1.2.3-firmware_hw-GAV10-20230101_cm-CU-1-2"},
        {"empty PCB value", "a300", 1, 2, 3, 0, 0, Bytes{}, odm, cu,
         "1.2.3-firmware_hw--20230101_cm-CU-1-2"},
        {"ODM without underscore", "a300", 1, 2, 3, 0, 0, pcb, text("X1"), cu,
         "1.2.3-firmware_hw-V1-0-X1_cm-CU-1-2"},
        {"value of 33 bytes: 32 characters", "a300", 1, 2, 3, 0, 0, text(std::string(33, 'X')), odm,
         cu, "1.2.3-firmware_hw-" + std::string(32, 'X') + "-20230101_cm-CU-1-2"},
        {"value of 34 bytes counts as missing", "a300", 1, 2, 3, 0, 0, text(std::string(34, 'X')),
         odm, cu, "1.2.3-firmware_hw--20230101_cm-CU-1-2"},
        {"text up to its zero byte", "a300", 1, 2, 3, 0, 0, Bytes{'G', 'A', '_', 'V', 0, 'Z'}, odm,
         cu, "1.2.3-firmware_hw-V-20230101_cm-CU-1-2"},
        {"no entries", "a300", 1, 2, 3, 0, 0, std::nullopt, std::nullopt, std::nullopt,
         "1.2.3-firmware_hw--_cm-"},
        {"a byte above 0x7E empties the text", "a300", 1, 2, 0x83, 7, 0x14, high, odm, cu, ""},
    };
    std::vector<BoardCase> boards;
    for (const VersionCase& c : cases) {
        boards.push_back(boardOf(c));
    }
    sim::Machine machine(boardMachine(boards));
    // Both documents come from one machine, so the summary and the info document must show the
    // same text for each board.
    std::vector<Json> documents = documentsOf(machine, {kLargeBuffer, kLargeSummaryBuffer});
    ASSERT_EQ(documents.size(), 2u);
    ASSERT_EQ(documents[0].size(), std::size(cases));
    ASSERT_EQ(documents[1].size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(staticItem(documents[0], i, "GPU_FIRMWARE_VERSION"), cases[i].expected)
            << cases[i].what;
        EXPECT_EQ(documents[1].at(i).at("firmware_version"), cases[i].expected) << cases[i].what;
    }
}

// Without any board information block the version shows the registers alone, and the items
// that need a block are empty while the register items keep their values.
TEST(BoardItems, BoardWithoutBlocks) {
    // Build 0 keeps the version at three parts, whatever interface version the defaults hold.
    Telemetry t = telemetryWith([](Telemetry& t) {
        t.firmwareMajor = 1;
        t.firmwareMinor = 2;
        t.firmwarePatch = 3;
        t.firmwareBuild = 0;
    });
    // Both blocks are missing here, unlike the version case without entries, where the blocks
    // exist but lack the keys; the version text comes out the same.
    Json info = infoDocument(boardMachine({{"a300", t, std::nullopt, std::nullopt}}));
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(staticItem(info, 0, "GPU_FIRMWARE_VERSION"), "1.2.3-firmware_hw--_cm-");
    // Width and bandwidth need the side flag and the clock needs the memory type, both from block
    // 1, so the register values alone are not enough to fill them.
    EXPECT_EQ(staticItem(info, 0, "GPU_BUS_WIDTH"), "");
    EXPECT_EQ(staticItem(info, 0, "GPU_MEMORY_BANDWIDTH"), "");
    EXPECT_EQ(dynamicItem(info, 0, "GPU_CURRENT_MEM_FREQUENCY"), "");
    EXPECT_EQ(staticItem(info, 0, "GPU_DDR_NUM"), "8");
    EXPECT_EQ(staticItem(info, 0, "GPU_MEMORY_SPEED"), "14000");
    EXPECT_EQ(dynamicItem(info, 0, "GPU_TEMPERATURE"), "52");
}

}  // namespace
}  // namespace rudovad::test
