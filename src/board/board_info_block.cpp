/*
 * Validates, searches, edits and prints a key/value block held in memory. Finding, storing and
 * printing walk the entry table the same way: the table length gives the entry count, and each
 * entry is decoded into an EntryView only if it lies within the block. Storing overwrites a
 * matching entry or appends one, and recomputes the CRCs once at the end or at the first failure.
 * Finding and printing check no CRC, so a caller that needs an intact block validates it first.
 */
#include "board/board_info_block.h"

#include <cstring>
#include <string>

#include "board/board_info_json.h"
#include "board/byte_fields.h"
#include "board/crc.h"
#include "common/bounded.h"
#include "common/result_codes.h"
#include "common/vendor_tables.h"

namespace rudovad {

namespace {

constexpr char kMagic[] = "HWG0";
// Only "HWG" is compared, so a block with any fourth byte passes, although formatting writes all
// four characters.
constexpr uint32_t kMagicChecked = 3;
constexpr uint32_t kEntryTableLengthAt = 4;
constexpr uint32_t kEntryTableCrcAt = 6;
constexpr uint32_t kShortCoveredLengthAt = 11;
constexpr uint32_t kDataCrcAt = 4102;
constexpr uint32_t kDataHeaderCrcAt = 4126;
// 30 bytes, from the header's start up to its own CRC. They include the data CRC at 4102, so that
// one must be in place before this range is summed.
constexpr uint32_t kDataHeaderCovered = kDataHeaderCrcAt - kBoardInfoDataHeaderAt;
// An entry is 28 key bytes, one type byte, a two-byte value offset and one length byte, 32 in all.
constexpr uint32_t kEntryTypeAt = 28;
constexpr uint32_t kEntryValueOffsetAt = 29;
constexpr uint32_t kEntryValueLengthAt = 31;
constexpr const char* kDataLengthKey = "DATA_LENGTH";
constexpr const char* kGpuTypeKey = "GPU_TYPE";

// Block 0 keeps dataLength at the start of its data header, block 1 at an odd offset.
uint32_t dataLengthAt(BoardRegion region) {
    return region == BoardRegion::CuInfoBlock ? 4100 : 4107;
}

uint32_t read16(ByteSpan span, size_t offset) {
    uint32_t value = 0;
    readBigEndian(span, offset, 2, value);
    return value;
}

// CRC-16 of count bytes from offset, or false when they do not lie in the span.
bool crcOf(ByteSpan span, size_t offset, size_t count, uint32_t& crc) {
    if (!span.holds(offset, count)) {
        return false;
    }
    crc = boardCrc16(span.data + offset, static_cast<uint32_t>(count));
    return true;
}

// A stored CRC or a covered range outside the span counts as a mismatch, so callers can pass a
// length taken from the block without checking it first.
bool storedCrcMatches(ByteSpan span, size_t offset, size_t count, size_t crcAt) {
    uint32_t stored = 0;
    uint32_t computed = 0;
    return readBigEndian(span, crcAt, 2, stored) && crcOf(span, offset, count, computed) &&
           stored == computed;
}

// The header is checked first because dataLength lies inside it: only after its CRC matches is
// that length used to choose the range of the data CRC.
BlobResult checkDataArea(BoardRegion region, ByteSpan span) {
    if (!storedCrcMatches(span, kBoardInfoDataHeaderAt, kDataHeaderCovered, kDataHeaderCrcAt)) {
        return BlobResult::DataHeaderCrcMismatch;
    }
    uint32_t dataLength = read16(span, dataLengthAt(region));
    if (!storedCrcMatches(span, kBoardInfoValuesAt, dataLength, kDataCrcAt)) {
        return BlobResult::DataCrcMismatch;
    }
    return BlobResult::Ok;
}

// One decoded entry. valueOffset counts from the data header at 4096, so an offset of 32 means
// byte 4128, where the values start, and a smaller one points into the header.
struct EntryView {
    size_t at;  // offset of the entry in the block
    uint32_t type;
    uint32_t valueOffset;
    uint32_t valueLength;
};

// Counts whole entries only: a table length of 70 gives 2. The count is not limited to the block,
// so loops over it also stop when entryAt returns false.
uint32_t entryCount(ByteSpan span) {
    return read16(span, kEntryTableLengthAt) / kBoardInfoEntrySize;
}

// Entry 0 lies at byte 32 and entry 3 at 128. Only the entry's own 32 bytes are checked here;
// whoever touches the value must check its range with valueAt.
bool entryAt(ByteSpan span, uint32_t index, EntryView& entry) {
    size_t at = kBoardInfoEntriesAt + static_cast<size_t>(index) * kBoardInfoEntrySize;
    if (!span.holds(at, kBoardInfoEntrySize)) {
        return false;
    }
    entry.at = at;
    entry.type = span.data[at + kEntryTypeAt];
    entry.valueOffset = read16(span, at + kEntryValueOffsetAt);
    entry.valueLength = span.data[at + kEntryValueLengthAt];
    return true;
}

// The bytes of key an entry's key field must equal for the two to match as strncmp over the
// field compares them: the key with its terminator, or the whole field for a key that fills it.
// Worked out once per key, not once per entry.
size_t keyCompareLength(const char* key) {
    const size_t length = strnlen(key, kBoardInfoKeySize);
    // "GPU_TYPE" compares 9 bytes, so its zero byte keeps it from matching a longer key that
    // starts the same way.
    return length < kBoardInfoKeySize ? length + 1 : kBoardInfoKeySize;
}

// The entry must come from entryAt and compareLength from keyCompareLength: together they keep the
// comparison inside the 28 key bytes of the block.
bool keyMatches(ByteSpan span, const EntryView& entry, const char* key, size_t compareLength) {
    return std::memcmp(span.data + entry.at, key, compareLength) == 0;
}

size_t valueAt(const EntryView& entry) {
    return kBoardInfoDataHeaderAt + entry.valueOffset;
}

// Sets all three CRCs from the lengths the block holds now, so it has to run after the last change
// to entries, values or lengths. A length field can claim up to 65535 bytes; each range is cut to
// what is left of the block.
void recomputeCrcs(BoardRegion region, uint8_t* block) {
    ByteSpan span{block, kBoardInfoBlockSize};
    uint32_t entryTableLength = read16(span, kEntryTableLengthAt);
    uint32_t entryRoom = kBoardInfoBlockSize - kBoardInfoEntriesAt;
    uint32_t entryCrc = boardCrc16(block + kBoardInfoEntriesAt,
                                   entryTableLength < entryRoom ? entryTableLength : entryRoom);
    writeBigEndian(block, kBoardInfoBlockSize, kEntryTableCrcAt, 2, entryCrc);
    uint32_t dataLength = read16(span, dataLengthAt(region));
    uint32_t dataRoom = kBoardInfoBlockSize - kBoardInfoValuesAt;
    uint32_t dataCrc =
        boardCrc16(block + kBoardInfoValuesAt, dataLength < dataRoom ? dataLength : dataRoom);
    writeBigEndian(block, kBoardInfoBlockSize, kDataCrcAt, 2, dataCrc);
    // Comes last, because the header range contains the data CRC written just above.
    uint32_t headerCrc = boardCrc16(block + kBoardInfoDataHeaderAt, kDataHeaderCovered);
    writeBigEndian(block, kBoardInfoBlockSize, kDataHeaderCrcAt, 2, headerCrc);
}

// The query has room for one byte, so a longer GPU_TYPE value fails the lookup and ends as
// WrongModel, as a missing entry does. The row is compared with kModelCount before it indexes the
// table.
BlobResult checkGpuType(const uint8_t* block, uint32_t size, uint32_t modelRow) {
    uint8_t value = 0;
    BoardInfoEntry query{kGpuTypeKey, 0, &value, 1, false};
    if (findBoardInfoEntries(BoardRegion::HwInfoBlock, block, &query, 1, size) != EntryResult::Ok ||
        !query.found || modelRow >= kModelCount || !gpuTypeNamesModel(value, kModels[modelRow])) {
        return BlobResult::WrongModel;
    }
    return BlobResult::Ok;
}

// Whether count value bytes at valueOffset (from the data header) would lie in the data header,
// whose lengths and CRCs only this code writes.
bool reachesIntoDataHeader(uint32_t valueOffset, uint32_t count) {
    return count > 0 && valueOffset < kBoardInfoDataHeaderSize;
}

// Appends a record as a new entry. valueOffset is the total of all existing value lengths.
// Returns Ok with found set, Ok with found clear (not storable), 32, 33 or 41 (a value other
// than DATA_LENGTH's that would lie in the data header).
EntryResult appendEntry(BoardRegion region, uint8_t* block, uint32_t index, uint32_t valueOffset,
                        BoardInfoEntry& record) {
    size_t at = kBoardInfoEntriesAt + static_cast<size_t>(index) * kBoardInfoEntrySize;
    // Clearing the slot first leaves zeros behind the key, which is copied without its terminator.
    boundedFill(block + at, kBoardInfoEntrySize, 0);
    size_t keyLength = strnlen(record.key, kBoardInfoKeySize);
    if (keyLength > kBoardInfoMaxKeyLength) {
        return EntryResult::KeyTooLong;
    }
    ByteSpan span{block, kBoardInfoBlockSize};
    uint32_t dataLength = read16(span, dataLengthAt(region));
    // dataLength is compared before it is subtracted, so the unsigned difference cannot wrap. With
    // 4000 bytes in use 64 remain, and a record of 65 gets NoRoom. The last condition separately
    // keeps the value's end inside the block.
    if (dataLength > kBoardInfoValuesRoom || record.length > kBoardInfoValuesRoom - dataLength ||
        kBoardInfoDataHeaderAt + static_cast<size_t>(valueOffset) + record.length >
            kBoardInfoBlockSize) {
        return EntryResult::NoRoom;
    }
    // A value the one-byte length cannot describe, or one without bytes, is not stored.
    if (record.length > kBoardInfoMaxValueLength ||
        (record.value == nullptr && record.length > 0)) {
        return EntryResult::Ok;
    }
    // In an empty table the offset is 0, so an ordinary record with bytes is refused here. A
    // DATA_LENGTH record of 32 bytes stored first moves the next offset to 32, the first byte
    // behind the header.
    if (std::strcmp(record.key, kDataLengthKey) != 0 &&
        reachesIntoDataHeader(valueOffset, record.length)) {
        boundedFill(block + at, kBoardInfoEntrySize, 0);
        return EntryResult::EntriesOverlapHeaders;
    }
    std::memcpy(block + at, record.key, keyLength);
    block[at + kEntryTypeAt] = static_cast<uint8_t>(record.type);
    writeBigEndian(block, kBoardInfoBlockSize, at + kEntryValueOffsetAt, 2, valueOffset);
    block[at + kEntryValueLengthAt] = static_cast<uint8_t>(record.length);
    // The entry count is derived from this length, so the new entry is seen by later searches only
    // once it has grown by 32.
    uint32_t tableLength = read16(span, kEntryTableLengthAt) + kBoardInfoEntrySize;
    writeBigEndian(block, kBoardInfoBlockSize, kEntryTableLengthAt, 2, tableLength);
    // The data header that "DATA_LENGTH" stands for is kept by this code itself.
    if (std::strcmp(record.key, kDataLengthKey) != 0 && record.length > 0) {
        std::memcpy(block + kBoardInfoDataHeaderAt + valueOffset, record.value, record.length);
    }
    // dataLength counts bytes from 4128 on, so an entry whose offset lies in the header adds
    // nothing to it.
    if (valueOffset >= kBoardInfoDataHeaderSize) {
        writeBigEndian(block, kBoardInfoBlockSize, dataLengthAt(region), 2,
                       dataLength + record.length);
    }
    record.found = true;
    return EntryResult::Ok;
}

// Overwrites a matching entry's value in place when the record fits its length: Ok, or 41
// for an entry whose value lies in the data header (DATA_LENGTH's value is the header).
EntryResult overwriteEntry(uint8_t* block, const EntryView& entry, BoardInfoEntry& record) {
    ByteSpan span{block, kBoardInfoBlockSize};
    // A longer record is not moved elsewhere: it returns Ok with found clear. Keeping the entry's
    // length fixed keeps the offsets of the other values right.
    if (record.length > entry.valueLength || !span.holds(valueAt(entry), entry.valueLength) ||
        (record.value == nullptr && record.length > 0)) {
        return EntryResult::Ok;
    }
    // Tests the entry's length, not the record's, because the whole old value is cleared below.
    if (reachesIntoDataHeader(entry.valueOffset, entry.valueLength)) {
        return EntryResult::EntriesOverlapHeaders;
    }
    // A 3-byte record in an 8-byte entry leaves 5 zero bytes behind it, and the entry still reads
    // as 8 long. Its type is not changed either.
    boundedFill(block + valueAt(entry), entry.valueLength, 0);
    if (record.length > 0) {
        std::memcpy(block + valueAt(entry), record.value, record.length);
    }
    record.found = true;
    return EntryResult::Ok;
}

// One walk both searches for the key and sums the value lengths. The sum becomes the offset of an
// appended value, so values are expected back to back in entry order: lengths 32, 8 and 4 put the
// next one at 44, which is byte 4140. Ok alone does not mean stored; found tells.
EntryResult storeOne(BoardRegion region, uint8_t* block, BoardInfoEntry& record) {
    record.found = false;
    if (record.key == nullptr) {
        return EntryResult::Ok;
    }
    ByteSpan span{block, kBoardInfoBlockSize};
    uint32_t count = entryCount(span);
    uint32_t runningSum = 0;
    uint32_t index = 0;
    EntryView entry{};
    const size_t recordKeyLength = keyCompareLength(record.key);
    for (; index < count && entryAt(span, index, entry); ++index) {
        runningSum += entry.valueLength;
        if (keyMatches(span, entry, record.key, recordKeyLength)) {
            return overwriteEntry(block, entry, record);
        }
    }
    // 127 entries of 32 bytes starting at byte 32 end exactly at 4096, where the data header
    // begins. A record for a full table is left with found clear.
    if (index >= kBoardInfoMaxEntries) {
        return EntryResult::Ok;
    }
    return appendEntry(region, block, index, runningSum, record);
}

std::string hexText(const uint8_t* bytes, size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0xF]);
    }
    return text;
}

}  // namespace

