/*
 * Checks how a board information block is formatted, filled, searched, validated, listed as JSON
 * and looked up on a device. Small helpers build blocks in memory through the real format and
 * store calls, then the tests compare raw bytes at fixed offsets, so the stored layout itself is
 * pinned down and not just a round trip. A block must be formatted before entries are stored, and
 * a DATA_LENGTH entry with a 32-byte value goes in before other values, because that value is the
 * data header. The fixture tests at the end put such blocks into a device's memory windows and
 * follow them through the per-device cache.
 */
#include "board/board_info_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/board_info_json.h"
#include "board/board_info_lookup.h"
#include "board/crc.h"
#include "board_memory_file.h"
#include "common/result_codes.h"

namespace rudovad {
namespace {

using Block = std::vector<uint8_t>;

// Reads a big-endian 16-bit field, the byte order of the lengths, offsets and CRCs checked here.
// There is no range check, so at + 1 must lie inside the block.
uint32_t be16(const Block& block, size_t at) {
    return block[at] << 8 | block[at + 1];
}

Block formatted(BoardRegion region) {
    // The filler is 0xAA and not zero, so that a byte the formatting skipped would not pass for a
    // cleared one.
    Block block(kBoardInfoBlockSize, 0xAA);
    EXPECT_EQ(formatBoardInfoBlock(region, block.data(), kBoardInfoBlockSize), EntryResult::Ok);
    return block;
}

// Builds an entry for the store call. The result only borrows the key text and the value bytes, so
// both must outlive it; a temporary vector passed here would leave a dangling pointer. The const
// is cast away because the same entry type serves the find call, which writes through the value
// pointer. The found flag starts false and is set by the call.
BoardInfoEntry record(const char* key, uint32_t type, const std::vector<uint8_t>& value) {
    return BoardInfoEntry{key, type, const_cast<uint8_t*>(value.data()),
                          static_cast<uint32_t>(value.size()), false};
}

// Block 1 with DATA_LENGTH and HW_SN = ABCD, as the worked example builds it.
Block twoEntryBlock(BoardRegion region, const char* key, const std::vector<uint8_t>& value) {
    Block block = formatted(region);
    // The zeros only reserve the 32 bytes of the data header at the start of the data area. The
    // store then keeps the lengths and CRCs in them, which is why the finished header is not all
    // zero. The second value follows at offset 32, that is at byte 4096 + 32 = 4128.
    std::vector<uint8_t> header(32, 0);
    BoardInfoEntry records[] = {record("DATA_LENGTH", 0, header), record(key, 1, value)};
    EXPECT_EQ(storeBoardInfoEntries(region, block.data(), records, 2), EntryResult::Ok);
    EXPECT_TRUE(records[0].found);
    EXPECT_TRUE(records[1].found);
    return block;
}

// Makes a hardware block whose GPU_TYPE is a single byte, stored at 4128 right after the data
// header. Model checks and device lookups both start from it.
Block blockWithGpuType(uint8_t gpuType) {
    Block block = formatted(BoardRegion::HwInfoBlock);
    std::vector<uint8_t> header(32, 0);
    std::vector<uint8_t> value = {gpuType};
    BoardInfoEntry records[] = {record("DATA_LENGTH", 0, header), record("GPU_TYPE", 0, value)};
    EXPECT_EQ(storeBoardInfoEntries(BoardRegion::HwInfoBlock, block.data(), records, 2),
              EntryResult::Ok);
    return block;
}

TEST(BoardInfoBlock, FormatGivesAnEmptyValidBlock) {
    for (BoardRegion region : {BoardRegion::CuInfoBlock, BoardRegion::HwInfoBlock}) {
        Block block = formatted(region);
        // Four magic bytes, a table length of 0, and a table CRC of 0xFFFF, which is what the CRC
        // gives over no bytes at all.
        const Block head = {0x48, 0x57, 0x47, 0x30, 0x00, 0x00, 0xFF, 0xFF};
        EXPECT_EQ(Block(block.begin(), block.begin() + 8), head);
        EXPECT_EQ(be16(block, 4102), 0xFFFFu);  // dataCrc of no bytes
        EXPECT_EQ(be16(block, 4126), 0xB884u);  // dataHeaderCrc
        EXPECT_EQ(validateBoardInfoBlock(region, block.data(), kBoardInfoBlockSize, kAnyModel),
                  BlobResult::Ok);
    }
    // A concrete model row needs a GPU_TYPE entry to compare with. An empty block has none, so it
    // fails for row 0 although it passes for kAnyModel.
    Block block1 = formatted(BoardRegion::HwInfoBlock);
    EXPECT_EQ(
        validateBoardInfoBlock(BoardRegion::HwInfoBlock, block1.data(), kBoardInfoBlockSize, 0),
        BlobResult::WrongModel);
}

// A key is found only whole: not by a key it begins with, nor by a longer one that begins with
// it, up to the longest key a block stores.
TEST(BoardInfoBlock, KeysSharingAPrefixAreToldApart) {
    // One key at the length limit and one a character shorter test the comparison at the very end
    // of the key field, where a missing length or terminator check would confuse the two.
    std::string longest(kBoardInfoMaxKeyLength, 'K');
    const std::string shorter = longest.substr(0, kBoardInfoMaxKeyLength - 1);
    Block block = formatted(BoardRegion::HwInfoBlock);
    std::vector<uint8_t> header(32, 0);
    const std::vector<uint8_t> one = {1}, two = {2}, three = {3}, four = {4};
    BoardInfoEntry records[] = {record("DATA_LENGTH", 0, header), record("HW_MEM", 0, one),
                                record("HW_MEM_TYPE", 0, two), record(longest.c_str(), 0, three),
                                record(shorter.c_str(), 0, four)};
    ASSERT_EQ(storeBoardInfoEntries(BoardRegion::HwInfoBlock, block.data(), records, 5),
              EntryResult::Ok);
    struct Case {
        std::string key;
        bool found;
        uint8_t value;
    };
    // The four misses are cut-off or extended forms of stored keys. The last is longer than a
    // block can store, and the search still answers Ok with found false, unlike the store, which
    // refuses such a key with an error.
    const Case cases[] = {{"HW_MEM", true, 1},        {"HW_MEM_TYPE", true, 2},
                          {longest, true, 3},         {shorter, true, 4},
                          {"HW_ME", false, 0},        {"HW_MEM_T", false, 0},
                          {"HW_MEM_TYPES", false, 0}, {longest + "K", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Zero is none of the stored values, so a miss that wrote to the buffer, or a hit on the
        // wrong entry, shows up in the value check.
        uint8_t value = 0;
        BoardInfoEntry query{c.key.c_str(), 0, &value, 1, false};
        ASSERT_EQ(findBoardInfoEntries(BoardRegion::HwInfoBlock, block.data(), &query, 1),
                  EntryResult::Ok);
        EXPECT_EQ(query.found, c.found);
        EXPECT_EQ(value, c.value);
    }
}

TEST(BoardInfoBlock, FormatRefusesASmallBuffer) {
    // One byte short is enough to be refused, and the refusal must come before the first write:
    // the 0x11 filler has to survive whole.
    Block block(kBoardInfoBlockSize - 1, 0x11);
    EXPECT_EQ(formatBoardInfoBlock(BoardRegion::CuInfoBlock, block.data(),
                                   static_cast<uint32_t>(block.size())),
              EntryResult::SizeNotAllowed);
    EXPECT_EQ(block, Block(kBoardInfoBlockSize - 1, 0x11));
}

TEST(BoardInfoBlock, TwoEntryBlockOfTheHardwareDescription) {
    Block block = twoEntryBlock(BoardRegion::HwInfoBlock, "HW_SN", {'A', 'B', 'C', 'D'});
    // The table length counts bytes, not entries: two entries of 32 bytes give 64, or 0x40.
    EXPECT_EQ(be16(block, 4), 0x0040u);
    EXPECT_STREQ(reinterpret_cast<const char*>(&block[32]), "DATA_LENGTH");
    // In a 32-byte entry the key takes bytes 0 to 27, the type byte 28, the value offset bytes 29
    // and 30, and the value length byte 31. Offsets count from the data area at 4096, so
    // DATA_LENGTH at offset 0 with length 32 covers exactly the data header.
    EXPECT_EQ(be16(block, 32 + 29), 0u);
    EXPECT_EQ(block[32 + 31], 32u);
    EXPECT_STREQ(reinterpret_cast<const char*>(&block[64]), "HW_SN");
    EXPECT_EQ(block[64 + 28], 1u);
    EXPECT_EQ(be16(block, 64 + 29), 0x0020u);
    EXPECT_EQ(block[64 + 31], 4u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&block[4128]), 4), "ABCD");
    // The header's own 32 bytes are not counted in dataLength, so only the four bytes of HW_SN
    // appear here.
    EXPECT_EQ(be16(block, 4107), 4u);       // dataLength of block 1
    // The stored CRCs are compared with fixed numbers, so a change to the polynomial, the start
    // value or the covered range fails here even if store and validate still agree with each
    // other.
    EXPECT_EQ(be16(block, 4102), 0x0F85u);  // dataCrc
    EXPECT_EQ(be16(block, 6), 0xC570u);     // entryTableCrc
    EXPECT_EQ(be16(block, 4126), 0xB759u);  // dataHeaderCrc
    EXPECT_EQ(validateBoardInfoBlock(BoardRegion::HwInfoBlock, block.data(), kBoardInfoBlockSize,
                                     kAnyModel),
              BlobResult::Ok);

