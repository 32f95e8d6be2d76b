// The steps around every change to a board's flash, so that nothing is lost: a backup of the
// region first (unless --no-backup), a journal written durably before the change and removed
// after a verified end, and an honest outcome. A change whose end was not seen or not verified
// is followed by a read-back that says what the region holds, and the journal stays until the
// region is as wanted.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board_target.h"
#include "maintenance/journal.h"
#include "options.h"
#include "output.h"

namespace rudovad::flashtool {

struct Change {
    BoardRegion region = BoardRegion::CuInfoBlock;
    maintenance::JournalOperation operation = maintenance::JournalOperation::Write;
    std::string label;          // the step's name: "writing firmware"
    std::string failedWhat;     // "writing the region" in "... failed: code N"
    std::vector<uint8_t> data;  // what is written, for the journal's checksum
    uint32_t postedBytes = 0;   // shown as posted
    bool backedUp = true;       // a backup is taken first (false with --no-backup)
    std::string journalBackup;  // without a backup of its own: the backup the journal names
    // What the region's first bytes hold after the change, when the tool knows it.
    std::optional<std::vector<uint8_t>> expected;
    // Checks the end when expected cannot: Ok when the change is there.
    std::function<BoardResult()> checkEnd;
    std::string verifiedText;  // printed after a verified end: "verified: ..."
    std::string doneText;      // printed last: "cu-info erased"
    // Makes the change, the display already showing it posted; the result of the library call.
    std::function<LibraryCode(ProgressDisplay&)> apply;
};

// Runs the change on target with its backup, journal and verification; the exit code.
int carryOutChange(const CommandLine& line, const BoardTarget& target, const Change& change);

// 1 (printed) when a journal of an unfinished operation on target stands in the way of a new
// change; 0 otherwise.
int refuseWhileUnfinished(const CommandLine& line, const BoardTarget& target);

}  // namespace rudovad::flashtool
