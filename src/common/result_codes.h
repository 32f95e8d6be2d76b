// Every result code of the library's internal operations: its name, its number and its
// meaning, one line each. Adding a code is one line in the list below; the enumeration and the
// meaning function are both made from it, so a name and its meaning cannot drift apart.
//
// Each name has one meaning. A few numbers are shared by names of different operations (1,
// 2, 7, 10): the numbers are fixed by the interface the service tools were written against.
// Such a name is tied to the operations it comes from (its context), and resultMeaning gives
// the meaning of the number in the context asked for.
#pragma once

#include <cstdint>

namespace rudovad {

// Which operations a code came from, where one number has a meaning of its own there.
enum class ResultContext {
    Any,      // a meaning shared by every operation
    Board,    // operations on one board: transfers, registers, host switches
    Blob,     // blobs and images held in memory: checks, versions, assembling, splitting
    Entry,    // entries of a board information block
    Json,     // entries imported from JSON text
    Console,  // the firmware console and log
};

// X(name, number, context, meaning)
#define RUDOVAD_RESULT_CODES(X)                                                                    \
    X(kOk, 0, Any, "done")                                                                         \
    X(kBadArgument, 1, Any, "invalid argument")                                                    \
    X(kNotFound, 1, Entry, "the entry was not stored or not found")                                \
    X(kBadImportValue, 1, Json, "a value is not 2 x len hexadecimal digits, or len is above 255")  \
    X(kNoVersionText, 1, Blob, "no version text exists for this region, or the region is unknown") \
    X(kCommandTooLong, 1, Console, "the command is longer than 1023 characters")                   \
    X(kTooSmall, 2, Any, "wrong image size, or the output does not fit")                           \
    X(kStreamFilledBuffer, 2, Console, "the buffer filled before the stream ended")                \
    X(kNoDevice, 3, Any, "no device has this BDF")                                                 \
    X(kTimedOut, 4, Any, "the firmware did not answer in time")                                    \
    X(kTransferRefused, 5, Any,                                                                    \
      "the firmware refused the transfer or the mailbox could not be reached")                     \
    X(kEnableReadFailed, 6, Any, "reading the PCI enable flag failed")                             \
    X(kEnableWriteFailed, 7, Any, "writing the PCI enable flag failed")                            \
    X(kNoRegionAccepts, 7, Blob, "no region accepts the blob")                                     \
    X(kBadSelector, 8, Any, "the region is not a board information block (use 0 or 1)")            \
    X(kRegionTooSmall, 10, Any,                                                                    \
      "the buffer is smaller than the region, or the data longer than the region")                 \
    X(kBadFlashImageSize, 10, Blob, "the flash image is not 1 MiB (0x100000 bytes)")               \
    X(kErasedBlob, 20, Any, "the blob is empty or erased (every byte 0xFF)")                       \
    X(kBadImageLength, 21, Any, "the image is too short or its tag block length is impossible")    \
    X(kBadSignature, 22, Any, "the image signature is wrong for the region")                       \
    X(kWrongModel, 23, Any, "the blob does not belong to this board's model")                      \
    X(kNoVersionTag, 25, Any, "the firmware image carries no version tag")                         \
    X(kBadMagic, 26, Any, "not a board information block (bad magic)")                             \
    X(kSizeNotAllowed, 27, Any,                                                                    \
      "the size is not allowed for the region, or a buffer is too small")                          \
    X(kEntryTableCrcMismatch, 28, Any, "the entry table CRC does not match")                       \
    X(kDataCrcMismatch, 29, Any, "a data CRC does not match")                                      \
    X(kDataHeaderCrcMismatch, 30, Any, "the data header CRC does not match")                       \
    X(kKeyTooLong, 32, Any, "the key is longer than 27 characters")                                \
    X(kNoRoom, 33, Any, "the block has no room for the value")                                     \
    X(kOutcomeUnknown, 11, Any,                                                                    \
      "the write was posted but its completion was not seen in time: read the region back")        \
    X(kRegionDiffers, 12, Any, "the region read back does not hold the data it was compared with") \
    X(kNoImageInRegion, 13, Any, "no image found to trim the region to; it is kept whole")         \
    X(kBoardInfoErased, 34, Any, "the flash image's cu-info or hw-info part is erased")            \
    X(kBoardInfoInvalid, 35, Any,                                                                  \
      "the flash image's cu-info or hw-info part is invalid or of another model")                  \
    X(kNoJournal, 36, Any, "no journal file: no operation was left unfinished")                    \
    X(kJournalDamaged, 37, Any, "the journal file cannot be read or is not a whole record")        \
    X(kJournalNotStored, 38, Any, "the journal file could not be written or removed durably")      \
    X(kBoardBusy, 39, Any, "another process is using the board (its lock is taken)")               \
    X(kBoardLockUnavailable, 40, Any, "the board's lock file cannot be made or used")              \
    X(kEntriesOverlapHeaders, 41, Any, "the entries would reach into the block's headers")         \
    X(kBackupNotJournalled, 42, Any,                                                               \
      "the backup file is not the one the journal names (length or CRC-32 differs)")               \
    X(kCommandOk, 0, Any, "done")                                                                  \
    X(kCommandBadArgument, -1, Any, "no program, or the command line longer than 1024 characters") \
    X(kCommandPipeFailed, -2, Any, "the pipe or the process could not be made")                    \
    X(kCommandFailed, -3, Any,                                                                     \
      "the program was not found, failed, died of a signal or ran out of time")                    \
    X(kCommandOutputCut, -4, Any, "the program's output did not fit")

#define RUDOVAD_RESULT_ENUMERATOR(name, number, context, meaning) name = (number),
enum Result : int32_t { RUDOVAD_RESULT_CODES(RUDOVAD_RESULT_ENUMERATOR) };
#undef RUDOVAD_RESULT_ENUMERATOR

// The one-line meaning of code in context: the context's own meaning of the number, else the
// meaning every operation shares, else "unknown result".
const char* resultMeaning(int32_t code, ResultContext context = ResultContext::Any);

}  // namespace rudovad