    // The value of "DATA_LENGTH" is the data header itself: dataCrc, dataLength, its CRC.
    const std::string header =
        "00000000"
        "0000"
        "0f85"
        "000000"
        "0004" +
        std::string(34, '0') + "b759";
    // Values are printed as lowercase hex, two digits a byte. The header string adds up to 32
    // bytes: 4 + 2 + 2 + 3 + 2 + 17 + 2, where the 34 zeros are the 17 bytes before the closing
    // CRC. Keys appear in a fixed order, so the text can be compared as a whole.
    const std::string expected =
        R"([{"key":"DATA_LENGTH","type":0,"value":")" + header +
        R"(","len":32,"offset":0},{"key":"HW_SN","type":1,"value":"41424344","len":4,"offset":32}])";
    EXPECT_EQ(dumpJson(boardInfoBlockToJson(block.data()), -1), expected);
}

TEST(BoardInfoBlock, ControlBlockKeepsDataLengthAtItsHeaderStart) {
    Block block = twoEntryBlock(BoardRegion::CuInfoBlock, "PWR_CTRL_MODE", {0x01});
    // The two block kinds hold dataLength at different places: the control block at 4100, the
    // hardware block at 4107. The unused place must stay zero, or the length was written with the
    // wrong layout.
    EXPECT_EQ(be16(block, 4100), 1u);
    EXPECT_EQ(be16(block, 4107), 0u);
    EXPECT_EQ(validateBoardInfoBlock(BoardRegion::CuInfoBlock, block.data(), kBoardInfoBlockSize,
                                     kAnyModel),
              BlobResult::Ok);
}

