/*
 * Checks that accesses by physical address touch the right bytes and give back their descriptors,
 * even when a mapping fails. A MemoryFile puts a temporary file in the place of physical memory,
 * with file offsets as addresses, for as long as it lives. The tests write on one side and look on
 * the other, through the file or through the access functions. Descriptor counts taken before and
 * after show whether anything stayed open.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "board/physical_memory.h"
#include "board_memory_file.h"

namespace rudovad {
namespace {

using testing::MemoryFile;

// The count includes the dot entries and the descriptor that opendir itself holds, so it is of use
// only for comparing two calls.
size_t openDescriptors() {
    size_t count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dir != nullptr && readdir(dir) != nullptr) {
        ++count;
    }
    if (dir != nullptr) {
        closedir(dir);
    }
    return count;
}

TEST(PhysicalMemory, MapsFromThePageStartAndPointsAtTheAddress) {
    MemoryFile memory(0x10000);
    memory.write(0x1234, {0xAB});
    int descriptor = -1;
    // The mapping has to start on a page boundary, so the returned pointer is moved up to the
    // address: with 4 KiB pages, 0x1234 lies 0x234 into its page. The descriptor handed out here
    // goes back to unmapPhysical with the same size.
    void* pointer = mapPhysical(0x1234, 1, descriptor);
    ASSERT_NE(pointer, nullptr);
    EXPECT_GE(descriptor, 0);
    EXPECT_EQ(*static_cast<volatile uint8_t*>(pointer), 0xAB);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pointer) % sysconf(_SC_PAGESIZE), 0x234u);
    unmapPhysical(pointer, 1, descriptor);
}

TEST(PhysicalMemory, RangeAcrossAPageBoundary) {
    MemoryFile memory(0x10000);
    long page = sysconf(_SC_PAGESIZE);
    std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8};
    // Four bytes fall on each side of the boundary, so the mapping must cover two pages for an
    // eight-byte range.
    memory.write(page - 4, bytes);
    std::vector<uint8_t> read(8, 0);
    readPhysArray8(page - 4, read.data(), 8);
    EXPECT_EQ(read, bytes);
    // Word accesses stay aligned, as the board's registers need; two words span both pages.
    uint32_t words[2] = {};
    readPhysArray32(page - 4, words, 2);
    EXPECT_EQ(words[0], 0x04030201u);
    EXPECT_EQ(words[1], 0x08070605u);
}

TEST(PhysicalMemory, TypedAccessesRoundTrip) {
    MemoryFile memory(0x10000);
    // Each address is a multiple of its access width, which leaves the byte at 0x101 unwritten and
    // zero.
    writePhys8(0x100, 0x11);
    writePhys16(0x102, 0x2233);
    writePhys32(0x104, 0x44556677);
    writePhys64(0x108, 0x8899AABBCCDDEEFFull);
    // Compared through the file and not by reading back, so that a write and a read with the same
    // mistake cannot cancel out. Values lie low byte first: 0x2233 becomes 33 22.
    EXPECT_EQ(memory.read(0x100, 16),
              (std::vector<uint8_t>{0x11, 0, 0x33, 0x22, 0x77, 0x66, 0x55, 0x44, 0xFF, 0xEE, 0xDD,
                                    0xCC, 0xBB, 0xAA, 0x99, 0x88}));
    EXPECT_EQ(readPhys8(0x100), 0x11);
    EXPECT_EQ(readPhys16(0x102), 0x2233);
    EXPECT_EQ(readPhys32(0x104), 0x44556677u);
    EXPECT_EQ(readPhys64(0x108), 0x8899AABBCCDDEEFFull);

    const uint16_t halves[] = {1, 2, 3};
    const uint32_t words[] = {4, 5};
    const uint64_t longs[] = {6};
    // The counts are elements, not bytes.
    writePhysArray16(0x200, halves, 3);
    writePhysArray32(0x210, words, 2);
    writePhysArray64(0x220, longs, 1);
    uint16_t halvesRead[3] = {};
    uint32_t wordsRead[2] = {};
    uint64_t longsRead[1] = {};
    readPhysArray16(0x200, halvesRead, 3);
    readPhysArray32(0x210, wordsRead, 2);
    readPhysArray64(0x220, longsRead, 1);
    EXPECT_EQ(std::vector<uint16_t>(halvesRead, halvesRead + 3), (std::vector<uint16_t>{1, 2, 3}));
    EXPECT_EQ(std::vector<uint32_t>(wordsRead, wordsRead + 2), (std::vector<uint32_t>{4, 5}));
    EXPECT_EQ(longsRead[0], 6u);

    fillPhys8(0x300, 0x5A, 3);
    fillPhys32(0x304, 0x01020304, 2);
    // Thirteen bytes span three filled bytes, the gap at 0x303, two words and one byte past them,
    // which must stay zero so that a fill that runs too far shows up.
    EXPECT_EQ(memory.read(0x300, 13),
              (std::vector<uint8_t>{0x5A, 0x5A, 0x5A, 0, 4, 3, 2, 1, 4, 3, 2, 1, 0}));
}

TEST(PhysicalMemory, MissingDeviceReadsZeroAndLeavesNothingOpen) {
    testing::MemoryFileWorld missing("/nonexistent/rudovad-mem");
    size_t before = openDescriptors();
    EXPECT_EQ(readPhys32(0x1000), 0u);
    writePhys32(0x1000, 1);
    std::vector<uint8_t> destination(16, 0x77);
    readPhysArray8(0x1000, destination.data(), 16);
    // A single read gives 0 when the mapping fails, but an array read leaves the caller's buffer
    // as it was.
    EXPECT_EQ(destination, std::vector<uint8_t>(16, 0x77));
    // Starts with a value other than -1, so the check shows that a failed call sets it.
    int descriptor = 5;
    EXPECT_EQ(mapPhysical(0x1000, 4, descriptor), nullptr);
    EXPECT_EQ(descriptor, -1);
    EXPECT_EQ(openDescriptors(), before);
}

TEST(PhysicalMemory, FailedMappingClosesItsDescriptor) {
    MemoryFile memory(0x1000);
    // The file itself opens, so the failure comes at the mapping step, and the descriptor opened
    // for it must be closed again.
    size_t before = openDescriptors();
    int descriptor = 0;
    // An empty mapping at a page-aligned address fails.
    EXPECT_EQ(mapPhysical(0x1000, 0, descriptor), nullptr);
    EXPECT_EQ(descriptor, -1);
    uint8_t untouched = 0x33;
    readPhysArray8(0x0, &untouched, 0);
    EXPECT_EQ(untouched, 0x33);
    EXPECT_EQ(openDescriptors(), before);
}

TEST(PhysicalMemory, AccessesLeaveNoDescriptorOpen) {
    MemoryFile memory(0x10000);
    size_t before = openDescriptors();
    // A hundred accesses in all, so even one descriptor lost per access would be plain in the
    // count.
    for (int i = 0; i < 50; ++i) {
        writePhys32(0x40, static_cast<uint32_t>(i));
        EXPECT_EQ(readPhys32(0x40), static_cast<uint32_t>(i));
    }
    EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
}  // namespace rudovad