// Goes from the outside in: magic, entry table, data area, then model. Each step relies on the
// ones before, so the first failure is the one reported.
BlobResult validateBoardInfoBlock(BoardRegion region, const uint8_t* block, uint32_t size,
                                  ExpectedModel modelRow) {
    ByteSpan span{block, size};
    if (!span.holds(0, kMagicChecked) || std::memcmp(block, kMagic, kMagicChecked) != 0) {
        return BlobResult::BadMagic;
    }
    uint32_t entryTableLength = read16(span, kEntryTableLengthAt);
    if (!storedCrcMatches(span, kBoardInfoEntriesAt, entryTableLength, kEntryTableCrcAt)) {
        return BlobResult::EntryTableCrcMismatch;
    }
    // Block 0 has neither a short form nor a model check; modelRow is ignored for it.
    if (region == BoardRegion::CuInfoBlock) {
        return checkDataArea(region, span);
    }
    // A blob this short ends before the data header, so there is no data area to check. The CRC at
    // byte 6 is compared a second time instead, now over the covered length from byte 11.
    if (size >= kShortBlockMinSize && size <= kShortBlockMaxSize) {
        uint32_t covered = read16(span, kShortCoveredLengthAt);
        if (!storedCrcMatches(span, kBoardInfoEntriesAt, covered, kEntryTableCrcAt)) {
            return BlobResult::DataCrcMismatch;
        }
    } else {
        BlobResult data = checkDataArea(region, span);
        if (data != BlobResult::Ok) {
            return data;
        }
    }
    // Runs last, so the key is searched in a table whose CRC already matched. Without a row, a
    // block for any model passes.
    if (modelRow) {
        return checkGpuType(block, size, *modelRow);
    }
    return BlobResult::Ok;
}