TEST(BoardInfoBlock, EmptyBlockListsAsNull) {
    Block block = formatted(BoardRegion::CuInfoBlock);
    // With no entries the result is a JSON null and not an empty array, so callers must be ready
    // for both kinds of value.
    EXPECT_TRUE(boardInfoBlockToJson(block.data()).is_null());
}

TEST(BoardInfoBlock, StoringAnExistingKeyKeepsItsLength) {
    Block block = twoEntryBlock(BoardRegion::HwInfoBlock, "HW_SN", {'A', 'B', 'C', 'D'});
    std::vector<uint8_t> shorter = {'X', 'Y'};
    // The new type 7 and the length 2 are both ignored for a key that exists. The entry keeps its
    // type 1 and length 4, and the two bytes left over in the old value are filled with zeros.
    BoardInfoEntry again = record("HW_SN", 7, shorter);
    EXPECT_EQ(storeBoardInfoEntries(BoardRegion::HwInfoBlock, block.data(), &again, 1),
              EntryResult::Ok);
    EXPECT_TRUE(again.found);
    EXPECT_EQ(block[64 + 31], 4u);
    EXPECT_EQ(block[64 + 28], 1u);  // type unchanged
    EXPECT_EQ(Block(&block[4128], &block[4132]), (Block{'X', 'Y', 0, 0}));
    EXPECT_EQ(validateBoardInfoBlock(BoardRegion::HwInfoBlock, block.data(), kBoardInfoBlockSize,
                                     kAnyModel),
              BlobResult::Ok);

    Block before = block;
    std::vector<uint8_t> longer = {'1', '2', '3', '4', '5'};
    BoardInfoEntry tooLong = record("HW_SN", 1, longer);
    // Set beforehand to prove that the store clears the flag itself. Five bytes do not fit the
    // four reserved, yet the call returns Ok, so found is the only sign that nothing was written.
    tooLong.found = true;
    EXPECT_EQ(storeBoardInfoEntries(BoardRegion::HwInfoBlock, block.data(), &tooLong, 1),
              EntryResult::Ok);
    EXPECT_FALSE(tooLong.found);
    EXPECT_EQ(block, before);
}

TEST(BoardInfoBlock, StoreRefusals) {
    std::vector<uint8_t> value = {1};
    Block block = formatted(BoardRegion::HwInfoBlock);
    // 28 characters would fill the whole key field before the type byte and leave no place for a
    // closing zero.
    BoardInfoEntry longKey = record("ABCDEFGHIJKLMNOPQRSTUVWXYZ01", 0, value);  // 28 characters
    EXPECT_EQ(storeBoardInfoEntries(BoardRegion::HwInfoBlock, block.data(), &longKey, 1),
              EntryResult::KeyTooLong);
    BoardInfoEntry fine = record("OK", 0, value);
    // Firmware is not an entry block, so the region is refused before the otherwise valid record
    // matters.
    EXPECT_EQ(storeBoardInfoEntries(BoardRegion::McuFirmware, block.data(), &fine, 1),
              EntryResult::BadSelector);
}

TEST(BoardInfoBlock, ValuesAreaRunsOutOfRoom) {
    Block block = formatted(BoardRegion::CuInfoBlock);
    std::vector<uint8_t> header(32, 0);
    std::vector<uint8_t> big(255, 0x5A);
    BoardInfoEntry first = record("DATA_LENGTH", 0, header);
    ASSERT_EQ(storeBoardInfoEntries(BoardRegion::CuInfoBlock, block.data(), &first, 1),
              EntryResult::Ok);
    EntryResult result = EntryResult::Ok;
    int stored = 0;
    // The limit of 40 only stops the loop if NoRoom never comes. Each pass stores one value, and
    // the key string lives until the end of the pass, long enough for the entry that points to it.
    for (int i = 0; i < 40 && result == EntryResult::Ok; ++i) {
        std::string key = "K" + std::to_string(i);
        BoardInfoEntry entry = record(key.c_str(), 0, big);
        result = storeBoardInfoEntries(BoardRegion::CuInfoBlock, block.data(), &entry, 1);
        stored += entry.found ? 1 : 0;
    }
    EXPECT_EQ(result, EntryResult::NoRoom);
    // The values area is what remains after the header: 8192 - 4128 = 4064 bytes. Fifteen values
    // take 3825, leaving 239, so the sixteenth is refused and the stored length stays at 3825.
    EXPECT_EQ(stored, 4064 / 255);  // 15 values of 255 bytes fit into 4064
    EXPECT_EQ(be16(block, 4100), 15u * 255u);
}

