// Result codes of the board access and maintenance operations. One number may carry a
// context-specific meaning (see each operation); the names give the most common one.
#pragma once

#include <cstdint>

namespace rudovad {

enum BoardResult : int32_t {
    kOk = 0,
    kBadArgument = 1,        // region above 6; imported value malformed; entry not stored/found
    kTooSmall = 2,           // buffer too small; size wrong; stream filled the buffer
    kNoDevice = 3,           // no device has this BDF
    kTimedOut = 4,           // firmware did not answer in time
    kTransferRefused = 5,    // mailbox not mapped, or completion code not the expected one
    kEnableReadFailed = 6,   // reading a PCI enable flag failed (or malformed address)
    kEnableWriteFailed = 7,  // writing it failed; for blob detection: no region accepts it
    kBadSelector = 8,        // region is not a board information block
    kRegionTooSmall = 10,    // buffer smaller than the region, data longer than it
    kOutcomeUnknown = 11,    // write posted, completion not seen in time: read the region back
    kRegionDiffers = 12,     // the region read back does not hold the data compared with
    kNoImageInRegion = 13,   // no valid image found to trim the region to (it is kept whole)
    kErasedBlob = 20,        // empty or all 0xFF
    kBadImageLength = 21,    // image too short, or tag block length impossible
    kBadSignature = 22,
    kWrongModel = 23,
    kNoVersionTag = 25,
    kBadMagic = 26,
    kSizeNotAllowed = 27,
    kEntryTableCrcMismatch = 28,
    kDataCrcMismatch = 29,
    kDataHeaderCrcMismatch = 30,
    kKeyTooLong = 32,
    kNoRoom = 33,
    kBoardInfoErased = 34,   // a flash image whose cu-info or hw-info part is erased
    kBoardInfoInvalid = 35,  // a flash image whose cu-info or hw-info part is invalid or foreign
    kNoJournal = 36,         // no journal file: no operation was left unfinished
    kJournalDamaged = 37,    // a journal file that cannot be read or is not a whole record
    kJournalNotStored = 38,  // a journal file could not be written or removed durably
};

}  // namespace rudovad
