// Subcommands that change a board: write, erase, set and restore. Each checks its options once
// into the request, then on every GPU says what it would do and is confirmed first; the steps
// around the change itself are in guarded_change.h.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "backup.h"
#include "blob_description.h"
#include "board_steps.h"
#include "commands.h"
#include "common/firmware_contract.h"
#include "confirmation.h"
#include "digest.h"
#include "exit_codes.h"
#include "files.h"
#include "guarded_change.h"
#include "maintenance/maintenance.h"
#include "output.h"
#include "state_dir.h"

namespace rudovad::flashtool {

namespace {

namespace mt = rudovad::maintenance;
using tools::kExitFailure;
using tools::kExitOk;

// Only an image of exactly this size has its board information blocks looked at and filled in by
// keepBoardIdentity.
constexpr uint32_t kFlashImageSize = firmware::sizeOfRegion(BoardRegion::FlashImage);
constexpr uint32_t kVersionTextSize = 64;

// The checks every changing command makes on its options, before any file or board.
int checkChangeOptions(const CommandLine& line, Request& request) {
    // A nonzero code stops here, before the input file is opened or a board is touched.
    if (int code = checkConfirmationPossible(line, line.command); code != kExitOk) {
        return code;
    }
    if (line.has("--no-backup") && line.has("--backup")) {
        return usageError("--backup and --no-backup exclude each other");
    }
    // The policy is filled once and shared by the GPUs of the run; the backup options are not part
    // of it and are read from the command line where needed.
    request.policy.dryRun = line.has("--dry-run");
    request.policy.force = line.has("--force");
    request.policy.ifNewer = line.has("--if-newer");
    request.policy.keepBoardInfo = line.has("--keep-board-info");
    return kExitOk;
}

// The command line one GPU's change runs with: its own board and, unless --no-backup, the
// backup file chosen for it, so the journal and the results name the same file.
CommandLine lineFor(const Request& request, const GpuTarget& gpu, const std::string& backup) {
    // A copy, because request.line serves the other GPUs too: writing one GPU's address or backup
    // file into it would carry over to the next.
    CommandLine line = request.line;
    line.options["--bdf"] = gpu.bdf;
    if (!backup.empty()) {
        line.options["--backup"] = backup;
    }
    return line;
}

// Nothing to go on with the change; otherwise the exit code (0 after a dry run).
StopCode decide(const Request& request, const std::string& change, GpuResult& result) {
    // StopCode tells "go on" from "stop with 0" by whether it holds a value. A dry run returns a
    // held 0, so callers must test for the value and not for a nonzero code.
    switch (confirmChange(request.line, change)) {
        case Decision::Proceed:
            return std::nullopt;
        case Decision::DryRunShown:
            result.outcome = "dry-run";
            return kExitOk;
        case Decision::Declined:
            break;
    }
    result.outcome = "declined";
    return reportError("not confirmed, nothing changed");
}

// Words the backup for the question and the dry run. A dry run has no file name chosen, so without
// --backup the text names the backups folder and not a file.
std::string backupClause(const Request& request) {
    const CommandLine& line = request.line;
    if (line.has("--no-backup")) {
        return ", without a backup";
    }
    return ", after saving it to " + (line.has("--backup")
                                          ? line.get("--backup")
                                          : "a new file in " + stateDirOf(line) + "/backups");
}

// The backup file of this GPU's change: --backup, a new file in the state folder, or none.
// False (printed) when no name can be made.
bool chooseBackup(const Request& request, const GpuTarget& gpu, BoardRegion region,
                  std::string& path) {
    path.clear();
    if (request.line.has("--no-backup") || request.line.has("--backup")) {
        path = request.line.get("--backup");
        return true;
    }
    // Callers skip this in a dry run and call it before the question, so a name that cannot be
    // made stops the change while the board is still untouched.
    std::string error;
    std::optional<std::string> made =
        newBackupPath(request.line, boardOf(request, gpu), region, error);
    if (!made) {
        reportError("backup not taken, nothing changed: " + error);
        return false;
    }
    path = *made;
    return true;
}

// An unfinished operation on the board stands in the way of a new change: the journal is read
// once, said, and the change refused.
int refuseOverJournal(const Request& request, const GpuTarget& gpu, GpuResult& result) {
    mt::JournalRecord record;
    const BoardTarget target = boardOf(request, gpu);
    // Only NoJournal lets the change go on. A journal that exists but cannot be read refuses it as
    // well, since it may stand for an operation that was cut short.
    if (reportUnfinished(request.line, target, record) == BoardResult::NoJournal) {
        return kExitOk;
    }
    result.outcome = "refused";
    return reportError("nothing changed: an operation on " + gpu.bdf +
                       " is unfinished; restore the region first, or remove the journal " +
                       journalFileOf(request.line, target) + " once the region is as wanted");
}

// Fills what the changes have in common. The caller adds the label, the data, the expected end
// state and the apply step; restore also sets backedUp again, as its journal form takes no new
// backup.
Change regionChange(const Request& request, BoardRegion region, mt::JournalOperation operation) {
    Change change;
    change.region = region;
    change.operation = operation;
    change.backedUp = !request.line.has("--no-backup");
    return change;
}

// The change's own result, kept for the report: nothing while the change has not run.
using CodeCell = std::shared_ptr<std::optional<LibraryCode>>;

// Progress of a write: the library calls back on every completion poll.
std::function<LibraryCode(ProgressDisplay&)> writing(BoardRegion region,
                                                     const std::vector<uint8_t>& data,
                                                     const BoardTarget& target, bool restore,
                                                     bool forced, CodeCell code) {
    // data is captured by reference and the rest by value. The callers pass change.data, so the
    // returned function may run only while that Change is alive and in place; a temporary vector
    // here would leave it reading freed memory.
    return [=, &data](ProgressDisplay& display) {
        uint32_t polls = 0;
        auto progress = [&](const char*, uint32_t completionFlag, uint32_t) {
            // A completion flag of 1 does not advance the display; any other value counts as one
            // more poll waited. The count starts again at 1 whenever the returned function is
            // called.
            if (completionFlag != 1) {
                display.waiting(++polls);
            }
        };
        const auto length = static_cast<uint32_t>(data.size());
        const char* bdf = target.bdf.c_str();
        BoardResult written = BoardResult::Ok;
        // restore is looked at before forced, so a restore goes through restoreRegion whatever
        // forced says.
        if (restore) {
            written = mt::restoreRegion(region, data.data(), length, bdf, target.retries, progress);
        } else if (forced) {
            written =
                mt::writeRegionForced(region, data.data(), length, bdf, target.retries, progress);
        } else {
            written = mt::writeRegion(region, data.data(), length, bdf, target.retries, progress);
        }
        *code = codeOf(written);
        return **code;
    };
}

// Runs the change on the GPU and says how it ended: verified, failed (the journal settled) or
// unfinished (the journal stays for restore).
int carryOut(const Request& request, const GpuTarget& gpu, const Change& change,
             const std::string& backup, const CodeCell& code, GpuResult& result) {
    const CommandLine line = lineFor(request, gpu, backup);
    const BoardTarget target = boardOf(request, gpu);
    const int exitCode = carryOutChange(line, target, change);
    // The cell is filled by the change's apply step, which shares it through the pointer. Still
    // empty here means that apply never ran, for instance because an earlier step failed, and
    // result.code is then left as it was.
    if (*code) {
        result.code = *code;
    }
    mt::JournalRecord record;
    // Read after the change has ended, because the exit code alone cannot tell a settled failure
    // from one that restore must still deal with. A journal that is present but unreadable counts
    // as staying.
    const bool journalStays =
        mt::readJournal(journalFileOf(line, target), record) != BoardResult::NoJournal;
    result.outcome = exitCode == kExitOk ? "verified" : journalStays ? "unfinished" : "failed";
    if (!backup.empty()) {
        std::string error;
        // The file is read back from disk, so the reported hash is that of what was saved. When it
        // cannot be read, for instance because the change stopped before the backup was written,
        // the result names no backup and the exit code is unchanged.
        std::optional<std::vector<uint8_t>> saved =
            readFileBytes(backup, firmware::sizeOfRegion(change.region), error);
        if (saved) {
            result.backup = backup;
            result.backupSha256 = sha256Hex(*saved);
        }
    }
    return exitCode;
}

std::string partsText(uint32_t parts) {
    // parts is a bit mask, so both blocks together have to be compared before either one alone.
    if (parts == (mt::kCuInfoPart | mt::kHwInfoPart)) {
        return "cu-info and hw-info blocks";
    }
    return parts == mt::kCuInfoPart ? "cu-info block" : "hw-info block";
}

// A flash image keeps the board's identity: erased board information parts (or every part
// with --keep-board-info) are filled with the board's own blocks. The blob check's result
// after that, or the exit code (printed).
Outcome<BoardResult> keepBoardIdentity(const Request& request, const BoardTarget& target,
                                       std::vector<uint8_t>& image, BoardResult check) {
    const ChangePolicy& policy = request.policy;
    // --force leaves the image exactly as given. Otherwise the blocks are touched in two cases:
    // the check found them erased, or --keep-board-info asks for the board's own whatever the
    // image holds.
    if (policy.force || (check != BoardResult::BoardInfoErased && !policy.keepBoardInfo)) {
        return {check};
    }
    if (check == BoardResult::BoardInfoInvalid && !policy.keepBoardInfo) {
        return {check};  // refused by the caller, with the way out named
    }
    // Starts with both blocks, which is what --keep-board-info means, and narrows to the erased
    // ones without it. With cu-info erased and hw-info filled, parts becomes kCuInfoPart alone and
    // the image's own hw-info block stays.
    uint32_t parts = mt::kCuInfoPart | mt::kHwInfoPart;
    mt::ImageBoardInfo found;
    if (!policy.keepBoardInfo &&
        mt::checkImageBoardInfo(image.data(), static_cast<uint32_t>(image.size()), kAnyModel,
                                found) == BlobResult::BoardInfoErased) {
        parts = (found.cuInfo == BlobResult::ErasedBlob ? mt::kCuInfoPart : 0) |
                (found.hwInfo == BlobResult::ErasedBlob ? mt::kHwInfoPart : 0);
    }
    // Changes image in place, so the caller must pass a copy it can spare for this one board.
    const BoardResult carried =
        mt::carryBoardInfoIntoImage(image.data(), static_cast<uint32_t>(image.size()), parts,
                                    target.bdf.c_str(), target.retries);
    if (carried != BoardResult::Ok) {
        return {std::nullopt, reportFailure("nothing written: the board's own " + partsText(parts) +
                                                " cannot be carried into the image",
                                            carried)};
    }
    std::printf("keeping the board's identity: its %s carried into the image\n",
                partsText(parts).c_str());
    // The first check judged the image before its blocks were filled in. The new bytes need their
    // own verdict, and this is the one the caller goes by.
    return {mt::checkBlobForBoard(BoardRegion::FlashImage, image.data(),
                                  static_cast<uint32_t>(image.size()), target.bdf.c_str())};
}

// What the board check says of data, and what the person can do about it.
int refuseUnsuited(BoardRegion region, BoardResult check) {
    // The --keep-board-info advice is given only where it could help: a flash image whose board
    // information is erased or invalid. For the other refusals --force is the one way named.
    std::string wayOut = "--force writes it anyway";
    if (region == BoardRegion::FlashImage &&
        (check == BoardResult::BoardInfoErased || check == BoardResult::BoardInfoInvalid)) {
        wayOut = "--keep-board-info keeps the board's own blocks, --force writes it as it is";
    }
    return reportFailure("refused, nothing written (" + wayOut + ")", check);
}

// The region whose image carries the version of what is written: a flash image's version is
// its firmware's.
BoardRegion versionedRegion(BoardRegion region) {
    // The board's version and the input's are both looked up through this mapping; using it on one
    // side only would compare versions of different things.
    return region == BoardRegion::FlashImage ? BoardRegion::McuFirmware : region;
}

bool hasImageVersion(BoardRegion region) {
    return firmware::isImageRegion(region) || region == BoardRegion::FlashImage;
}

// The version of the image the board's region holds now; nothing when it holds none.
std::optional<FirmwareVersion> boardVersion(BoardRegion region, const BoardTarget& target) {
    char text[kVersionTextSize] = {};
    ProgressDisplay display(std::string("reading the version of ") + regionName(region),
                            target.retries);
    display.posted(0);
    const BoardResult result = whileWaiting(display, [&] {
        return mt::readRegionVersion(versionedRegion(region), text, sizeof text, target.bdf.c_str(),
                                     target.retries);
    });
    // A failed read and a text that does not parse both end as "no version" and are not errors
    // here. weighVersions decides whether a missing version matters.
    std::optional<FirmwareVersion> version =
        result == BoardResult::Ok ? parseFirmwareVersion(text) : std::nullopt;
    display.finish(version ? version->text : "no version");
    return version;
}

// Whether the board's version lets the write go on: nothing to go on, or the exit code (0 for a
// board already at the image's version).
StopCode weighVersions(const Request& request, const GpuTarget& gpu,
                       const std::optional<FirmwareVersion>& before, GpuResult& result) {
    const std::optional<FirmwareVersion>& image = request.dataVersion;
    const char* region = regionName(*request.region);
    // This comes before the --force test, so with --if-newer an unknown version on either side
    // refuses the write even when --force is given too.
    if (request.policy.ifNewer && (!image || !before)) {
        result.outcome = "refused";
        return reportError(std::string("nothing written on ") + gpu.bdf + ": --if-newer needs " +
                           (image ? "the board's " : "the image's ") + region +
                           " version, which is not known");
    }
    // Without --if-newer a missing version is no obstacle: there is nothing to compare, and the
    // write goes on to the question.
    if (!image || !before || request.policy.force) {
        return std::nullopt;
    }
    const VersionOrder order = compareVersions(*image, *before);
    // The held 0 makes this GPU count as a success without a write, and no question is asked and
    // no backup taken for it.
    if (order == VersionOrder::Same) {
        result.outcome = "skipped";
        std::printf(
            "%s on %s is already at version %s (the image's %s): skipped; --force "
            "writes it again\n",
            region, gpu.bdf.c_str(), before->text.c_str(), image->text.c_str());
        return kExitOk;
    }
    // An older image is refused only under --if-newer. Without that option a downgrade goes on,
    // and the question shows both versions.
    if (order == VersionOrder::Older && request.policy.ifNewer) {
        result.outcome = "refused";
        return reportError(std::string("nothing written on ") + gpu.bdf + ": the image's " +
                           region + " version " + image->text + " is older than the board's " +
                           before->text + " (--if-newer)");
    }
    return std::nullopt;
}

std::string versionClause(const GpuResult& result) {
    // Both versions empty means there is nothing to say, as for a region without an image version.
    // With one of them empty, that side reads "unknown": before "" and after X gives "(version
    // unknown → X)".
    if (result.versionBefore.empty() && result.versionAfter.empty()) {
        return "";
    }
    return " (version " + (result.versionBefore.empty() ? "unknown" : result.versionBefore) +
           " \u2192 " + (result.versionAfter.empty() ? "unknown" : result.versionAfter) + ")";
}

}  // namespace

int writeFileToBoardRegion(const Request& request, const GpuTarget& gpu, GpuResult& result) {
    // The order matters: the journal first, since an unfinished operation rules out a new change;
    // then the board check and the versions, which can refuse or skip without asking; then the
    // backup's name and the question. The region is written only by carryOut at the end.
    const BoardRegion region = *request.region;
    const BoardTarget target = boardOf(request, gpu);
    result.imageSha256 = request.dataSha256;
    if (int code = refuseOverJournal(request, gpu, result); code != kExitOk) {
        return code;
    }
    // A copy for this board: keepBoardIdentity may write the board's own blocks into it, and the
    // next GPU must start again from the file's bytes.
    std::vector<uint8_t> data = request.data;
    BoardResult check = mt::checkBlobForBoard(
        region, data.data(), static_cast<uint32_t>(data.size()), target.bdf.c_str());
    if (region == BoardRegion::FlashImage && data.size() == kFlashImageSize) {
        const Outcome<BoardResult> kept = keepBoardIdentity(request, target, data, check);
        // An empty value means that the message is already printed, so its exit code is passed on
        // as it is.
        if (!kept.value) {
            result.outcome = "refused";
            return kept.exitCode;
        }
        check = *kept.value;
    }
    // Forced means both that the check failed and that --force was given. An image the check
    // accepts is written through the ordinary writeRegion even with --force.
    const bool forced = check != BoardResult::Ok && request.policy.force;
    if (check != BoardResult::Ok && !forced) {
        result.outcome = "refused";
        result.code = codeOf(check);
        return refuseUnsuited(region, check);
    }
    if (hasImageVersion(region)) {
        const std::optional<FirmwareVersion> before = boardVersion(region, target);
        // Both versions are stored before the question because versionClause builds its text from
        // result. versionAfter is at this point only what the image promises; it is taken back
        // below when the change does not end verified.
        result.versionBefore = before ? before->text : "";
        result.versionAfter = request.dataVersion ? request.dataVersion->text : "";
        // Tests whether a code is held, not whether it is nonzero: a board already at the image's
        // version returns a held 0 and must stop here.
        if (const StopCode stop = weighVersions(request, gpu, before, result)) {
            return *stop;
        }
    }
    std::string backup;
    // A dry run writes nothing, so it neither needs a backup name nor fails for want of one.
    if (!request.policy.dryRun && !chooseBackup(request, gpu, region, backup)) {
        result.outcome = "refused";
        return kExitFailure;
    }
    if (const StopCode stop =
            decide(request,
                   "write " + std::to_string(data.size()) + " bytes of " + request.file +
                       versionClause(result) + " to " + regionPlace(region) + " on " + gpu.bdf +
                       backupClause(request) + ", then read it back to verify (image sha256 " +
                       request.dataSha256 + ")",
                   result)) {
        return *stop;
    }
    if (forced) {
        reportExit(0, "--force: writing although the board check says code " +
                          std::to_string(numberOf(check)) + " (" + meaningOf(check) + ")");
    }
    // Shared between the apply step, which fills it, and carryOut, which reads it once the change
    // has ended.
    CodeCell written = std::make_shared<std::optional<LibraryCode>>();
    Change change = regionChange(request, region, mt::JournalOperation::Write);
    change.label = std::string("writing ") + regionName(region);
    change.failedWhat = "writing the region";
    // From data and not request.data: these are the bytes after any board information was carried
    // in, and the same ones are expected on reading back. Taking the file's bytes for either would
    // make the comparison fail for an image whose blocks were filled in.
    change.data = data;
    change.postedBytes = static_cast<uint32_t>(data.size());
    change.expected = data;
    change.verifiedText = std::string("verified: ") + regionName(region) + " matches the " +
                          std::to_string(data.size()) + " bytes written";
    // Binds to change.data itself and not to the local data, so change must not be moved or copied
    // away before carryOut has run it.
    change.apply = writing(region, change.data, target, false, forced, written);
    const int code = carryOut(request, gpu, change, backup, written, result);
    if (code != kExitOk) {
        result.versionAfter.clear();  // not known after a change that did not end verified
    }
    return code;
}

int eraseBoardRegion(const Request& request, const GpuTarget& gpu, GpuResult& result) {
    const BoardRegion region = *request.region;
    if (int code = refuseOverJournal(request, gpu, result); code != kExitOk) {
        return code;
    }
    std::string backup;
    // The name is chosen before the question, so a yes is never followed by a refusal for want of
    // a backup file name.
    if (!request.policy.dryRun && !chooseBackup(request, gpu, region, backup)) {
        result.outcome = "refused";
        return kExitFailure;
    }
    if (const StopCode stop = decide(request,
                                     "erase " + regionPlace(region) + " on " + gpu.bdf +
                                         " (every byte set to 0xff)" + backupClause(request),
                                     result)) {
        return *stop;
    }
    CodeCell erased = std::make_shared<std::optional<LibraryCode>>();
    Change change = regionChange(request, region, mt::JournalOperation::Erase);
    change.label = std::string("erasing ") + regionName(region);
    change.failedWhat = "erasing the region";
    change.postedBytes = firmware::sizeOfRegion(region);
    // An erase has no input to compare with, so its end state is built here: as many 0xff bytes as
    // the region holds.
    change.expected = std::vector<uint8_t>(firmware::sizeOfRegion(region), 0xFF);
    change.verifiedText = std::string("verified: ") + regionName(region) + " is erased (" +
                          std::to_string(firmware::sizeOfRegion(region)) + " bytes 0xff)";
    change.doneText = std::string(regionName(region)) + " erased";
    // The apply step captures its own copies of the region, the board and the cell pointer; the
    // address it hands to the library therefore lives as long as the step does.
    const BoardTarget board = boardOf(request, gpu);
    change.apply = [region, board, erased](ProgressDisplay& display) {
        *erased = codeOf(whileWaiting(
            display, [&] { return mt::eraseRegion(region, board.bdf.c_str(), board.retries); }));
        return **erased;
    };
    return carryOut(request, gpu, change, backup, erased, result);
}

// The value the key holds on the board now, as a person reads it, for the dry run and the
// question; "not stored" when the block has no such key. The block's window shows it without a
// request to the firmware.
std::string currentValueText(const Request& request, const BoardTarget& target) {
    std::vector<uint8_t> stored(kBoardInfoMaxValueLength + 1, 0);
    // The entry only borrows its memory: the key's characters belong to request and the value is
    // written into stored. Both outlive the call and the use of entry below.
    BoardInfoEntry entry{request.key.c_str(), 0, stored.data(),
                         static_cast<uint32_t>(stored.size()), false};
    const EntryResult result = mt::readBoardInfoEntries(*request.region, &entry, 1, true,
                                                        target.bdf.c_str(), target.retries);
    // A failed read becomes part of the text and does not stop the command: the question then
    // shows the current value as unknown, with the code.
    if (result != EntryResult::Ok) {
        return "unknown (code " + std::to_string(numberOf(result)) + ")";
    }
    // The read can succeed without finding the key, so found has to be tested before entry.length
    // is used.
    if (!entry.found) {
        return "not stored";
    }
    return "hex " + toHex(stored.data(), entry.length);
}

int setBoardValue(const Request& request, const GpuTarget& gpu, GpuResult& result) {
    const BoardRegion region = *request.region;
    const BoardTarget target = boardOf(request, gpu);
    if (int code = refuseOverJournal(request, gpu, result); code != kExitOk) {
        return code;
    }
    // The escaped form is for messages only. The firmware is given request.key through rawKey;
    // storing under the escaped text could name another key.
    const std::string key = escapeForTerminal(request.key);
    const std::string current = currentValueText(request, target);
    // Recorded before the question, so a dry run or a declined change reports the present value as
    // well.
    result.members["value_before"] = current;
    std::string backup;
    if (!request.policy.dryRun && !chooseBackup(request, gpu, region, backup)) {
        result.outcome = "refused";
        return kExitFailure;
    }
    const std::vector<uint8_t>& value = request.value;
    if (const StopCode stop =
            decide(request,
                   "store " + key + " = hex " + toHex(value.data(), value.size()) + " (" +
                       std::to_string(value.size()) + " bytes; now " + current + ") in " +
                       regionPlace(region) + " on " + gpu.bdf + backupClause(request),
                   result)) {
        return *stop;
    }
    CodeCell stored = std::make_shared<std::optional<LibraryCode>>();
    Change change = regionChange(request, region, mt::JournalOperation::Set);
    change.label = "updating " + key;
    change.failedWhat = "storing " + key;
    change.data = value;
    change.postedBytes = static_cast<uint32_t>(value.size());
    // Copied so that the apply and checkEnd steps each keep their own key and value and do not
    // depend on request.
    const std::string rawKey = request.key;
    change.apply = [region, target, rawKey, value, stored](ProgressDisplay& display) {
        *stored = codeOf(whileWaiting(display, [&] {
            return mt::setBoardInfoValue(region, rawKey.c_str(), value.data(),
                                         static_cast<uint32_t>(value.size()), target.bdf.c_str(),
                                         target.retries);
        }));
        return **stored;
    };
    // The block's other bytes are the firmware's to arrange: the value read back is the check.
    // A failed read is told as a board result: the number as it came.
    change.checkEnd = [region, target, rawKey, value]() -> BoardResult {
        // Read from the board again after the change and compared with the bytes asked for. A
        // difference is reported as RegionDiffers, the board result for a region that is not as
        // wanted.
        std::vector<uint8_t> read(kBoardInfoMaxValueLength + 1, 0);
        EntryResult found = mt::getBoardInfoValue(region, rawKey.c_str(), read.data(),
                                                  static_cast<uint32_t>(read.size()), false,
                                                  target.bdf.c_str(), target.retries);
        if (found != EntryResult::Ok) {
            return resultAs<BoardResult>(found);
        }
        return std::equal(value.begin(), value.end(), read.begin()) ? BoardResult::Ok
                                                                    : BoardResult::RegionDiffers;
    };
    change.verifiedText = "verified: " + key + " reads back as stored";
    change.doneText = key + " stored";
    return carryOut(request, gpu, change, backup, stored, result);
}

int restoreBoardRegion(const Request& request, const GpuTarget& gpu, GpuResult& result) {
    const BoardTarget target = boardOf(request, gpu);
    const CommandLine& line = request.line;
    // Two forms share this function. Without a file, the journal names both the region and the
    // backup; with one, the request does. prepareRestore leaves request.file empty for the journal
    // form, and this test depends on that.
    const bool fromJournal = request.file.empty();
    mt::JournalRecord record;
    std::string path = request.file;
    // In the journal form the request has no region, and the fallback is only there to initialise
    // the variable: record.region replaces it before it is used.
    BoardRegion region = request.region.value_or(BoardRegion::CuInfoBlock);
    const std::string journal = journalFileOf(line, target);
    const BoardResult found = mt::readJournal(journal, record);
    if (fromJournal) {
        // No journal and an unusable journal are told apart: the first means there is nothing to
        // do and names the other form of the command, while the second is reported with its code.
        if (found == BoardResult::NoJournal) {
            result.outcome = "nothing-to-restore";
            return reportError("nothing to restore on " + gpu.bdf + ": no journal in " +
                               stateDirOf(line) + "; name a backup with --region R FILE");
        }
        if (found != BoardResult::Ok) {
            result.code = codeOf(found);
            return reportFailure("the journal " + journal + " cannot be used", found);
        }
        if (record.backupPath.empty()) {
            return reportError("the unfinished " + operationText(record) +
                               " took no backup (--no-backup): nothing to restore from");
        }
        // A change that reached the board is not rolled back.
        if (boardHoldsJournalledData(record, target)) {
            // The region already holds what the interrupted change was meant to put there, so only
            // the journal is brought to its end. Writing the backup back would undo a change that
            // succeeded.
            result.outcome = "finished";
            return endFinishedJournal(record, target, journal);
        }
        path = record.backupPath;
        region = record.region;
    } else if (found != BoardResult::NoJournal) {
        // Any journal blocks a restore from a file, an unreadable one included, as the file may
        // not be the backup that the interrupted operation needs.
        result.outcome = "refused";
        return reportError("nothing changed: " + gpu.bdf +
                           " has a journal of an unfinished operation; restore without a "
                           "FILE puts its backup back");
    }
    std::string error;
    // The file of the second form was read once while the request was prepared. The journal's
    // backup is read here, since each GPU's journal can name a different one.
    std::optional<std::vector<uint8_t>> data =
        fromJournal ? readFileBytes(path, firmware::sizeOfRegion(region), error) : request.data;
    if (!data) {
        return reportError(error + "; nothing changed");
    }
    // A backup must cover the region to its last byte. For a region of 0x80000 bytes, a file of
    // 0x7ffff is refused here, before the question and before the board is written.
    if (data->size() != firmware::sizeOfRegion(region)) {
        return reportError(path + " holds " + std::to_string(data->size()) + " bytes, " +
                           regionName(region) + " " +
                           std::to_string(firmware::sizeOfRegion(region)) +
                           ": a backup is the whole region; nothing changed");
    }
    // Size alone does not show that the file is the one the interrupted operation saved: it may
    // have been replaced since. It is compared with the journal's record before anything is asked
    // or written.
    if (fromJournal && !backupMatchesJournal(record, *data)) {
        result.outcome = "refused";
        result.code = codeOf(BoardResult::BackupNotJournalled);
        return reportFailure(
            path + " is not the backup the journal " + journal + " names; nothing changed",
            BoardResult::BackupNotJournalled);
    }
    result.imageSha256 = sha256Hex(*data);
    if (fromJournal) {
        std::printf("restoring the %s interrupted on %s from %s\n", operationText(record).c_str(),
                    gpu.bdf.c_str(), path.c_str());
    }
    std::string backup;
    // The journal form takes no new backup: the region may be half written, and the good copy is
    // the file being restored.
    if (!fromJournal && !request.policy.dryRun && !chooseBackup(request, gpu, region, backup)) {
        result.outcome = "refused";
        return kExitFailure;
    }
    if (const StopCode stop =
            decide(request,
                   "write the backup " + path + " (" + describeBlob(region, *data) + ", sha256 " +
                       result.imageSha256 + ") back to " + regionPlace(region) + " on " + gpu.bdf +
                       (fromJournal ? "" : backupClause(request)) + ", then read it back to verify",
                   result)) {
        return *stop;
    }
    CodeCell restored = std::make_shared<std::optional<LibraryCode>>();
    Change change = regionChange(request, region, mt::JournalOperation::Restore);
    // The journal's backup is the region before the interrupted operation: the one to keep.
    change.backedUp = !fromJournal && !line.has("--no-backup");
    // Hands the backup's path on to the change, so that the restore's own journal can still point
    // to it if the restore is interrupted as well.
    change.journalBackup = fromJournal ? path : "";
    change.label = std::string("restoring ") + regionName(region);
    change.failedWhat = "restoring the region";
    change.data = *data;
    change.postedBytes = static_cast<uint32_t>(data->size());
    change.expected = *data;
    change.verifiedText = std::string("verified: ") + regionName(region) + " matches the " +
                          std::to_string(data->size()) + " bytes of " + path;
    change.doneText = std::string(regionName(region)) + " on " + gpu.bdf + " restored";
    // With the restore flag true the library's restoreRegion does the writing, and the forced flag
    // has no effect.
    change.apply = writing(region, change.data, target, true, false, restored);
    // An empty backup name makes carryOut skip the backup's hash and leave the --backup option
    // alone, so the result does not list the restored file as a new backup.
    return carryOut(request, gpu, change, fromJournal ? "" : backup, restored, result);
}

namespace {

// The input file of write and restore, read once: "cannot open FILE: ..." when it cannot be.
int loadInput(Request& request, const std::string& path, BoardRegion region) {
    std::string error;
    std::optional<std::vector<uint8_t>> data =
        readFileBytes(path, firmware::sizeOfRegion(region), error);
    if (!data) {
        return reportError(error + "; nothing changed");
    }
    request.file = path;
    // Moved before hashing, so the hash must be taken from request.data: the local vector no
    // longer holds the bytes.
    request.data = std::move(*data);
    request.dataSha256 = sha256Hex(request.data);
    return kExitOk;
}

// The version an image in the input names, on the scale the board's is read on.
std::optional<FirmwareVersion> imageVersion(BoardRegion region, const std::vector<uint8_t>& data) {
    if (!hasImageVersion(region)) {
        return std::nullopt;
    }
    const uint8_t* image = data.data();
    auto length = static_cast<uint32_t>(data.size());
    if (region == BoardRegion::FlashImage) {
        // In a flash image the firmware is looked for at the start of the data, within the size of
        // its own region. An input shorter than that region has no version to offer, and the test
        // keeps the search from reading past its end.
        const uint32_t room = firmware::sizeOfRegion(BoardRegion::McuFirmware);
        if (length < room) {
            return std::nullopt;
        }
        length = findImageLengthIn(image, room);
    }
    char text[kVersionTextSize] = {};
    // A length of 0 means no image was found; it is tested first so that blobVersion is not called
    // for one. No version is not an error here, as only --if-newer insists on having it.
    if (length == 0 || mt::blobVersion(versionedRegion(region), image, length, text, sizeof text) !=
                           BlobResult::Ok) {
        return std::nullopt;
    }
    return parseFirmwareVersion(text);
}

}  // namespace

int prepareWrite(const CommandLine& line, Request& request) {
    // Checks go from cheap to costly: the options first, then the file, then its hash and version.
    // Every mistake found here ends the command before a board is asked about or changed.
    const Outcome<BoardRegion> named = regionOption(line);
    if (!named.value) {
        return named.exitCode;
    }
    request.region = named.value;
    const BoardRegion region = *request.region;
    if (line.arguments.size() != 1) {
        return usageError("write takes the input file");
    }
    if (line.has("--keep-board-info") && region != BoardRegion::FlashImage) {
        return usageError("--keep-board-info applies to a flash image (region 4)");
    }
    // Stays empty without --sha256, and the comparison below is then skipped. A value that is
    // given but malformed is an error and must not fall back to "not given".
    std::optional<std::string> expected;
    if (line.has("--sha256")) {
        expected = parseSha256(line.get("--sha256"));
        if (!expected) {
            return usageError("--sha256 takes the image's SHA-256: 64 hexadecimal digits");
        }
    }
    if (int code = checkChangeOptions(line, request); code != kExitOk) {
        return code;
    }
    if (int code = loadInput(request, line.arguments[0], region); code != kExitOk) {
        return code;
    }
    if (request.data.empty()) {
        return reportError(request.file + " is empty, nothing written");
    }
    // Compares with the hash of the bytes already in memory, which are the ones written later, so
    // a file that changes on disk afterwards makes no difference.
    if (expected && *expected != request.dataSha256) {
        return reportError(request.file + " has SHA-256 " + request.dataSha256 + ", not the " +
                           *expected + " given with --sha256: nothing written");
    }
    request.dataVersion = imageVersion(region, request.data);
    return kExitOk;
}

int prepareErase(const CommandLine& line, Request& request) {
    const Outcome<BoardRegion> named = regionOption(line);
    if (!named.value) {
        return named.exitCode;
    }
    request.region = named.value;
    if (!line.arguments.empty()) {
        return usageError("erase takes no file");
    }
    return checkChangeOptions(line, request);
}

int prepareSet(const CommandLine& line, Request& request) {
    if (line.arguments.size() != 2) {
        return usageError("set takes a key and a value");
    }
    // --region may be left out here, unlike for write and erase: the hw-info block is then meant.
    request.region = parseRegion(line.get("--region", "hw-info"));
    if (!request.region) {
        return usageError("unknown region " + escapeForTerminal(line.get("--region")));
    }
    // Whether the argument is read as hexadecimal or as text depends on the options in line, so
    // the line is passed along with it.
    std::optional<std::vector<uint8_t>> value = parseValueArgument(line, line.arguments[1]);
    if (!value) {
        return usageError("the value is not hexadecimal (use --text for a text value)");
    }
    request.key = line.arguments[0];
    request.value = std::move(*value);
    return checkChangeOptions(line, request);
}

int prepareRestore(const CommandLine& line, Request& request) {
    if (int code = checkChangeOptions(line, request); code != kExitOk) {
        return code;
    }
    const bool fromJournal = line.arguments.empty();
    // A file needs its region named, because a backup's contents are not used to tell which region
    // it came from.
    if (!fromJournal && (line.arguments.size() != 1 || !line.has("--region"))) {
        return usageError("restore takes no argument (the journal's backup), or --region R FILE");
    }
    // The journal already fixes the region and the backup, so options that would name others are
    // refused rather than ignored.
    if (fromJournal && (line.has("--region") || line.has("--backup") || line.has("--no-backup"))) {
        return usageError("--region, --backup and --no-backup go with a backup FILE");
    }
    if (fromJournal) {
        // Region, file and data stay unset: the empty file name is what tells restoreBoardRegion
        // to go by each board's journal.
        return kExitOk;
    }
    request.region = parseRegion(line.get("--region"));  // checked by main
    return loadInput(request, line.arguments[0], *request.region);
}

}  // namespace rudovad::flashtool