// Values before DATA_LENGTH's would lie in the data header, over its lengths and CRCs: the store
// refuses them, leaves a valid block, and keeps the records stored before in the same call.
TEST(BoardInfoBlock, ValuesNeverReachIntoTheDataHeader) {
    const std::vector<uint8_t> five = {0xAE, 0x07, 0x55, 0x28, 0x12};
    const std::vector<uint8_t> header(32, 0);
    const std::vector<uint8_t> three(3, 0);
    const std::vector<uint8_t> none;
    struct Case {
        const char* what;
        std::vector<BoardInfoEntry> records;
        EntryResult expected;
        uint32_t entriesKept;
    };
    // Values are placed one after another from offset 0, so only what comes before decides where
    // one lands. After a 3-byte DATA_LENGTH the next value would start at offset 3, inside the 32
    // header bytes. An empty value moves nothing, so DATA_LENGTH still gets offset 0 and K1 gets
    // 32.
    const Case cases[] = {
        {"a first value that is not DATA_LENGTH's",
         {record("K0", 2, five)},
         EntryResult::EntriesOverlapHeaders,
         0},
        {"a value after a short DATA_LENGTH",
         {record("DATA_LENGTH", 0, three), record("K1", 2, five)},
         EntryResult::EntriesOverlapHeaders,
         1},
        {"an empty value before DATA_LENGTH holds no bytes there",
         {record("K0", 2, none), record("DATA_LENGTH", 0, header), record("K1", 2, five)},
         EntryResult::Ok,
         3},
        {"a value after the whole header",
         {record("DATA_LENGTH", 0, header), record("K", 2, five)},
         EntryResult::Ok,
         2},
    };
    for (BoardRegion region : {BoardRegion::CuInfoBlock, BoardRegion::HwInfoBlock}) {
        for (const Case& c : cases) {
            Block block = formatted(region);
            // A copy is needed because the store writes the found flags, and each case is used
            // again for the second region.
            std::vector<BoardInfoEntry> records = c.records;
            EXPECT_EQ(storeBoardInfoEntries(region, block.data(), records.data(),
                                            static_cast<uint32_t>(records.size())),
                      c.expected)
                << c.what;
            EXPECT_EQ(validateBoardInfoBlock(region, block.data(), kBoardInfoBlockSize, kAnyModel),
                      BlobResult::Ok)
                << c.what;
            // The table length divided by the entry size gives the number of entries that
            // survived, including those stored before a refusal.
            EXPECT_EQ(be16(block, 4) / 32, c.entriesKept) << c.what;
        }
    }
}

// An entry whose value is the header itself cannot be overwritten: that would rewrite the
// lengths and CRCs the store keeps.
TEST(BoardInfoBlock, TheDataHeaderIsNotOverwrittenAsAValue) {
    Block block = twoEntryBlock(BoardRegion::CuInfoBlock, "SN", {'A', 'B'});
    const Block before = block;
    // The new value has the same 32 bytes as the stored one, so it is not its length that gets it
    // refused. The refusal is an error code, unlike the Ok that a too long value for an existing
    // key receives.
    const std::vector<uint8_t> ones(32, 0xFF);
    BoardInfoEntry header = record("DATA_LENGTH", 0, ones);
    EXPECT_EQ(storeBoardInfoEntries(BoardRegion::CuInfoBlock, block.data(), &header, 1),
              EntryResult::EntriesOverlapHeaders);
    EXPECT_FALSE(header.found);
    EXPECT_EQ(block, before);
}

TEST(BoardInfoBlock, ValueTooLongForItsLengthByteIsNotStored) {
    Block block = formatted(BoardRegion::CuInfoBlock);
    std::vector<uint8_t> header(32, 0);
    // The length field is a single byte, so 255 is the longest value an entry can describe; 256
    // would wrap to 0.
    std::vector<uint8_t> tooLong(256, 1);
    BoardInfoEntry records[] = {record("DATA_LENGTH", 0, header), record("BIG", 0, tooLong)};
    // Skipping one record does not fail the call. A caller has to look at each found flag to learn
    // what was stored. Here the table keeps one entry, 32 bytes, and dataLength stays 0.
    EXPECT_EQ(storeBoardInfoEntries(BoardRegion::CuInfoBlock, block.data(), records, 2),
              EntryResult::Ok);
    EXPECT_FALSE(records[1].found);
    EXPECT_EQ(be16(block, 4), 32u);
    EXPECT_EQ(be16(block, 4100), 0u);
}

