/*
 * Carries one change to a board region through backup, journal, write and check. carryOutChange
 * takes the backup, stores a journal record, holds the stop signals and hands over to
 * changeUnderJournal, which applies the change and verifies its end. When that end was not seen or
 * does not match, settle reads the region back and compares it with the new data, then with the
 * backup. endJournal runs once the content is known, the change ended well, or it was refused
 * before writing; otherwise the journal stays, and refuseWhileUnfinished turns new changes away
 * because of it.
 */
#include "guarded_change.h"

#include <algorithm>
#include <cstdio>

#include "backup.h"
#include "board_steps.h"
#include "exit_codes.h"
#include "held_signals.h"
#include "maintenance/maintenance.h"
#include "state_dir.h"

namespace rudovad::flashtool {

namespace {

namespace mt = rudovad::maintenance;
using tools::kExitFailure;
using tools::kExitOk;

// Codes after which the region may have changed although the change did not end well.
bool mayHaveChanged(const LibraryCode& code) {
    // changeUnderJournal uses this to choose between a read-back and dropping the journal. A code
    // that can follow a started write must be listed: left out, its failure would count as refused
    // before writing, and endJournal would remove the only record of it.
    return code.is(BoardResult::TimedOut) || code.is(BoardResult::TransferRefused) ||
           code.is(BoardResult::OutcomeUnknown) || code.is(BoardResult::RegionDiffers);
}

// Compares as many bytes as data holds, from the region's start, while the display runs.
// firstDifference is shown for RegionDiffers alone; other failures show their outcome text, as no
// offset belongs to them.
BoardResult compareWithProgress(BoardRegion region, const std::vector<uint8_t>& data,
                                const BoardTarget& target, uint32_t retries,
                                const std::string& label, uint32_t& firstDifference) {
    ProgressDisplay display(label, retries);
    display.posted(0);
    const BoardResult result = whileWaiting(display, [&] {
        return mt::compareRegion(region, data.data(), static_cast<uint32_t>(data.size()),
                                 target.bdf.c_str(), retries, firstDifference);
    });
    display.finish(result == BoardResult::Ok ? "matches"
                   : result == BoardResult::RegionDiffers
                       ? "differs at offset " + hexNumber(firstDifference)
                       : outcomeOf(result));
    return result;
}

// A removal that fails is reported but does not alter the caller's exit code. The file left behind
// still counts as an unfinished operation for refuseWhileUnfinished, hence the advice to remove it
// by hand.
void endJournal(const std::string& journal) {
    const BoardResult removed = mt::removeJournal(journal);
    if (removed != BoardResult::Ok) {
        reportFailure("the journal " + journal + " stays; remove it by hand", removed);
    }
}

// After a change whose end was not seen or not verified: what does the region hold now? The
// new data, what it held before (the backup), or neither. The journal goes only in the first
// two cases.
void settle(const CommandLine& line, const BoardTarget& target, const Change& change,
            const std::optional<Backup>& backup, const std::string& journal) {
    // Wait for the firmware to answer again as long as a normal operation would.
    const uint32_t retries = std::max(target.retries, kDefaultRetries);
    const std::string where = std::string(regionName(change.region)) + " on " + target.bdf;
    const std::string label = std::string("reading back ") + regionName(change.region);
    uint32_t at = 0;
    // Starting from RegionDiffers sends a change without expected data straight to the comparison
    // with the backup; a start value of Ok would skip it.
    BoardResult result = BoardResult::RegionDiffers;
    if (change.expected) {
        result = compareWithProgress(change.region, *change.expected, target, retries, label, at);
        if (result == BoardResult::Ok) {
            std::printf("read back: %s holds the new data: the change is complete\n",
                        where.c_str());
            endJournal(journal);
            return;
        }
    }
    // The backup is tried only after the region was read and found different. With another code
    // the read itself failed, so that code goes on to the "not known" message below.
    if (backup && result == BoardResult::RegionDiffers) {
        result = compareWithProgress(change.region, backup->bytes, target, retries, label, at);
        if (result == BoardResult::Ok) {
            std::printf("read back: %s holds what it held before (as in %s): nothing changed\n",
                        where.c_str(), backup->path.c_str());
            endJournal(journal);
            return;
        }
    }
    // A restore is suggested when a backup exists under either name: one taken for this change, or
    // the one the journal already named.
    const std::string restore = change.backedUp || !change.journalBackup.empty()
                                    ? "restore it with: " + restoreCommand(line, target)
                                    : "no backup was taken: write the region again";
    if (result != BoardResult::RegionDiffers) {
        std::printf(
            "read back failed (code %d, %s): what %s holds is not known; the journal %s "
            "stays; %s\n",
            numberOf(result), meaningOf(result), where.c_str(), journal.c_str(), restore.c_str());
        return;
    }
    // With a backup at hand the offset belongs to the comparison with the backup, the last one to
    // receive at, not to the comparison with the new data.
    std::printf(
        "read back: %s holds %s (first difference at offset %s); the journal %s stays; "
        "%s\n",
        where.c_str(),
        change.expected ? "neither the new data nor what it held before"
                        : "something other than before",
        hexNumber(at).c_str(), journal.c_str(), restore.c_str());
}

BoardResult checkTheEnd(const Change& change, const BoardTarget& target, const std::string& label,
                        uint32_t& firstDifference) {
    // Expected bytes take precedence over checkEnd when a change has both. This first check waits
    // target.retries, while settle raises a shorter limit to kDefaultRetries.
    if (change.expected) {
        return compareWithProgress(change.region, *change.expected, target, target.retries, label,
                                   firstDifference);
    }
    return change.checkEnd ? change.checkEnd() : BoardResult::Ok;
}

int changeUnderJournal(const CommandLine& line, const BoardTarget& target, const Change& change,
                       const std::optional<Backup>& backup, const std::string& journal, int step,
                       int steps);

}  // namespace

// Every result but NoJournal blocks the change, so a journal that is there but cannot be read
// blocks it as well.
int refuseWhileUnfinished(const CommandLine& line, const BoardTarget& target) {
    mt::JournalRecord record;
    if (mt::readJournal(journalFileOf(line, target), record) == BoardResult::NoJournal) {
        return kExitOk;
    }
    // targetOf has said what the journal holds.
    return reportError("nothing changed: an operation on " + target.bdf +
                       " is unfinished; restore the region first, or remove the journal " +
                       journalFileOf(line, target) + " once the region is as wanted");
}

int carryOutChange(const CommandLine& line, const BoardTarget& target, const Change& change) {
    const bool verifies = change.expected.has_value() || static_cast<bool>(change.checkEnd);
    // The change itself is one step, with backup and verification added when they apply: a write
    // with both counts 3 (backup 1, write 2, verify 3), a change with neither counts 1.
    const int steps = (change.backedUp ? 1 : 0) + 1 + (verifies ? 1 : 0);
    int step = 1;
    std::optional<Backup> backup;
    // The signals are not held yet, so Ctrl-C during the backup still ends the tool at once. A
    // failed backup returns here, before the journal or the region is touched.
    if (change.backedUp) {
        const Outcome<std::string> path = backupTarget(line, target, change.region);
        if (!path.value) {
            return path.exitCode;
        }
        Outcome<Backup> taken = takeBackup(
            line, change.region, target, *path.value,
            stepLabel(step++, steps, std::string("backing up ") + regionName(change.region)));
        if (!taken.value) {
            return taken.exitCode;
        }
        backup = std::move(taken.value);
    }

    mt::JournalRecord record;
    record.bdf = target.bdf;
    record.region = change.region;
    record.operation = change.operation;
    record.backupPath = backup ? backup->path : change.journalBackup;
    // A restore from the journal's backup writes that backup: its bytes are the change's.
    const std::vector<uint8_t>& backupBytes = backup ? backup->bytes : change.data;
    // Without any backup the path stays empty, and length and checksum keep the record's defaults.
    if (!record.backupPath.empty()) {
        record.backupLength = static_cast<uint32_t>(backupBytes.size());
        record.backupCrc = mt::journalDataCrc(backupBytes.data(), record.backupLength);
    }
    // An erase writes no data of its own: what the region holds after it stands in.
    const std::vector<uint8_t>& written =
        change.data.empty() && change.expected ? *change.expected : change.data;
    record.dataLength = static_cast<uint32_t>(written.size());
    record.dataCrc = mt::journalDataCrc(written.data(), record.dataLength);
    const std::string journal = journalFileOf(line, target);
    std::string error;
    // The folder must exist before the journal can be stored in it. A failure here leaves the
    // region as it was; a backup already taken is not removed.
    if (!makeFolder(stateDirOf(line), error)) {
        return reportError("journal not stored, nothing changed: " + error);
    }
    // From the journal's write to the verified end nothing but SIGKILL stops the change.
    HeldSignals held(regionName(change.region));
    // The change may start only once the journal is stored, since a killed run leaves nothing else
    // to tell what was under way. On this early return the destructor of held restores the signal
    // mask.
    if (BoardResult stored = mt::writeJournal(journal, record); stored != BoardResult::Ok) {
        return reportFailure("journal " + journal + " not stored, nothing changed", stored);
    }
    const int code = changeUnderJournal(line, target, change, backup, journal, step, steps);
    // Called after the journal has been removed or deliberately kept. If a signal was caught,
    // finish ends the process by that signal and code is never returned.
    held.finish();
    return code;
}

namespace {

// Every failing path returns kExitFailure, even when settle then finds the new data in place:
// settle only prints and handles the journal.
int changeUnderJournal(const CommandLine& line, const BoardTarget& target, const Change& change,
                       const std::optional<Backup>& backup, const std::string& journal, int step,
                       int steps) {
    const bool verifies = change.expected.has_value() || static_cast<bool>(change.checkEnd);
    ProgressDisplay display(stepLabel(step++, steps, change.label), target.retries);
    display.posted(change.postedBytes);
    const LibraryCode result = change.apply(display);
    if (result.is(BoardResult::OutcomeUnknown)) {
        display.finish("unknown: verify");
        reportExit(0, change.label +
                          ": outcome unknown: the firmware did not report the end "
                          "within " +
                          std::to_string(target.retries) +
                          " s; the region may hold the old data, the new or a mix");
        settle(line, target, change, backup, journal);
        return kExitFailure;
    }
    display.finish(outcomeOf(result));
    if (!result.ok()) {
        reportFailure(change.failedWhat + " failed", result);
        if (mayHaveChanged(result)) {
            settle(line, target, change, backup, journal);
        } else {
            endJournal(journal);  // refused before anything was written
        }
        return kExitFailure;
    }
    if (verifies) {
        uint32_t at = 0;
        const BoardResult checked = checkTheEnd(
            change, target,
            stepLabel(step, steps, std::string("verifying ") + regionName(change.region)), at);
        if (checked != BoardResult::Ok) {
            reportError(std::string("verification failed: ") + regionName(change.region) +
                        " on the board differs from what was written" +
                        (checked == BoardResult::RegionDiffers
                             ? ", first at offset " + hexNumber(at)
                             : " (code " + std::to_string(numberOf(checked)) + ", " +
                                   meaningOf(checked) + ")"));
            // The second comparison is not wasted: it may wait longer than the first and also
            // tells old content from a mix.
            settle(line, target, change, backup, journal);
            return kExitFailure;
        }
        std::printf("%s\n", change.verifiedText.c_str());
    }
    // Reached after a verified end, or straight after a successful apply when the change has
    // nothing to verify with.
    endJournal(journal);
    if (!change.doneText.empty()) {
        std::printf("%s\n", change.doneText.c_str());
    }
    return kExitOk;
}

}  // namespace

}  // namespace rudovad::flashtool
