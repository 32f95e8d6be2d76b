// The two board readers that no document item uses: the effective memory bandwidth and the
// power mode frequency, read through the maintenance interface from simulated boards.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "machine_in_process.h"
#include "maintenance/maintenance.h"
#include "sim/board_contents.h"

namespace rudovad::testing {
namespace {

using sim::BoardInfoItem;
using Bytes = std::vector<uint8_t>;

std::string busAddress(size_t n) {
    char bdf[32];
    std::snprintf(bdf, sizeof bdf, "0000:%02zx:00.0", n + 1);
    return bdf;
}

// One a300 board per entry, each with its own registers and blocks.
sim::MachineDesc machineOf(const std::vector<sim::BoardDesc>& boards) {
    sim::MachineDesc desc;
    uint64_t base = 0xc0000000;
    for (size_t i = 0; i < boards.size(); ++i) {
        sim::GpuDesc gpu;
        gpu.bdf = busAddress(i);
        gpu.deviceId = "a300";
        gpu.region0Base = base;
        gpu.region1Base = base + gpu.region0Size;
        // Each region at a multiple of its size, as PCI places memory regions: the 32 MiB
        // region after the 64 MiB one, and the next GPU's at the next multiple of 64 MiB.
        base += 2 * gpu.region0Size;
        gpu.board = boards[i];
        desc.gpus.push_back(gpu);
    }
    return desc;
}

TEST(UnboundItemSlots, EffectiveBandwidth) {
    struct Case {
        const char* what;
        uint32_t ddrCount;
        uint32_t speed;
        std::optional<uint8_t> side;
        const char* expected;
    };
    const Case cases[] = {
        {"both sides", 4, 6400, 0, "614400"}, {"one side", 4, 6400, 1, "307200"},
        {"truncating", 2, 4266, 1, "102384"}, {"side flag missing", 4, 6400, std::nullopt, ""},
        {"side flag 2", 4, 6400, 2, ""},
    };
    std::vector<sim::BoardDesc> boards;
    for (const Case& c : cases) {
        sim::Telemetry telemetry;
        telemetry.ddrCount = c.ddrCount;
        telemetry.memorySpeed = c.speed;
        std::vector<BoardInfoItem> items =
            sim::withoutItem(sim::defaultHardwareItems(0, "0000:01:00.0"), "HW_MEM_SIDE_FLAG");
        if (c.side) {
            items.push_back({"HW_MEM_SIDE_FLAG", sim::byteValue(*c.side)});
        }
        sim::BoardDesc board;
        board.registers = sim::telemetryRegisters(telemetry);
        board.boardInfoBlock1 = sim::buildBoardInfoBlock(BoardRegion::HwInfoBlock, items);
        boards.push_back(board);
    }
    MachineInProcess machine(machineOf(boards), false);
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string text = "unset";
        EXPECT_EQ(maintenance::effectiveBandwidthText(busAddress(i).c_str(), text),
                  BoardResult::Ok);
        EXPECT_EQ(text, cases[i].expected) << cases[i].what;
    }
}

TEST(UnboundItemSlots, PowerModeFrequency) {
    const std::vector<BoardInfoItem> frequencies = {
        {"NORMAL_MODE_FREQ", sim::bigEndian16Value(1800)},
        {"POWERSAVE_MODE_FREQ", sim::bigEndian16Value(1000)},
        {"PERFORMANCE_MODE_FREQ", Bytes{0x05, 0xDC}},
        {"DYN_MODE_MODE_FREQ", sim::bigEndian16Value(1700)},
    };
    auto withMode = [&](const char* mode) {
        return sim::withItem(frequencies, "PWR_CTRL_MODE", sim::textValue(mode));
    };
    struct Case {
        const char* what;
        std::vector<BoardInfoItem> control;
        const char* expected;
    };
    const Case cases[] = {
        {"normal", withMode("f0"), "1800"},
        {"power save", withMode("f1"), "1000"},
        {"performance", withMode("f2"), "1500"},
        {"dynamic", withMode("f3"), "1700"},
        {"frequency key missing",
         sim::withItem(sim::withoutItem(frequencies, "PERFORMANCE_MODE_FREQ"), "PWR_CTRL_MODE",
                       sim::textValue("f2")),
         ""},
        {"no mode", frequencies, ""},
        // A mode of no known name shows its own first two bytes as the number.
        {"unknown mode", withMode("x9"), "30777"},
    };
    std::vector<sim::BoardDesc> boards;
    for (const Case& c : cases) {
        sim::BoardDesc board;
        board.boardInfoBlock0 = sim::buildBoardInfoBlock(BoardRegion::CuInfoBlock, c.control);
        board.boardInfoBlock1 =
            sim::buildBoardInfoBlock(BoardRegion::HwInfoBlock, sim::defaultHardwareItems(0, ""));
        boards.push_back(board);
    }
    // The keys belong to block 0: in block 1 they are not looked at.
    sim::BoardDesc inBlock1;
    inBlock1.boardInfoBlock1 = sim::buildBoardInfoBlock(
        BoardRegion::HwInfoBlock,
        sim::withItem(sim::defaultHardwareItems(0, ""), "PWR_CTRL_MODE", sim::textValue("f0")));
    boards.push_back(inBlock1);

    MachineInProcess machine(machineOf(boards), false);
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string text = "unset";
        EXPECT_EQ(maintenance::powerModeFrequencyText(busAddress(i).c_str(), text),
                  BoardResult::Ok);
        EXPECT_EQ(text, cases[i].expected) << cases[i].what;
    }
    std::string text = "unset";
    EXPECT_EQ(maintenance::powerModeFrequencyText(busAddress(std::size(cases)).c_str(), text),
              BoardResult::Ok);
    EXPECT_EQ(text, "");
    // No device with that address: a code, and no text made up.
    text = "unset";
    EXPECT_EQ(maintenance::powerModeFrequencyText("0000:ff:00.0", text), BoardResult::NoDevice);
    EXPECT_EQ(text, "unset");
    EXPECT_EQ(maintenance::effectiveBandwidthText("0000:ff:00.0", text), BoardResult::NoDevice);
    EXPECT_EQ(text, "unset");
}

}  // namespace
}  // namespace rudovad::testing