TEST(BoardInfoBlock, FindCopiesValuesAndReportsTypes) {
    Block block = twoEntryBlock(BoardRegion::HwInfoBlock, "HW_SN", {'A', 'B', 'C', 'D'});
    uint8_t buffer[8];
    // The 0x77 filler makes the padding visible: four bytes are copied and the other four of the
    // given room are set to zero. The length changes from the room offered, 8, to the value's real
    // size, 4.
    std::memset(buffer, 0x77, sizeof(buffer));
    BoardInfoEntry query{"HW_SN", 0, buffer, sizeof(buffer), false};
    EXPECT_EQ(findBoardInfoEntries(BoardRegion::HwInfoBlock, block.data(), &query, 1),
              EntryResult::Ok);
    EXPECT_TRUE(query.found);
    EXPECT_EQ(query.length, 4u);
    EXPECT_EQ(query.type, 1u);
    EXPECT_EQ(Block(buffer, buffer + 8), (Block{'A', 'B', 'C', 'D', 0, 0, 0, 0}));

    // The type 9 is a marker that must come back unchanged, since a key that is not found leaves
    // the entry's type alone.
    BoardInfoEntry missing{"HW_PN", 9, buffer, sizeof(buffer), false};
    EXPECT_EQ(findBoardInfoEntries(BoardRegion::HwInfoBlock, block.data(), &missing, 1),
              EntryResult::Ok);
    EXPECT_FALSE(missing.found);
    EXPECT_EQ(missing.type, 9u);
    EXPECT_EQ(findBoardInfoEntries(BoardRegion::McuFirmware, block.data(), &query, 1),
              EntryResult::BadSelector);
}

TEST(BoardInfoBlock, FindWithTooSmallBufferLeavesItUnchanged) {
    Block block = twoEntryBlock(BoardRegion::HwInfoBlock, "HW_SN", {'A', 'B', 'C', 'D'});
    uint8_t buffer[3] = {9, 9, 9};
    // Neither value fits in three bytes: HW_SN needs 4 and DATA_LENGTH 32. The value is not cut to
    // the room given; the call fails and the buffer keeps its old bytes.
    BoardInfoEntry queries[] = {{"HW_SN", 0, buffer, 3, false},
                                {"DATA_LENGTH", 0, buffer, 3, false}};
    EXPECT_EQ(findBoardInfoEntries(BoardRegion::HwInfoBlock, block.data(), queries, 2),
              EntryResult::SizeNotAllowed);
    EXPECT_FALSE(queries[0].found);
    EXPECT_EQ(Block(buffer, buffer + 3), (Block{9, 9, 9}));
}

// One changed field per case: a flipped bit, or a length field (big-endian) set beyond the
// block, which then fails the CRC that covers it.
TEST(BoardInfoBlock, ValidationCodes) {
    Block good = twoEntryBlock(BoardRegion::HwInfoBlock, "HW_SN", {'A', 'B', 'C', 'D'});
    struct Case {
        const char* what;
        size_t at;
        Block bytes;
        bool flip;  // true: XOR the bytes in; false: write them
        BlobResult expected;
    };
    // The expected codes also fix the order of the checks. A changed dataCrc would fail the data
    // check as well, but the header that holds it is checked first, so DataHeaderCrcMismatch is
    // reported. The lengths of 0xFFFF must be caught without reading 65535 bytes out of the block.
    const Case cases[] = {
        {"lowercase magic", 0, {0x20}, true, BlobResult::BadMagic},  // 'H' -> 'h'
        {"entry bit", 64 + 2, {0x01}, true, BlobResult::EntryTableCrcMismatch},
        {"value bit", 4128, {0x01}, true, BlobResult::DataCrcMismatch},
        {"header reserved bit", 4110, {0x01}, true, BlobResult::DataHeaderCrcMismatch},
        {"dataCrc", 4102, {0x01}, true, BlobResult::DataHeaderCrcMismatch},
        {"entryTableLength beyond the block",
         4,
         {0xFF, 0xFF},
         false,
         BlobResult::EntryTableCrcMismatch},
        {"dataLength beyond the block",
         4107,
         {0xFF, 0xFF},
         false,
         BlobResult::DataHeaderCrcMismatch},
    };
    for (const Case& c : cases) {
        // Each case starts from an unchanged copy, so one damaged field never hides another.
        Block block = good;
        for (size_t i = 0; i < c.bytes.size(); ++i) {
            block[c.at + i] =
                c.flip ? static_cast<uint8_t>(block[c.at + i] ^ c.bytes[i]) : c.bytes[i];
        }
        EXPECT_EQ(validateBoardInfoBlock(BoardRegion::HwInfoBlock, block.data(),
                                         kBoardInfoBlockSize, kAnyModel),
                  c.expected)
            << c.what;
    }
}

TEST(BoardInfoBlock, GpuTypeMustStandForTheModel) {
    struct Case {
        uint8_t gpuType;
        ExpectedModel modelRow;
        BlobResult expected;
    };
    // The accepted pairs are type 1 for row 2, type 3 for row 1, type 2 for row 3, and types 0, 4
    // and 5 all for row 0. Several types may share a row, so the relation cannot be turned round.
    // A row outside these, such as 7, is refused, and kAnyModel skips the comparison.
    const Case cases[] = {
        {1, 2, BlobResult::Ok},         {3, 2, BlobResult::WrongModel},
        {6, 2, BlobResult::WrongModel}, {3, 1, BlobResult::Ok},
        {0, 0, BlobResult::Ok},         {4, 0, BlobResult::Ok},
        {5, 0, BlobResult::Ok},         {2, 3, BlobResult::Ok},
        {1, kAnyModel, BlobResult::Ok}, {0, 7, BlobResult::WrongModel},
    };
    for (const Case& c : cases) {
        Block block = blockWithGpuType(c.gpuType);
        // Row 0 is a real row and differs from kAnyModel, which holds no row at all; the message
        // below tests for that before it reads the number.
        EXPECT_EQ(validateBoardInfoBlock(BoardRegion::HwInfoBlock, block.data(),
                                         kBoardInfoBlockSize, c.modelRow),
                  c.expected)
            << int(c.gpuType) << " " << (c.modelRow ? std::to_string(*c.modelRow) : "any");
    }
}

