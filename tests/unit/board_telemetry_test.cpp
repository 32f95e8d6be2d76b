#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "board/physical_memory.h"
#include "board/telemetry.h"
#include "board_memory_file.h"

namespace rudovad {
namespace {

namespace tf = firmware::telemetry;

// Lines of this process's memory map that name path.
size_t mappingsOf(const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    size_t count = 0;
    for (std::string line; std::getline(maps, line);) {
        count += line.find(path) != std::string::npos ? 1 : 0;
    }
    return count;
}

class Telemetry : public testing::TestBoardFixture {};

TEST_F(Telemetry, ScopeMapsTheBlockOnceAndReadsEachWordOnce) {
    memory.write32(registers + tf::kFanSpeed.offset, 0x3426);  // temperature 0x34, fan 0x26
    memory.write32(registers + tf::kCurrentPower.offset, 0x5455);
    {
        TelemetryScope scope(device);
        EXPECT_EQ(readTelemetryField(device, tf::kFanSpeed), 0x26u);
        EXPECT_EQ(mappingsOf(memory.path()), 1u);
        // The word was read once: the other field of it comes from that reading.
        memory.write32(registers + tf::kFanSpeed.offset, 0xFFFF);
        EXPECT_EQ(readTelemetryField(device, tf::kTemperature), 0x34u);
        // Another word comes through the same mapping: with the memory device gone, a mapping
        // of its own would fail and read 0.
        memory.world().pointAt("/nonexistent/mem");
        EXPECT_EQ(readTelemetryField(device, tf::kCurrentPower), 0x55u);
        EXPECT_EQ(readTelemetryField(device, tf::kCoreClock), 0x54u);
        memory.world().pointAt(memory.path());
        EXPECT_EQ(mappingsOf(memory.path()), 1u);
    }
    // Nothing is left mapped, and the next read is fresh.
    EXPECT_EQ(mappingsOf(memory.path()), 0u);
    EXPECT_EQ(readTelemetryField(device, tf::kTemperature), 0xFFu);
}

TEST_F(Telemetry, ScopeServesOnlyItsOwnDevice) {
    memory.write32(registers + tf::kVddc.offset, 0x5A00);
    Board other(pci);
    TelemetryScope scope(other);
    EXPECT_EQ(readTelemetryField(device, tf::kVddc), 0x5Au);
    memory.write32(registers + tf::kVddc.offset, 0x6B00);
    EXPECT_EQ(readTelemetryField(device, tf::kVddc), 0x6Bu);
    EXPECT_EQ(readTelemetryField(other, tf::kVddc), 0x6Bu);
    EXPECT_EQ(mappingsOf(memory.path()), 1u);
}

TEST_F(Telemetry, ScopeOfAnUnreachableBoardMapsNothing) {
    pci.regionSize[0] = 0;
    memory.write32(registers + tf::kVddc.offset, 0x5A00);
    TelemetryScope scope(device);
    // The reads of an unreachable board are those of no scope: each its own access.
    EXPECT_EQ(readTelemetryField(device, tf::kVddc), 0x5Au);
    EXPECT_EQ(mappingsOf(memory.path()), 0u);
}

}  // namespace
}  // namespace rudovad
