// The result codes of the library's internal operations, one enumeration per family of
// operations, so that a function's type says what its number means. The numbers are fixed by
// the interface the service tools were written against: a few (1, 2, 7, 10) mean one thing in
// one family and another in the next, and within a family each number has one meaning.
//
// Each family is one list of rows {name, number, meaning}; its enumeration and its table of
// meanings are both made from that list, so a name and its meaning cannot drift apart. Rows that
// several families share are written once, in the shared lists below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <type_traits>

namespace rudovad {

// ---- Rows shared by several families: one number, one meaning wherever they appear. ----

#define RUDOVAD_DONE_ROW(X) X(Ok, 0, "done")

// Reaching a board at all.
#define RUDOVAD_DEVICE_ROWS(X)                                                 \
    X(NoDevice, 3, "no device has this BDF")                                   \
    X(TimedOut, 4, "the firmware did not answer in time")                      \
    X(BoardBusy, 39, "another process is using the board (its lock is taken)") \
    X(BoardLockUnavailable, 40, "the board's lock file cannot be made or used")

// Moving a region's bytes through the firmware's mailbox.
#define RUDOVAD_TRANSFER_ROWS(X)                                                                   \
    X(TransferRefused, 5, "the firmware refused the transfer or the mailbox could not be reached") \
    X(RegionTooSmall, 10,                                                                          \
      "the buffer is smaller than the region, or the data longer than the region")                 \
    X(OutcomeUnknown, 11,                                                                          \
      "the write was posted but its completion was not seen in time: read the region back")        \
    X(RegionDiffers, 12, "the region read back does not hold the data it was compared with")

// The checks of a blob: a firmware image's, a board information block's, a flash image's parts.
#define RUDOVAD_CHECK_ROWS(X)                                                                 \
    X(ErasedBlob, 20, "the blob is empty or erased (every byte 0xFF)")                        \
    X(BadImageLength, 21, "the image is too short or its tag block length is impossible")     \
    X(BadSignature, 22, "the image signature is wrong for the region")                        \
    X(WrongModel, 23, "the blob does not belong to this board's model")                       \
    X(NoVersionTag, 25, "the firmware image carries no version tag")                          \
    X(BadMagic, 26, "not a board information block (bad magic)")                              \
    X(SizeNotAllowed, 27, "the size is not allowed for the region, or a buffer is too small") \
    X(EntryTableCrcMismatch, 28, "the entry table CRC does not match")                        \
    X(DataCrcMismatch, 29, "a data CRC does not match")                                       \
    X(DataHeaderCrcMismatch, 30, "the data header CRC does not match")                        \
    X(BoardInfoErased, 34, "the flash image's cu-info or hw-info part is erased")             \
    X(BoardInfoInvalid, 35,                                                                   \
      "the flash image's cu-info or hw-info part is invalid or of another model")

// A region named where only a board information block will do.
#define RUDOVAD_SELECTOR_ROW(X) \
    X(BadSelector, 8, "the region is not a board information block (use 0 or 1)")

// Storing entries into a board information block.
#define RUDOVAD_STORE_ROWS(X)                                 \
    X(KeyTooLong, 32, "the key is longer than 27 characters") \
    X(NoRoom, 33, "the block has no room for the value")      \
    X(EntriesOverlapHeaders, 41, "the entries would reach into the block's headers")

// ---- The families. ----

// Operations on one board: region transfers, registers, the PCI enable switch, the board's
// lock and the journal of a change. A board operation that checks a blob answers with the
// check's code (resultAs).
#define RUDOVAD_BOARD_RESULTS(X)                                                        \
    RUDOVAD_DONE_ROW(X)                                                                 \
    X(BadArgument, 1, "invalid argument")                                               \
    RUDOVAD_DEVICE_ROWS(X)                                                              \
    RUDOVAD_TRANSFER_ROWS(X)                                                            \
    X(EnableReadFailed, 6, "reading the PCI enable flag failed")                        \
    X(EnableWriteFailed, 7, "writing the PCI enable flag failed")                       \
    X(NoImageInRegion, 13, "no image found to trim the region to; it is kept whole")    \
    RUDOVAD_CHECK_ROWS(X)                                                               \
    RUDOVAD_SELECTOR_ROW(X)                                                             \
    RUDOVAD_STORE_ROWS(X)                                                               \
    X(NoJournal, 36, "no journal file: no operation was left unfinished")               \
    X(JournalDamaged, 37, "the journal file cannot be read or is not a whole record")   \
    X(JournalNotStored, 38, "the journal file could not be written or removed durably") \
    X(BackupNotJournalled, 42,                                                          \
      "the backup file is not the one the journal names (length or CRC-32 differs)")

// Blobs and images held in memory: checks, versions, placing, assembling, splitting.
#define RUDOVAD_BLOB_RESULTS(X)                                               \
    RUDOVAD_DONE_ROW(X)                                                       \
    X(UnknownRegionOrNoVersion, 1,                                            \
      "no version text exists for this region, or the region is unknown")     \
    X(TooSmall, 2, "wrong image size, or the output does not fit")            \
    X(NoRegionAccepts, 7, "no region accepts the blob")                       \
    X(BadFlashImageSize, 10, "the flash image is not 1 MiB (0x100000 bytes)") \
    RUDOVAD_CHECK_ROWS(X)                                                     \
    RUDOVAD_SELECTOR_ROW(X)

// Entries of a board information block: finding and storing them in a block held in memory,
// making an empty block, and the entry operations on a board's block.
#define RUDOVAD_ENTRY_RESULTS(X)                            \
    RUDOVAD_DONE_ROW(X)                                     \
    X(NotFound, 1, "the entry was not stored or not found") \
    RUDOVAD_DEVICE_ROWS(X)                                  \
    RUDOVAD_TRANSFER_ROWS(X)                                \
    RUDOVAD_CHECK_ROWS(X)                                   \
    RUDOVAD_SELECTOR_ROW(X)                                 \
    RUDOVAD_STORE_ROWS(X)

// Entries imported into a block from JSON text.
#define RUDOVAD_JSON_IMPORT_RESULTS(X)                                                     \
    RUDOVAD_DONE_ROW(X)                                                                    \
    X(BadImportValue, 1, "a value is not 2 x len hexadecimal digits, or len is above 255") \
    RUDOVAD_CHECK_ROWS(X)                                                                  \
    RUDOVAD_SELECTOR_ROW(X)                                                                \
    RUDOVAD_STORE_ROWS(X)

// The firmware console and log.
#define RUDOVAD_CONSOLE_RESULTS(X)                                        \
    RUDOVAD_DONE_ROW(X)                                                   \
    X(CommandTooLong, 1, "the command is longer than 1023 characters")    \
    X(StreamFilledBuffer, 2, "the buffer filled before the stream ended") \
    RUDOVAD_DEVICE_ROWS(X)

// A program run on the host (host/command_runner.h) and what its output became.
#define RUDOVAD_COMMAND_RESULTS(X)                                                          \
    RUDOVAD_DONE_ROW(X)                                                                     \
    X(BadArgument, -1, "no program, or the command line longer than 1024 characters")       \
    X(PipeFailed, -2, "the pipe or the process could not be made")                          \
    X(Failed, -3, "the program was not found, failed, died of a signal or ran out of time") \
    X(OutputCut, -4, "the program's output did not fit")

// One row of a family's table.
template <typename Family>
struct ResultRow {
    Family value;
    const char* meaning;
};

// The table of each family, made from its list of rows.
template <typename Family>
struct ResultTable;

template <typename Family>
struct IsResultFamily : std::false_type {};

#define RUDOVAD_RESULT_ENUMERATOR(name, number, meaning) name = (number),
#define RUDOVAD_RESULT_ROW(name, number, meaning) {Family::name, (meaning)},
#define RUDOVAD_RESULT_FAMILY(FamilyName, rows)                                  \
    enum class FamilyName : int32_t { rows(RUDOVAD_RESULT_ENUMERATOR) };         \
    template <>                                                                  \
    struct ResultTable<FamilyName> {                                             \
        using Family = FamilyName;                                               \
        static constexpr ResultRow<Family> kRows[] = {rows(RUDOVAD_RESULT_ROW)}; \
    };                                                                           \
    template <>                                                                  \
    struct IsResultFamily<FamilyName> : std::true_type {};                       \
    std::ostream& operator<<(std::ostream& stream, FamilyName result);

RUDOVAD_RESULT_FAMILY(BoardResult, RUDOVAD_BOARD_RESULTS)
RUDOVAD_RESULT_FAMILY(BlobResult, RUDOVAD_BLOB_RESULTS)
RUDOVAD_RESULT_FAMILY(EntryResult, RUDOVAD_ENTRY_RESULTS)
RUDOVAD_RESULT_FAMILY(JsonImportResult, RUDOVAD_JSON_IMPORT_RESULTS)
RUDOVAD_RESULT_FAMILY(ConsoleResult, RUDOVAD_CONSOLE_RESULTS)
RUDOVAD_RESULT_FAMILY(CommandResult, RUDOVAD_COMMAND_RESULTS)

#undef RUDOVAD_RESULT_FAMILY
#undef RUDOVAD_RESULT_ROW
#undef RUDOVAD_RESULT_ENUMERATOR

template <typename Family>
using IfResultFamily = std::enable_if_t<IsResultFamily<Family>::value, int>;

// The number the interface gives result.
template <typename Family, IfResultFamily<Family> = 0>
constexpr int32_t numberOf(Family result) {
    return static_cast<int32_t>(result);
}

// The one-line meaning of result in its family, or "unknown result" for a number the family
// does not have.
template <typename Family, IfResultFamily<Family> = 0>
constexpr const char* meaningOf(Family result) {
    for (const ResultRow<Family>& row : ResultTable<Family>::kRows) {
        if (row.value == result) {
            return row.meaning;
        }
    }
    return "unknown result";
}

// The code of one family handed on by an operation of another, which answers with it as it is:
// the numbers of the rows the families share are the same by design.
template <typename To, typename From, IfResultFamily<To> = 0, IfResultFamily<From> = 0>
constexpr To resultAs(From result) {
    return static_cast<To>(numberOf(result));
}

}  // namespace rudovad