TEST(BoardInfoBlock, ShortHardwareBlock) {
    // Type 1 stands for row 2, so the full block would pass for that row. This makes the refusal
    // of the short form below depend on the missing value alone.
    Block full = blockWithGpuType(1);
    // The short form: header and entries only, shortCoveredLength = entryTableLength.
    Block blob(full.begin(), full.begin() + 96);
    // Bytes 11 and 12 hold the covered length, here 0x0040 = 64, the two entries. With the 32-byte
    // block header that makes the 96 bytes of the blob. The entry table CRC does not cover these
    // bytes, so they can be set without computing it again.
    blob[11] = 0x00;
    blob[12] = 0x40;
    EXPECT_EQ(validateBoardInfoBlock(BoardRegion::HwInfoBlock, blob.data(), 96, kAnyModel),
              BlobResult::Ok);
    // The GPU_TYPE value lies in the data area, beyond the short blob: it counts as missing.
    EXPECT_EQ(validateBoardInfoBlock(BoardRegion::HwInfoBlock, blob.data(), 96, 2),
              BlobResult::WrongModel);
    Block wrongCover = blob;
    // 0x20 = 32 covers only one of the two entries and no longer equals the table length of 64,
    // which is refused.
    wrongCover[12] = 0x20;
    EXPECT_EQ(validateBoardInfoBlock(BoardRegion::HwInfoBlock, wrongCover.data(), 96, kAnyModel),
              BlobResult::DataCrcMismatch);
    Block beyond = blob;
    beyond[11] = 0x10;  // 0x1040 bytes: beyond the blob
    EXPECT_EQ(validateBoardInfoBlock(BoardRegion::HwInfoBlock, beyond.data(), 96, kAnyModel),
              BlobResult::DataCrcMismatch);
    Block shortTable = blob;
    // A table of 0x60 = 96 bytes after the 32-byte header would end at 128, past the 96 given. It
    // is reported as a table CRC mismatch, as in a full block.
    shortTable[5] = 0x60;  // entry table beyond the blob
    EXPECT_EQ(validateBoardInfoBlock(BoardRegion::HwInfoBlock, shortTable.data(), 96, kAnyModel),
              BlobResult::EntryTableCrcMismatch);
}

TEST(BoardInfoBlock, EntriesAndValuesOutsideTheBlockAreMissing) {
    Block block = twoEntryBlock(BoardRegion::HwInfoBlock, "HW_SN", {'A', 'B', 'C', 'D'});
    block[64 + 29] = 0x0F;  // valueOffset 0x0F20: 4096 + 0x0F20 + 4 runs past 8192
    block[64 + 30] = 0xFF;
    // The offset is now 0x0FFF and the length 255, so the value would start at 8191, the last byte
    // of the block, and run well past its end. The table CRC no longer matches either, but the
    // search does not check it and depends on its own range check.
    block[64 + 31] = 0xFF;
    uint8_t buffer[255] = {};
    BoardInfoEntry query{"HW_SN", 0, buffer, sizeof(buffer), false};
    EXPECT_EQ(findBoardInfoEntries(BoardRegion::HwInfoBlock, block.data(), &query, 1),
              EntryResult::Ok);
    EXPECT_FALSE(query.found);
    // The listing keeps such an entry and shows its raw offset, with an empty value in place of
    // bytes it cannot read, so a damaged entry stays visible.
    OrderedJson json = boardInfoBlockToJson(block.data());
    ASSERT_EQ(json.size(), 2u);
    EXPECT_EQ(json[1]["value"], "");
    EXPECT_EQ(json[1]["offset"], 0x0FFFu);

    // A table length that claims entries past the end of a small buffer.
    Block small(block.begin(), block.begin() + 80);
    small[4] = 0xFF;
    small[5] = 0xE0;
    EXPECT_EQ(boardInfoBlockToJson(small.data(), 80).size(), 1u);
    BoardInfoEntry inSmall{"HW_SN", 0, buffer, sizeof(buffer), false};
    EXPECT_EQ(findBoardInfoEntries(BoardRegion::HwInfoBlock, small.data(), &inSmall, 1, 80),
              EntryResult::Ok);
    EXPECT_FALSE(inSmall.found);
}

TEST(BoardInfoBlock, StoreIntoAMalformedBlockStaysInside) {
    Block block = twoEntryBlock(BoardRegion::CuInfoBlock, "A", {1});
    // The next value's place follows from dataLength, so 65535 puts it far outside the block. The
    // store has to refuse before it writes, and must not let the sum wrap round.
    block[4100] = 0xFF;  // dataLength far beyond the values area
    block[4101] = 0xFF;
    std::vector<uint8_t> value = {1, 2};
    BoardInfoEntry entry = record("NEW", 0, value);
    EXPECT_EQ(storeBoardInfoEntries(BoardRegion::CuInfoBlock, block.data(), &entry, 1),
              EntryResult::NoRoom);
    EXPECT_FALSE(entry.found);
}

