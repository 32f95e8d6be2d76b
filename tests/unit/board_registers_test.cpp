/*
 * Checks register field access, the doorbell and the board information block loader against a
 * memory file that stands in for physical memory. The fixture supplies the memory, the register
 * base and the device; a test puts known words in memory, makes the call, then compares the
 * returned value or what the memory or buffer now holds. Where the memory is pointed at a path
 * that does not exist, the call must give zero or leave the buffer alone.
 */
#include "board/board_registers.h"

#include <gtest/gtest.h>

#include <vector>

#include "board_memory_file.h"
#include "common/vendor_tables.h"

namespace rudovad {
namespace {

using namespace firmware;
using testing::kTestRegion0;
using testing::kTestRegion1;

class BoardRegisters : public testing::TestBoardFixture {};

TEST_F(BoardRegisters, ReadsBitFields) {
    memory.write32(registers + 0xF8, 0x00000A01);
    // The triple is offset, shift and width: 0xA01 >> 8 is 0xA, kept by a 4-bit mask. Width 32
    // below is the edge case, since shifting a 32-bit one by 32 to build the mask would be
    // undefined.
    EXPECT_EQ(readRegisterField(registers, {0xF8, 8, 4}), 0xAu);
    EXPECT_EQ(readRegisterField(registers, {0xF8, 0, 1}), 1u);
    EXPECT_EQ(readRegisterField(registers, {0xF8, 0, 32}), 0xA01u);
    EXPECT_EQ(readControlField(device, kCompletionCode), 0xAu);
    EXPECT_EQ(readRegisterWord(device, 0xF8), 0xA01u);
}

TEST_F(BoardRegisters, FieldWriteKeepsTheOtherBits) {
    memory.write32(registers + 0xF4, 0xDEAD1234);
    writeRegisterField(0x00E4, registers, controlField(device, kRequestAddressLow));
    EXPECT_EQ(memory.read32(registers + 0xF4), 0xDEAD00E4u);

    memory.write32(registers + 0xFC, 0xFFFFFFFF);
    // The word starts as all ones, so an exact 2048 shows that this field covers all 32 bits. The
    // flag raised next must be added to it, giving 0x880.
    writeRegisterField(2048, registers, controlField(device, kCommandWord));
    EXPECT_EQ(memory.read32(registers + 0xFC), 2048u);

    raiseCommandFlag7(device);
    EXPECT_EQ(memory.read32(registers + 0xFC), 2048u | 0x80u);
}

TEST_F(BoardRegisters, DoorbellOfEachModel) {
    for (uint32_t row = 0; row < kModelCount; ++row) {
        const PciFunction pci = testing::testDevice(row);
        Board model(pci);
        const ModelRow& record = kModels[row];
        // The address comes from the model's own row, and the word starts at zero, so the result
        // must be exactly the one bit at that row's shift.
        uint64_t word = kTestRegion0 + record.doorbellBlockOffset + record.controlFields[10].offset;
        memory.write32(word, 0);
        ringDoorbell(model);
        EXPECT_EQ(memory.read32(word), 1u << record.controlFields[10].shift) << row;
    }
}

TEST_F(BoardRegisters, UnreachableRegistersReadZero) {
    memory.world().pointAt("/nonexistent/rudovad-mem");
    EXPECT_EQ(readRegisterWord(device, 0x70), 0u);
    EXPECT_EQ(readRegisterField(registers, {0xF8, 0, 16}), 0u);
}

TEST_F(BoardRegisters, LoadsBoardInformationBlocksFromTheirWindows) {
    std::vector<uint8_t> cu(8192), hw(8192);
    for (size_t i = 0; i < cu.size(); ++i) {
        cu[i] = static_cast<uint8_t>(i);
        // For i above 255 the subtraction wraps and the cast keeps the low byte, so 256 gives 0xFF
        // again. The two patterns differ at every index, so a read from the wrong window cannot
        // pass.
        hw[i] = static_cast<uint8_t>(255 - i);
    }
    memory.write(kTestRegion1 + 0xCFE000, cu);
    memory.write(kTestRegion1 + 0xD01000, hw);
    std::vector<uint8_t> buffer(8192 + 1, 0xEE);
    loadBoardInfoBlock(device, BoardRegion::CuInfoBlock, buffer.data() + 1,
                       8192);  // an unaligned buffer
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 1, buffer.end()), cu);
    EXPECT_EQ(buffer[0], 0xEE);
    std::vector<uint8_t> second(8192);
    loadBoardInfoBlock(device, BoardRegion::HwInfoBlock, second.data(), 8192);
    EXPECT_EQ(second, hw);
    // A region that is no information block copies nothing.
    std::vector<uint8_t> untouched(8192, 0x22);
    loadBoardInfoBlock(device, BoardRegion::OptionRom, untouched.data(), 8192);
    EXPECT_EQ(untouched, std::vector<uint8_t>(8192, 0x22));
    // Never more than the window: a larger request stops at its end.
    std::vector<uint8_t> large(16384, 0x11);
    loadBoardInfoBlock(device, BoardRegion::CuInfoBlock, large.data(), 16384);
    EXPECT_EQ(std::vector<uint8_t>(large.begin(), large.begin() + 8192), cu);
    EXPECT_EQ(large[8192], 0x11);
}

TEST_F(BoardRegisters, UnreachableWindowLeavesTheBufferAsItWas) {
    memory.world().pointAt("/nonexistent/rudovad-mem");
    std::vector<uint8_t> buffer(8192, 0x42);
    loadBoardInfoBlock(device, BoardRegion::HwInfoBlock, buffer.data(), 8192);
    EXPECT_EQ(buffer, std::vector<uint8_t>(8192, 0x42));
}

}  // namespace
}  // namespace rudovad
