// Hardware-info items (board information block 1) through idev_get_info on simulated boards,
// a block 1 of another model, and the demo machine's complete document.
#include <string>
#include <vector>

#include "board_machine.h"

namespace rudovad::test {
namespace {

// Makes an item whose value is one byte, the form in which the counts, sizes and flags here are
// stored.
BoardInfoItem byteItem(const char* key, uint8_t value) {
    return {key, sim::byteValue(value)};
}

// Takes the counts in the order HDMI, DP, LVDS, DVI, VGA, at most five, since keys has five
// entries. An empty optional leaves the key out of the block, whereas 0 stores a zero byte; {none,
// 2, 0, 0, 1} gives four items without the HDMI key.
std::vector<BoardInfoItem> displays(std::vector<std::optional<uint8_t>> counts) {
    static const char* const keys[] = {"HW_DISPLAY_HDMI_NUMS", "HW_DISPLAY_DP_NUMS",
                                       "HW_DISPLAY_LVDS_NUMS", "HW_DISPLAY_DVI_NUMS",
                                       "HW_DISPLAY_VGA_NUMS"};
    std::vector<BoardInfoItem> items;
    for (size_t i = 0; i < counts.size(); ++i) {
        if (counts[i]) {
            items.push_back(byteItem(keys[i], *counts[i]));
        }
    }
    return items;
}

// Each case is one board whose block 1 holds "GPU_TYPE" and the case's items only.
struct ItemCase {
    const char* what;
    std::vector<BoardInfoItem> items;
    const char* key;
    const char* expected;
};

// Turns all cases into boards of one machine and reads a single info document. Case i is board i
// and entry i of the document, so the size is asserted first: a failed ASSERT_EQ leaves this
// helper before an index can run past the document.
void expectStaticItems(const std::vector<ItemCase>& cases) {
    std::vector<BoardCase> boards;
    for (const ItemCase& c : cases) {
        // The nullopt leaves out block 0. sparseHardwareItems puts in the type that belongs to
        // a300, without which the model check would empty the items under test.
        boards.push_back(
            {"a300", sim::defaultTelemetry(0), std::nullopt, sparseHardwareItems("a300", c.items)});
    }
    Json info = infoDocument(boardMachine(boards));
    ASSERT_EQ(info.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(staticItem(info, i, cases[i].key), cases[i].expected) << cases[i].what;
    }
}

TEST(BoardHardwareItems, DisplaysMemorySizeAndSubsystemIds) {
    constexpr auto none = std::nullopt;
    const char* screen = "GPU_SCREEN_INTERFACE_TYPE";
    // A port with count 0 is skipped, but a missing HDMI or VGA key empties the whole text.
    // Storage is unit count times unit size, 4 * 4 = 16, and takes the first byte of each value:
    // {8, 9} and {2, 9} give 8 * 2 = 16. Subsystem ids print the two bytes in stored order as
    // lower-case hex with leading zeros, so 00 2A becomes 002a.
    expectStaticItems({
        {"HDMI, DP and VGA", displays({1, 2, 0, 0, 1}), screen, "1*HDMI/2*DP/1*VGA"},
        {"DP only", displays({0, 4, 0, 0, 0}), screen, "4*DP"},
        {"every kind", displays({1, 2, 3, 4, 5}), screen, "1*HDMI/2*DP/3*LVDS/4*DVI/5*VGA"},
        {"all zero", displays({0, 0, 0, 0, 0}), screen, ""},
        {"VGA key missing", displays({1, 2, 0, 0, none}), screen, ""},
        {"HDMI key missing", displays({none, 2, 0, 0, 1}), screen, ""},
        {"count 255", displays({255, 0, 0, 0, 0}), screen, "255*HDMI"},
        {"4 units of 4 GB",
         {byteItem("HW_MEM_UNIT_NUMS", 4), byteItem("HW_MEM_UNIT_SIZE_GB", 4)},
         "GPU_VIDEO_STORAGE",
         "16"},
        {"first bytes only",
         {{"HW_MEM_UNIT_NUMS", Bytes{8, 9}}, {"HW_MEM_UNIT_SIZE_GB", Bytes{2, 9}}},
         "GPU_VIDEO_STORAGE",
         "16"},
        {"no unit size", {byteItem("HW_MEM_UNIT_NUMS", 4)}, "GPU_VIDEO_STORAGE", ""},
        {"no unit count", {byteItem("HW_MEM_UNIT_SIZE_GB", 4)}, "GPU_VIDEO_STORAGE", ""},
        {"subsystem 002a", {{"HW_SUBSYSTEM_ID", Bytes{0x00, 0x2A}}}, "GPU_SUBSYSTEM_ID", "002a"},
        {"subsystem abcd", {{"HW_SUBSYSTEM_ID", Bytes{0xAB, 0xCD}}}, "GPU_SUBSYSTEM_ID", "abcd"},
        {"no subsystem", {}, "GPU_SUBSYSTEM_ID", ""},
        {"subsystem vendor",
         {{"HW_SUBSYSTEM_VENDOR_ID", Bytes{0x7E, 0x3A}}},
         "GPU_SUBSYSTEM_VENDOR",
         "7e3a"},
        {"no subsystem vendor", {}, "GPU_SUBSYSTEM_VENDOR", ""},
    });
}

TEST(BoardHardwareItems, NumbersAndTexts) {
    const BoardInfoItem pn = {"HW_PRODUCT_NUMBER", text("QV2-A300-16G")};
    const BoardInfoItem sn = {"SN", text("SN-FIRST")};
    // Used when the block has no SN; if both are there, SN wins.
    const BoardInfoItem hwSn = {"HW_SN", text("QA3240300017")};
    // Value 0 hides both the product number and the serial numbers; with 1, with 2 or without the
    // key they are shown.
    const BoardInfoItem hidden = byteItem("HW_SN_LEGAL", 0);
    const BoardInfoItem legal = byteItem("HW_SN_LEGAL", 1);
    Bytes chip80 = text("K4ZAF325");
    // Replaces the Z by a byte outside ASCII; one such byte empties the whole text rather than
    // being dropped from it.
    chip80[2] = 0x80;
    // 0x1b is the escape character; the hex escape ends at the bracket, which is no hex digit. One
    // control character empties the whole serial number.
    Bytes escape = text("QA3\x1b[2J");
    expectStaticItems({
        {"PN shown without HW_SN_LEGAL", {pn}, "GPU_PN", "QV2-A300-16G"},
        {"PN shown when legal", {legal, pn}, "GPU_PN", "QV2-A300-16G"},
        {"PN hidden by HW_SN_LEGAL 0", {hidden, pn}, "GPU_PN", ""},
        {"no PN", {legal}, "GPU_PN", ""},
        {"SN before HW_SN", {sn, hwSn}, "GPU_SN", "SN-FIRST"},
        {"HW_SN alone", {hwSn}, "GPU_SN", "QA3240300017"},
        {"SN hidden by HW_SN_LEGAL 0", {hidden, sn, hwSn}, "GPU_SN", ""},
        {"HW_SN_LEGAL 2 shows it", {byteItem("HW_SN_LEGAL", 2), hwSn}, "GPU_SN", "QA3240300017"},
        {"no serial number", {legal}, "GPU_SN", ""},
        {"control character in the SN", {{"HW_SN", escape}}, "GPU_SN", ""},
        {"chip",
         {{"HW_MEM_CHIP", text("K4ZAF325BM-HC14")}},
         "GPU_VIDEO_STORAGE_CHIP",
         "K4ZAF325BM-HC14"},
        {"chip with a byte 0x80", {{"HW_MEM_CHIP", chip80}}, "GPU_VIDEO_STORAGE_CHIP", ""},
        {"no chip", {}, "GPU_VIDEO_STORAGE_CHIP", ""},
        {"ODM text as stored",
         {{"HW_ODM_GEN_VERSION", text("ODM_QV_20240312")}},
         "GPU_ODM_VERSION",
         "ODM_QV_20240312"},
        {"no ODM", {}, "GPU_ODM_VERSION", ""},
    });
}

// A block 1 written for another model fails the library's model check: every item taken from
// it is empty, while the register items and block 0 still show.
TEST(BoardHardwareItems, BlockOfAnotherModelEmptiesBlockItems) {
    const char* blockItems[] = {
        "GPU_BUS_WIDTH",
        "GPU_MEMORY_BANDWIDTH",
        "GPU_SCREEN_INTERFACE_TYPE",
        "GPU_VIDEO_STORAGE",
        "GPU_ODM_VERSION",
        "GPU_SUBSYSTEM_ID",
        "GPU_SUBSYSTEM_VENDOR",
        "GPU_PN",
        "GPU_SN",
        "GPU_VIDEO_STORAGE_CHIP",
        "GPU_VIDEO_STORAGE_TYPE",
    };
    struct Case {
        const char* what;
        const char* deviceId;
        std::optional<Bytes> gpuType;  // nullopt: no "GPU_TYPE"
        bool matches;
    };
    // An a300 board accepts 0 and 4. The value must be exactly one byte: {0, 0} is refused
    // although its first byte alone would match.
    const Case cases[] = {
        {"a300 with its own type", "a300", Bytes{0}, true},
        {"a300 with type 4", "a300", Bytes{4}, true},
        {"a300 with the a210 type", "a300", Bytes{2}, false},
        {"a210 with the a300 type", "a210", Bytes{0}, false},
        {"a310 with the a200 type", "a310", Bytes{1}, false},
        {"type 6", "a300", Bytes{6}, false},
        {"type of two bytes", "a300", Bytes{0, 0}, false},
        {"no type", "a300", std::nullopt, false},
    };
    std::vector<BoardCase> boards;
    for (const Case& c : cases) {
        // All boards get the a300 items, so the outcome hangs on the device id and the type alone.
        // The expected version below relies on this too: a matching a210 case would lose another
        // part of the PCB version.
        std::vector<BoardInfoItem> items = sim::withoutItem(hardwareItems("a300"), "GPU_TYPE");
        if (c.gpuType) {
            items.insert(items.begin(), {"GPU_TYPE", *c.gpuType});
        }
        boards.push_back(
            {c.deviceId, sim::defaultTelemetry(0), sim::defaultControlItems(0), items});
    }
    sim::MachineDesc desc = boardMachine(boards);
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Used memory comes from the driver, the total from block 1: 4096 MiB of 16 GB is 4096 /
        // 16384 = 25.00 percent. Without the total the percentage is empty, yet the used size
        // still shows.
        desc.driver.dynamicInfo[static_cast<int>(i)] = "VramUsage: 4096 MiB\n";
    }
    Json info = infoDocument(desc);
    ASSERT_EQ(info.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        for (const char* key : blockItems) {
            EXPECT_EQ(staticItem(info, i, key).empty(), !c.matches) << c.what << ": " << key;
        }
        EXPECT_EQ(dynamicItem(info, i, "GPU_CURRENT_MEM_FREQUENCY").empty(), !c.matches) << c.what;
        EXPECT_EQ(dynamicItem(info, i, "GPU_USAGE_VIDEO_STORAGE_PERCENT"), c.matches ? "25.00" : "")
            << c.what;
        // Register items and block 0 do not depend on block 1.
        EXPECT_EQ(staticItem(info, i, "GPU_DDR_NUM"), "8") << c.what;
        EXPECT_EQ(staticItem(info, i, "GPU_MEMORY_SPEED"), "14000") << c.what;
        EXPECT_EQ(dynamicItem(info, i, "GPU_TEMPERATURE"), "52") << c.what;
        EXPECT_EQ(dynamicItem(info, i, "GPU_USAGE_VIDEO_STORAGE_SIZE"), "4096") << c.what;
        // When the block is refused, the PCB and ODM parts are empty and the dash that joins them
        // remains, which gives firmware_hw--_cm-CU-1-4. The CU part comes from block 0 and stays.
        const std::string pcbAndOdm = c.matches ? "V1-2-20240312" : "-";
        EXPECT_EQ(staticItem(info, i, "GPU_FIRMWARE_VERSION"),
                  "2.4.1.17-firmware_hw-" + pcbAndOdm + "_cm-CU-1-4")
            << c.what;
    }
}

// The demo machine's boards fill every board item, with texts that agree with each other.
TEST(BoardHardwareItems, DemoMachineShowsEveryBoardItem) {
    sim::Machine machine(sim::defaultMachineDesc());
    // One run yields both documents in the order of the buffer sizes: first the info document,
    // then the device summary.
    std::vector<Json> documents = documentsOf(machine, {kLargeBuffer, kLargeSummaryBuffer});
    ASSERT_EQ(documents.size(), 2u);
    const Json& info = documents[0];
    ASSERT_EQ(info.size(), 2u);
    for (size_t i = 0; i < info.size(); ++i) {
        for (const char* section : {"static", "dynamic"}) {
            // Walks whatever keys the section holds, so an item added to the document later is
            // checked as well.
            for (const auto& item : info[i][section].items()) {
                EXPECT_NE(item.value(), "") << info[i]["bdf"] << " " << item.key();
            }
        }
        // Both documents list the boards in the same order, so index i means the same board in
        // each.
        EXPECT_EQ(documents[1][i]["firmware_version"], info[i]["static"]["GPU_FIRMWARE_VERSION"]);
    }
    EXPECT_EQ(staticItem(info, 0, "GPU_FIRMWARE_VERSION"),
              "2.4.1.17-firmware_hw-V1-2-20240312_cm-CU-1-4");
    EXPECT_EQ(staticItem(info, 0, "GPU_VIDEO_STORAGE"), "16");
    EXPECT_EQ(staticItem(info, 0, "GPU_VIDEO_STORAGE_TYPE"), "GDDR6");
    EXPECT_EQ(staticItem(info, 0, "GPU_BUS_WIDTH"), "256");
    EXPECT_EQ(dynamicItem(info, 0, "GPU_CURRENT_MEM_FREQUENCY"), "7000");
    // The a210 board (model row 3) loses one more prefix of its PCB version.
    EXPECT_EQ(staticItem(info, 1, "GPU_FIRMWARE_VERSION"),
              "2.3.5.12-firmware_hw-V1-1-20230620_cm-CU-1-3");
    EXPECT_EQ(staticItem(info, 1, "GPU_VIDEO_STORAGE_TYPE"), "LPDDR5");
    EXPECT_EQ(dynamicItem(info, 1, "GPU_CURRENT_MEM_FREQUENCY"), "800");
    EXPECT_NE(staticItem(info, 0, "GPU_SN"), staticItem(info, 1, "GPU_SN"));
}

}  // namespace
}  // namespace rudovad::test