// Gives each test a new device with an empty cache, along with the addresses of its two block
// windows. The lookups accept a GPU_TYPE of 1 on this device and refuse 3, as model row 2 does.
class LookupBoardInfo : public ::testing::Test {
  protected:
    testing::MemoryFile memory{testing::kTestMemorySize};
    PciFunction pci = testing::testDevice(2);
    // Built from pci, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    Board device{pci};
    uint64_t hwWindow = testing::kTestRegion1 + 0xD01000;
    uint64_t cuWindow = testing::kTestRegion1 + 0xCFE000;
};

TEST_F(LookupBoardInfo, ReadsTheWindowOnceAndFindsKeys) {
    memory.write(hwWindow, blockWithGpuType(1));
    memory.write(cuWindow, twoEntryBlock(BoardRegion::CuInfoBlock, "PWR_CTRL_MODE", {0x01}));
    // The caller's buffer is larger than the one-byte values. The filler shows that a successful
    // lookup clears the remaining bytes.
    uint8_t value[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_TRUE(
        lookupBoardInfo(value, sizeof(value), BoardRegion::HwInfoBlock, "GPU_TYPE", device));
    EXPECT_EQ(Block(value, value + 4), (Block{1, 0, 0, 0}));
    EXPECT_TRUE(
        lookupBoardInfo(value, sizeof(value), BoardRegion::CuInfoBlock, "PWR_CTRL_MODE", device));
    EXPECT_EQ(value[0], 1u);
    // Later changes of the window are not seen: the block is cached.
    memory.write(hwWindow, Block(kBoardInfoBlockSize, 0xFF));
    EXPECT_TRUE(
        lookupBoardInfo(value, sizeof(value), BoardRegion::HwInfoBlock, "GPU_TYPE", device));
    EXPECT_FALSE(lookupBoardInfo(value, sizeof(value), BoardRegion::HwInfoBlock, "HW_SN", device));
    EXPECT_FALSE(
        lookupBoardInfo(value, sizeof(value), BoardRegion::McuFirmware, "GPU_TYPE", device));
}

// The checks run as the block is loaded, not on every lookup: a byte changed in the cached
// copy afterwards, one that fails the block's data CRC, does not stop later lookups.
TEST_F(LookupBoardInfo, ChecksTheBlockOnceAsItIsLoaded) {
    memory.write(hwWindow, blockWithGpuType(1));
    uint8_t value[4] = {};
    ASSERT_TRUE(
        lookupBoardInfo(value, sizeof(value), BoardRegion::HwInfoBlock, "GPU_TYPE", device));
    // The cache holds the control block at index 0 and the hardware block at index 1.
    uint8_t* cached = device.boardInfoCache[1].data();
    // The last key byte of the first entry (DATA_LENGTH's, whose key is shorter).
    cached[kBoardInfoEntriesAt + kBoardInfoKeySize - 1] ^= 0x5A;
    ASSERT_EQ(validateBoardInfoBlock(BoardRegion::HwInfoBlock, cached, kBoardInfoBlockSize, 2),
              BlobResult::EntryTableCrcMismatch);
    // Cleared so that the 1 expected next must come from this lookup and not from the one before.
    value[0] = 0;
    EXPECT_TRUE(
        lookupBoardInfo(value, sizeof(value), BoardRegion::HwInfoBlock, "GPU_TYPE", device));
    EXPECT_EQ(value[0], 1u);
    // Forgotten, the block is read from its window and checked again.
    forgetBoardInfo(device);
    EXPECT_TRUE(
        lookupBoardInfo(value, sizeof(value), BoardRegion::HwInfoBlock, "GPU_TYPE", device));
    memory.write(hwWindow, Block(kBoardInfoBlockSize, 0xFF));
    forgetBoardInfo(device);
    EXPECT_FALSE(
        lookupBoardInfo(value, sizeof(value), BoardRegion::HwInfoBlock, "GPU_TYPE", device));
}

// Each lookup answers as the block does, in a value's own bytes and in what it leaves of the
// caller's buffer, however often a key is asked for, in any order, and with more keys than the
// board remembers answers of; a block loaded again answers anew.
TEST_F(LookupBoardInfo, EveryLookupAnswersAsTheBlockDoes) {
    Block block = formatted(BoardRegion::CuInfoBlock);
    const std::vector<uint8_t> header(32, 0);
    // The lengths run from 1 to 5, so that with rooms of 1, 3 and 8 a value may be too long, fit
    // exactly or need padding. For example, the three bytes of KEY_B fail in 1, fill 3, and leave
    // five zeros in 8.
    const std::vector<std::vector<uint8_t>> values = {{0x01}, {1, 2, 3}, {9, 8, 7, 6, 5},
                                                      {0x42}, {5, 5},    {0x10, 0x20}};
    const char* const keys[] = {"KEY_A", "KEY_B", "KEY_C", "KEY_D", "KEY_E", "KEY_F"};
    std::vector<BoardInfoEntry> records = {record("DATA_LENGTH", 0, header)};
    for (size_t i = 0; i < values.size(); ++i) {
        records.push_back(record(keys[i], 1, values[i]));
    }
    ASSERT_EQ(storeBoardInfoEntries(BoardRegion::CuInfoBlock, block.data(), records.data(),
                                    static_cast<uint32_t>(records.size())),
              EntryResult::Ok);
    memory.write(cuWindow, block);

    const char* const asked[] = {"KEY_A", "KEY_B",   "KEY_C", "KEY_D", "KEY_E",
                                 "KEY_F", "NO_SUCH", "KEY_C", "KEY_A"};
    for (int round = 0; round < 3; ++round) {
        for (const char* key : asked) {
            for (uint32_t room : {1u, 3u, 8u}) {
                SCOPED_TRACE(std::string(key) + " round " + std::to_string(round) + " room " +
                             std::to_string(room));
                // The same key text at another address, as another reader may hold it.
                const std::string keyText = key;
                uint8_t expected[8];
                std::memset(expected, 0xEE, sizeof expected);
                BoardInfoEntry query{keyText.c_str(), 0, expected, room, false};
                // The direct search gives the expected answer. Its result code is left aside,
                // because a room too small yields an error here and simply false from the lookup;
                // found and the buffer are what both must share.
                findBoardInfoEntries(BoardRegion::CuInfoBlock, block.data(), &query, 1);
                uint8_t value[8];
                std::memset(value, 0xEE, sizeof value);
                // The second round passes the key from another address, so an answer remembered by
                // pointer instead of by text would differ.
                const char* lookedUp = round == 1 ? keyText.c_str() : key;
                EXPECT_EQ(lookupBoardInfo(value, room, BoardRegion::CuInfoBlock, lookedUp, device),
                          query.found);
                // All eight bytes are compared, including those beyond the room, which must still
                // hold 0xEE.
                EXPECT_EQ(Block(value, value + sizeof value),
                          Block(expected, expected + sizeof expected));
            }
        }
    }
    // Loaded again, as a fresh board's block is, the block's new value answers.
    block = twoEntryBlock(BoardRegion::CuInfoBlock, "KEY_A", {0x77});
    memory.write(cuWindow, block);
    // A zero first byte marks the cached block as not loaded, so the next lookup reads the window.
    // Remembered answers must go with it: KEY_A changes from 0x01 to 0x77, and KEY_B, absent from
    // the new block, must no longer be found.
    device.boardInfoCache[0][0] = 0;
    uint8_t value[4] = {};
    ASSERT_TRUE(lookupBoardInfo(value, sizeof value, BoardRegion::CuInfoBlock, keys[0], device));
    EXPECT_EQ(value[0], 0x77u);
    EXPECT_FALSE(lookupBoardInfo(value, sizeof value, BoardRegion::CuInfoBlock, keys[1], device));
    // Forgetting through the function has the same effect as clearing the byte. The new window
    // content has to be in place before the next lookup, since that is when the block is read.
    forgetBoardInfo(device);
    memory.write(cuWindow, twoEntryBlock(BoardRegion::CuInfoBlock, "KEY_A", {0x78}));
    ASSERT_TRUE(lookupBoardInfo(value, sizeof value, BoardRegion::CuInfoBlock, keys[0], device));
    EXPECT_EQ(value[0], 0x78u);
}

TEST_F(LookupBoardInfo, BlockOfAnotherModelFindsNothing) {
    memory.write(hwWindow, blockWithGpuType(3));  // stands for model row 1
    uint8_t value[4] = {7, 7, 7, 7};
    // The key is present in the window, but the block fails the model check as a whole, so none of
    // its entries is used and the buffer stays as it was.
    EXPECT_FALSE(
        lookupBoardInfo(value, sizeof(value), BoardRegion::HwInfoBlock, "GPU_TYPE", device));
    EXPECT_EQ(Block(value, value + 4), (Block{7, 7, 7, 7}));
}

TEST_F(LookupBoardInfo, ErasedWindowIsReadOnce) {
    memory.write(hwWindow, Block(kBoardInfoBlockSize, 0xFF));
    uint8_t value[4] = {};
    EXPECT_FALSE(
        lookupBoardInfo(value, sizeof(value), BoardRegion::HwInfoBlock, "GPU_TYPE", device));
    // A good block arrives too late: the erased one was kept, with its first byte 0xFF marking it
    // as loaded, and it goes on answering false without another read.
    memory.write(hwWindow, blockWithGpuType(1));
    EXPECT_FALSE(
        lookupBoardInfo(value, sizeof(value), BoardRegion::HwInfoBlock, "GPU_TYPE", device));
    EXPECT_EQ(device.boardInfoCache[1][0], 0xFFu);
}

TEST_F(LookupBoardInfo, ZeroWindowIsReadAgain) {
    // The window is left unwritten for the first lookup. A block that begins with zero looks the
    // same as an empty cache slot, so the failure is not remembered and the next lookup reads the
    // window again.
    uint8_t value[4] = {};
    EXPECT_FALSE(
        lookupBoardInfo(value, sizeof(value), BoardRegion::HwInfoBlock, "GPU_TYPE", device));
    memory.write(hwWindow, blockWithGpuType(1));
    EXPECT_TRUE(
        lookupBoardInfo(value, sizeof(value), BoardRegion::HwInfoBlock, "GPU_TYPE", device));
}

}  // namespace
}  // namespace rudovad
