#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "board/physical_memory.h"
#include "board/telemetry.h"
#include "board_memory_file.h"
#include "common/failed_reads.h"
#include "memory_file_world.h"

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

// Counts the mappings asked for in front of the memory file's world.
class CountingMappings final : public testing::ForwardingWorld {
  public:
    CountingMappings() : scope_(*this) {}
    void* mapPhysical(uint64_t address, int32_t size, int& descriptor) override {
        ++mappings;
        return enclosing().mapPhysical(address, size, descriptor);
    }
    int mappings = 0;

  private:
    ScopedOutsideWorld scope_;
};

uint64_t wordBit(RegisterField field) {
    return uint64_t{1} << (field.offset / 4);
}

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

// A call reads its words ahead in one scope and answers its items in another over the same
// reading: words already read are answered without mapping, a word not yet read maps once.
TEST_F(Telemetry, ALaterScopeOverAReadingAnswersItsWordsAndMapsOnceForANewOne) {
    memory.write32(registers + tf::kFanSpeed.offset, 0x3426);
    memory.write32(registers + tf::kCurrentPower.offset, 0x5455);
    memory.write32(registers + tf::kVddc.offset, 0x5A00);
    CountingMappings world;
    TelemetryReading reading;
    const uint64_t ahead = wordBit(tf::kFanSpeed) | wordBit(tf::kCurrentPower);
    {
        TelemetryScope first(device, reading);
        first.readWords(ahead);
        EXPECT_EQ(world.mappings, 1);
    }
    EXPECT_EQ(reading.read, ahead);
    EXPECT_EQ(reading.asked, 0u) << "words read ahead are not asked for by a reader";
    EXPECT_EQ(reading.words[tf::kFanSpeed.offset / 4], 0x3426u);
    EXPECT_EQ(mappingsOf(memory.path()), 0u);

    memory.write32(registers + tf::kFanSpeed.offset, 0x7777);
    memory.write32(registers + tf::kCurrentPower.offset, 0x7777);
    memory.write32(registers + tf::kVddc.offset, 0x6B00);
    {
        TelemetryScope second(device, reading);
        EXPECT_EQ(readTelemetryField(device, tf::kTemperature), 0x34u);
        EXPECT_EQ(readTelemetryField(device, tf::kCurrentPower), 0x55u);
        EXPECT_EQ(world.mappings, 1) << "words of the reading need no mapping";
        EXPECT_EQ(readTelemetryField(device, tf::kVddc), 0x6Bu);
        EXPECT_EQ(world.mappings, 2);
        memory.write32(registers + tf::kVddc.offset, 0x0100);
        EXPECT_EQ(readTelemetryField(device, tf::kVddc), 0x6Bu);
        EXPECT_EQ(readTelemetryField(device, tf::kCoreClock), 0x54u);
        EXPECT_EQ(world.mappings, 2);
    }
    EXPECT_EQ(reading.asked, ahead | wordBit(tf::kVddc));
    EXPECT_EQ(reading.read, ahead | wordBit(tf::kVddc));
    EXPECT_EQ(mappingsOf(memory.path()), 0u);
}

// A block that did not map for a reading is not mapped again for it: every word asked of it
// is a read that did not happen and reads 0, though the memory could be mapped by now.
TEST_F(Telemetry, ABlockThatDidNotMapForAReadingIsNotMappedAgain) {
    memory.write32(registers + tf::kFanSpeed.offset, 0x3426);
    memory.write32(registers + tf::kCurrentPower.offset, 0x5455);
    memory.write32(registers + tf::kVddc.offset, 0x5A00);
    CountingMappings world;
    TelemetryReading reading;
    memory.world().pointAt("/nonexistent/mem");
    {
        TelemetryScope first(device, reading);
        const FailedReadWatch failed;
        EXPECT_EQ(readTelemetryField(device, tf::kVddc), 0u);
        EXPECT_TRUE(failed.seen());
    }
    EXPECT_TRUE(reading.mappingFailed);
    EXPECT_EQ(world.mappings, 1);
    memory.world().pointAt(memory.path());
    {
        TelemetryScope second(device, reading);
        const RegisterField asked[] = {tf::kVddc, tf::kFanSpeed, tf::kCurrentPower,
                                       tf::kTemperature};
        for (const RegisterField& field : asked) {
            SCOPED_TRACE(field.offset);
            const FailedReadWatch failed;
            EXPECT_EQ(readTelemetryField(device, field), 0u);
            EXPECT_TRUE(failed.seen());
        }
        const uint64_t before = failedReadCount();
        second.readWords(wordBit(tf::kFanSpeed) | wordBit(tf::kCurrentPower));
        EXPECT_EQ(failedReadCount() - before, 2u) << "one failed read per word";
        EXPECT_EQ(world.mappings, 1);
    }
    EXPECT_EQ(reading.read, 0u);
    EXPECT_EQ(reading.asked,
              wordBit(tf::kVddc) | wordBit(tf::kFanSpeed) | wordBit(tf::kCurrentPower));
    // A reading of its own maps afresh.
    TelemetryScope fresh(device);
    EXPECT_EQ(readTelemetryField(device, tf::kVddc), 0x5Au);
    EXPECT_EQ(world.mappings, 2);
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
    CountingMappings world;
    TelemetryReading reading;
    TelemetryScope scope(device, reading);
    // Nothing of an unreachable board is read ahead.
    scope.readWords(~uint64_t{0});
    EXPECT_EQ(world.mappings, 0);
    EXPECT_EQ(reading.read, 0u);
    // The reads of an unreachable board are those of no scope: each its own access.
    EXPECT_EQ(readTelemetryField(device, tf::kVddc), 0x5Au);
    EXPECT_EQ(mappingsOf(memory.path()), 0u);
}

}  // namespace
}  // namespace rudovad