EntryResult findBoardInfoEntries(BoardRegion region, const uint8_t* block, BoardInfoEntry* queries,
                                 uint32_t count, uint32_t blockSize) {
    if (!firmware::isInfoBlockRegion(region)) {
        return EntryResult::BadSelector;
    }
    if (queries == nullptr) {
        return EntryResult::Ok;
    }
    ByteSpan span{block, blockSize};
    uint32_t entries = entryCount(span);
    for (uint32_t q = 0; q < count; ++q) {
        BoardInfoEntry& query = queries[q];
        if (query.key == nullptr) {
            continue;
        }
        EntryView entry{};
        const size_t queryKeyLength = keyCompareLength(query.key);
        // The walk ends at the first entry with this key, even when its value is unusable; a later
        // duplicate is not tried.
        for (uint32_t index = 0; index < entries && entryAt(span, index, entry); ++index) {
            if (!keyMatches(span, entry, query.key, queryKeyLength)) {
                continue;
            }
            // A value outside the block counts as missing.
            if (!span.holds(valueAt(entry), entry.valueLength)) {
                break;
            }
            query.type = entry.type;
            // A query without a buffer has capacity 0, so it can only find an empty value; one
            // with bytes gives SizeNotAllowed. The type is already filled in by then, while found
            // is untouched.
            uint32_t capacity = query.value != nullptr ? query.length : 0;
            if (capacity < entry.valueLength) {
                return EntryResult::SizeNotAllowed;
            }
            // Clears the whole capacity, so a 5-byte value in a 33-byte buffer is followed by 28
            // zeros and can be read as text.
            boundedFill(query.value, capacity, 0);
            if (entry.valueLength > 0) {
                std::memcpy(query.value, block + valueAt(entry), entry.valueLength);
            }
            query.length = entry.valueLength;
            query.found = true;
            break;
        }
    }
    return EntryResult::Ok;
}

