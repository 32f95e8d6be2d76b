// The record a service tool keeps of a destructive operation while it runs: which board and
// region, where the backup of the region lies and what was being written. It is written
// durably before the operation starts and removed after a verified end, so a later run that
// finds it can say what was interrupted and how to put the region back.
//
// The file is text, one "key=value" line per field after a heading line and before an "end"
// line; bytes outside printable ASCII and '%' are written as %XX, so any path survives.
#pragma once

#include <cstdint>
#include <string>

#include "common/firmware_contract.h"
#include "common/result_codes.h"

namespace rudovad::maintenance {

enum class JournalOperation : uint32_t { Write, Erase, Set, Restore };

struct JournalRecord {
    std::string bdf;
    firmware::BoardRegion region = firmware::BoardRegion::CuInfoBlock;
    JournalOperation operation = JournalOperation::Write;
    std::string backupPath;     // the whole region as it was before the operation: absolute
    uint32_t backupLength = 0;  // the backup file's length and CRC-32, which restore checks
    uint32_t backupCrc = 0;
    uint32_t dataLength = 0;  // bytes being written (0 for none)
    uint32_t dataCrc = 0;     // CRC-32 of them, as the mailbox computes it
};

// The checksum a record keeps of the data being written: CRC-32 as the mailbox computes it.
uint32_t journalDataCrc(const uint8_t* data, uint32_t length);

// The journal file of one board in stateDir: "flash-DDDD-BB-DD.F.journal".
std::string journalPath(const std::string& stateDir, const std::string& bdf);

// The record's text, and back. decodeJournal is false for text that is not a whole record
// (a heading, every field once, a known region, the end line); record is then unspecified.
std::string encodeJournal(const JournalRecord& record);
bool decodeJournal(const std::string& text, JournalRecord& record);

// Writes the record to path durably: a temporary file beside it (named by this process and a
// random suffix, created exclusively, so two processes never share one), flushed to the disk,
// renamed over path, and the directory flushed. Ok, or JournalNotStored with nothing at
// path changed.
BoardResult writeJournal(const std::string& path, const JournalRecord& record);
// Ok with the record; NoJournal when path does not exist; JournalDamaged when it
// cannot be read, is not a whole record, or is not a regular file (a symbolic link is not
// followed, and a FIFO or device is not waited on).
BoardResult readJournal(const std::string& path, JournalRecord& record);
// Removes the journal durably (the directory is flushed). Ok also when there was none;
// JournalNotStored when it stays.
BoardResult removeJournal(const std::string& path);

}  // namespace rudovad::maintenance