EntryResult formatBoardInfoBlock(BoardRegion region, uint8_t* block, uint32_t capacity) {
    if (block == nullptr || capacity < kBoardInfoBlockSize) {
        return EntryResult::SizeNotAllowed;
    }
    boundedFill(block, capacity, 0);
    std::memcpy(block, kMagic, 4);
    // Both length fields are 0 now, but validation compares the CRCs of empty ranges too, so all
    // three must be written.
    recomputeCrcs(region, block);
    return EntryResult::Ok;
}

EntryResult storeBoardInfoEntries(BoardRegion region, uint8_t* block, BoardInfoEntry* records,
                                  uint32_t count) {
    if (!firmware::isInfoBlockRegion(region)) {
        return EntryResult::BadSelector;
    }
    if (block == nullptr) {
        return EntryResult::SizeNotAllowed;
    }
    // Without records only the CRCs are renewed. The first result other than Ok ends the loop, and
    // the records after it keep the found they came with.
    for (uint32_t r = 0; records != nullptr && r < count; ++r) {
        EntryResult stored = storeOne(region, block, records[r]);
        if (stored != EntryResult::Ok) {
            // The records stored before stay, in a block whose CRCs hold them.
            recomputeCrcs(region, block);
            return stored;
        }
    }
    recomputeCrcs(region, block);
    return EntryResult::Ok;
}

OrderedJson boardInfoBlockToJson(const uint8_t* block, uint32_t blockSize) {
    // Starts as null rather than an empty array; the first push_back turns it into one.
    OrderedJson result;
    ByteSpan span{block, blockSize};
    uint32_t entries = entryCount(span);
    EntryView entry{};
    for (uint32_t index = 0; index < entries && entryAt(span, index, entry); ++index) {
        const char* key = reinterpret_cast<const char*>(block + entry.at);
        OrderedJson item = OrderedJson::object();
        // A key that fills all 28 bytes has no terminator, so its length is bounded by the field.
        item["key"] = std::string(key, strnlen(key, kBoardInfoKeySize));
        item["type"] = entry.type;
        item["value"] = span.holds(valueAt(entry), entry.valueLength)
                            ? hexText(block + valueAt(entry), entry.valueLength)
                            : std::string();
        item["len"] = entry.valueLength;
        item["offset"] = entry.valueOffset;
        result.push_back(std::move(item));
    }
    return result;
}

}  // namespace rudovad
