// Subcommands that change a board: write, erase, set and restore. Each says what it would do and
// is confirmed first; the steps around the change itself are in guarded_change.h.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "backup.h"
#include "board_steps.h"
#include "board_target.h"
#include "commands.h"
#include "common/firmware_contract.h"
#include "confirmation.h"
#include "durable_file.h"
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

constexpr uint32_t kFlashImageSize = firmware::sizeOfRegion(BoardRegion::FlashImage);

// The checks a changing command makes before it touches anything, in the order that lets a
// mistake on the command line be told first.
int checkChangeOptions(const CommandLine& line, const std::string& command) {
    if (int code = checkTargetOptions(line); code != kExitOk) {
        return code;
    }
    if (int code = checkConfirmationPossible(line, command); code != kExitOk) {
        return code;
    }
    if (line.has("--no-backup") && line.has("--backup")) {
        return usageError("--backup and --no-backup exclude each other");
    }
    if (line.has("--backup")) {
        const tools::DurableWriteResult check = tools::checkDurableTarget(
            line.get("--backup"),
            line.has("--force") ? tools::ExistingFile::kReplace : tools::ExistingFile::kRefuse);
        if (!check.ok()) {
            return reportError("backup refused, nothing done: " + check.error);
        }
    }
    return kExitOk;
}

// -1 to go on with the change; otherwise the exit code (0 after a dry run).
int decide(const CommandLine& line, const std::string& change) {
    switch (confirmChange(line, change)) {
        case Decision::kProceed:
            return -1;
        case Decision::kDryRunShown:
            return kExitOk;
        case Decision::kDeclined:
            break;
    }
    return reportError("not confirmed, nothing changed");
}

std::string backupClause(const CommandLine& line) {
    if (line.has("--no-backup")) {
        return ", without a backup";
    }
    return ", after saving it to " + (line.has("--backup")
                                          ? line.get("--backup")
                                          : "a new file in " + stateDirOf(line) + "/backups");
}

Change regionChange(const CommandLine& line, BoardRegion region, mt::JournalOperation operation) {
    Change change;
    change.region = region;
    change.operation = operation;
    change.backedUp = !line.has("--no-backup");
    return change;
}

// Progress of a write: the library calls back on every completion poll.
std::function<int32_t(ProgressDisplay&)> writing(BoardRegion region,
                                                 const std::vector<uint8_t>& data,
                                                 const BoardTarget& target, bool restore,
                                                 bool forced) {
    return [=, &data](ProgressDisplay& display) {
        uint32_t polls = 0;
        auto progress = [&](const char*, uint32_t completionFlag, uint32_t) {
            if (completionFlag != 1) {
                display.waiting(++polls);
            }
        };
        const auto length = static_cast<uint32_t>(data.size());
        const char* bdf = target.bdf.c_str();
        if (restore) {
            return mt::restoreRegion(region, data.data(), length, bdf, target.retries, progress);
        }
        return forced ? mt::writeRegionForced(region, data.data(), length, bdf, target.retries,
                                              progress)
                      : mt::writeRegion(region, data.data(), length, bdf, target.retries, progress);
    };
}

std::string partsText(uint32_t parts) {
    if (parts == (mt::kCuInfoPart | mt::kHwInfoPart)) {
        return "cu-info and hw-info blocks";
    }
    return parts == mt::kCuInfoPart ? "cu-info block" : "hw-info block";
}

// A flash image keeps the board's identity: erased board information parts (or every part
// with --keep-board-info) are filled with the board's own blocks. The blob check's code after
// that, or -1 with the exit code printed.
int32_t keepBoardIdentity(const CommandLine& line, const BoardTarget& target,
                          std::vector<uint8_t>& image, int32_t check, int& code) {
    if (line.has("--force") || (check != kBoardInfoErased && !line.has("--keep-board-info"))) {
        return check;
    }
    if (check == kBoardInfoInvalid && !line.has("--keep-board-info")) {
        return check;  // refused by the caller, with the way out named
    }
    uint32_t parts = mt::kCuInfoPart | mt::kHwInfoPart;
    mt::ImageBoardInfo found;
    if (!line.has("--keep-board-info") &&
        mt::checkImageBoardInfo(image.data(), static_cast<uint32_t>(image.size()), -1, found) ==
            kBoardInfoErased) {
        parts = (found.cuInfo == kErasedBlob ? mt::kCuInfoPart : 0) |
                (found.hwInfo == kErasedBlob ? mt::kHwInfoPart : 0);
    }
    const int32_t carried =
        mt::carryBoardInfoIntoImage(image.data(), static_cast<uint32_t>(image.size()), parts,
                                    target.bdf.c_str(), target.retries);
    if (carried != 0) {
        code = reportFailure("nothing written: the board's own " + partsText(parts) +
                                 " cannot be carried into the image",
                             carried, Context::Board);
        return -1;
    }
    std::printf("keeping the board's identity: its %s carried into the image\n",
                partsText(parts).c_str());
    return mt::checkBlobForBoard(BoardRegion::FlashImage, image.data(),
                                 static_cast<uint32_t>(image.size()), target.bdf.c_str());
}

// What the board check says of data, and what the person can do about it.
int refuseUnsuited(BoardRegion region, int32_t check) {
    std::string wayOut = "--force writes it anyway";
    if (region == BoardRegion::FlashImage &&
        (check == kBoardInfoErased || check == kBoardInfoInvalid)) {
        wayOut = "--keep-board-info keeps the board's own blocks, --force writes it as it is";
    }
    return reportFailure("refused, nothing written (" + wayOut + ")", check, Context::Board);
}

}  // namespace

int writeFileToBoardRegion(const CommandLine& line) {
    int code = kExitOk;
    auto region = regionOption(line, code);
    if (!region) {
        return code;
    }
    if (line.arguments.size() != 1) {
        return usageError("write takes the input file");
    }
    if (line.has("--keep-board-info") && *region != BoardRegion::FlashImage) {
        return usageError("--keep-board-info applies to a flash image (region 4)");
    }
    if (code = checkChangeOptions(line, "write"); code != kExitOk) {
        return code;
    }
    std::string error;
    auto data = readFileBytes(line.arguments[0], firmware::sizeOfRegion(*region), error);
    if (!data) {
        return reportFailure(error, 10, Context::Board);
    }
    if (data->empty()) {
        return reportError(line.arguments[0] + " is empty, nothing written");
    }
    auto target = targetOf(line, code);
    if (!target) {
        return code;
    }
    if (code = refuseWhileUnfinished(line, *target); code != kExitOk) {
        return code;
    }
    int32_t check = mt::checkBlobForBoard(*region, data->data(),
                                          static_cast<uint32_t>(data->size()), target->bdf.c_str());
    if (*region == BoardRegion::FlashImage && data->size() == kFlashImageSize) {
        check = keepBoardIdentity(line, *target, *data, check, code);
        if (check < 0) {
            return code;
        }
    }
    const bool forced = check != 0 && line.has("--force");
    if (check != 0 && !forced) {
        return refuseUnsuited(*region, check);
    }
    code = decide(line, "write " + std::to_string(data->size()) + " bytes of " + line.arguments[0] +
                            " to " + regionPlace(*region) + " on " + target->bdf +
                            backupClause(line) + ", then read it back to verify");
    if (code >= 0) {
        return code;
    }
    if (forced) {
        reportExit(0, "--force: writing although the board check says code " +
                          std::to_string(check) + " (" + resultMeaning(check, Context::Board) +
                          ")");
    }
    Change change = regionChange(line, *region, mt::JournalOperation::Write);
    change.label = std::string("writing ") + regionName(*region);
    change.failedWhat = "writing the region";
    change.data = *data;
    change.postedBytes = static_cast<uint32_t>(data->size());
    change.expected = *data;
    change.verifiedText = std::string("verified: ") + regionName(*region) + " matches the " +
                          std::to_string(data->size()) + " bytes written";
    change.apply = writing(*region, change.data, *target, false, forced);
    return carryOutChange(line, *target, change);
}

int eraseBoardRegion(const CommandLine& line) {
    int code = kExitOk;
    auto region = regionOption(line, code);
    if (!region) {
        return code;
    }
    if (!line.arguments.empty()) {
        return usageError("erase takes no file");
    }
    if (code = checkChangeOptions(line, "erase"); code != kExitOk) {
        return code;
    }
    auto target = targetOf(line, code);
    if (!target) {
        return code;
    }
    if (code = refuseWhileUnfinished(line, *target); code != kExitOk) {
        return code;
    }
    code = decide(line, "erase " + regionPlace(*region) + " on " + target->bdf +
                            " (every byte set to 0xff)" + backupClause(line));
    if (code >= 0) {
        return code;
    }
    Change change = regionChange(line, *region, mt::JournalOperation::Erase);
    change.label = std::string("erasing ") + regionName(*region);
    change.failedWhat = "erasing the region";
    change.postedBytes = firmware::sizeOfRegion(*region);
    change.expected = std::vector<uint8_t>(firmware::sizeOfRegion(*region), 0xFF);
    change.verifiedText = std::string("verified: ") + regionName(*region) + " is erased (" +
                          std::to_string(firmware::sizeOfRegion(*region)) + " bytes 0xff)";
    change.doneText = std::string(regionName(*region)) + " erased";
    const BoardRegion erased = *region;
    const BoardTarget board = *target;
    change.apply = [erased, board](ProgressDisplay& display) {
        return whileWaiting(
            display, [&] { return mt::eraseRegion(erased, board.bdf.c_str(), board.retries); });
    };
    return carryOutChange(line, *target, change);
}

int setBoardValue(const CommandLine& line) {
    if (line.arguments.size() != 2) {
        return usageError("set takes a key and a value");
    }
    auto region = parseRegion(line.get("--region", "hw-info"));
    if (!region) {
        return usageError("unknown region " + escapeForTerminal(line.get("--region")));
    }
    auto parsed = parseValueArgument(line, line.arguments[1]);
    if (!parsed) {
        return usageError("the value is not hexadecimal (use --text for a text value)");
    }
    int code = checkChangeOptions(line, "set");
    if (code != kExitOk) {
        return code;
    }
    auto target = targetOf(line, code);
    if (!target) {
        return code;
    }
    if (code = refuseWhileUnfinished(line, *target); code != kExitOk) {
        return code;
    }
    const std::string key = escapeForTerminal(line.arguments[0]);
    const std::vector<uint8_t> value = std::move(*parsed);
    code = decide(line, "store " + key + " = hex " + toHex(value.data(), value.size()) + " (" +
                            std::to_string(value.size()) + " bytes) in " + regionPlace(*region) +
                            " on " + target->bdf + backupClause(line));
    if (code >= 0) {
        return code;
    }
    Change change = regionChange(line, *region, mt::JournalOperation::Set);
    change.label = "updating " + key;
    change.failedWhat = "storing " + key;
    change.data = value;
    change.postedBytes = static_cast<uint32_t>(value.size());
    const BoardRegion block = *region;
    const BoardTarget board = *target;
    const std::string rawKey = line.arguments[0];
    change.apply = [block, board, rawKey, value](ProgressDisplay& display) {
        return whileWaiting(display, [&] {
            return mt::setBoardInfoValue(block, rawKey.c_str(), value.data(),
                                         static_cast<uint32_t>(value.size()), board.bdf.c_str(),
                                         board.retries);
        });
    };
    // The block's other bytes are the firmware's to arrange: the value read back is the check.
    change.checkEnd = [block, board, rawKey, value]() -> int32_t {
        std::vector<uint8_t> stored(256, 0);
        int32_t found = mt::getBoardInfoValue(block, rawKey.c_str(), stored.data(),
                                              static_cast<uint32_t>(stored.size()), false,
                                              board.bdf.c_str(), board.retries);
        if (found != 0) {
            return found;
        }
        return std::equal(value.begin(), value.end(), stored.begin()) ? kOk : kRegionDiffers;
    };
    change.verifiedText = "verified: " + key + " reads back as stored";
    change.doneText = key + " stored";
    return carryOutChange(line, *target, change);
}

int restoreBoardRegion(const CommandLine& line) {
    int code = checkChangeOptions(line, "restore");
    if (code != kExitOk) {
        return code;
    }
    const bool fromJournal = line.arguments.empty();
    if (!fromJournal && (line.arguments.size() != 1 || !line.has("--region"))) {
        return usageError("restore takes no argument (the journal's backup), or --region R FILE");
    }
    if (fromJournal && (line.has("--region") || line.has("--backup") || line.has("--no-backup"))) {
        return usageError("--region, --backup and --no-backup go with a backup FILE");
    }
    auto target = targetOf(line, code);
    if (!target) {
        return code;
    }
    mt::JournalRecord record;
    std::string path;
    BoardRegion region = BoardRegion::CuInfoBlock;
    const std::string journal = journalFileOf(line, *target);
    const int32_t found = mt::readJournal(journal, record);
    if (fromJournal) {
        if (found == kNoJournal) {
            return reportError("nothing to restore on " + target->bdf + ": no journal in " +
                               stateDirOf(line) + "; name a backup with --region R FILE");
        }
        if (found != kOk) {
            return reportFailure("the journal " + journal + " cannot be used", found,
                                 Context::Board);
        }
        if (record.backupPath.empty()) {
            return reportError("the unfinished " + operationText(record) +
                               " took no backup (--no-backup): nothing to restore from");
        }
        // A change that reached the board is not rolled back.
        if (boardHoldsJournalledData(record, *target)) {
            return endFinishedJournal(record, *target, journal);
        }
        path = record.backupPath;
        region = record.region;
    } else {
        if (found != kNoJournal) {
            return reportError("nothing changed: " + target->bdf +
                               " has a journal of an unfinished operation; restore without a "
                               "FILE puts its backup back");
        }
        path = line.arguments[0];
        region = *parseRegion(line.get("--region"));  // checked by main
    }
    std::string error;
    auto data = readFileBytes(path, firmware::sizeOfRegion(region), error);
    if (!data) {
        return reportError(error + "; nothing changed");
    }
    if (data->size() != firmware::sizeOfRegion(region)) {
        return reportError(path + " holds " + std::to_string(data->size()) + " bytes, " +
                           regionName(region) + " " +
                           std::to_string(firmware::sizeOfRegion(region)) +
                           ": a backup is the whole region; nothing changed");
    }
    if (fromJournal && !backupMatchesJournal(record, *data)) {
        return reportFailure(
            path + " is not the backup the journal " + journal + " names; nothing changed",
            kBackupNotJournalled, Context::Board);
    }
    if (fromJournal) {
        std::printf("restoring the %s interrupted on %s from %s\n", operationText(record).c_str(),
                    target->bdf.c_str(), path.c_str());
    }
    code =
        decide(line, "write the backup " + path + " (" + std::to_string(data->size()) +
                         " bytes) back to " + regionPlace(region) + " on " + target->bdf +
                         (fromJournal ? "" : backupClause(line)) + ", then read it back to verify");
    if (code >= 0) {
        return code;
    }
    Change change = regionChange(line, region, mt::JournalOperation::Restore);
    // The journal's backup is the region before the interrupted operation: the one to keep.
    change.backedUp = !fromJournal && !line.has("--no-backup");
    change.journalBackup = fromJournal ? path : "";
    change.label = std::string("restoring ") + regionName(region);
    change.failedWhat = "restoring the region";
    change.data = *data;
    change.postedBytes = static_cast<uint32_t>(data->size());
    change.expected = *data;
    change.verifiedText = std::string("verified: ") + regionName(region) + " matches the " +
                          std::to_string(data->size()) + " bytes of " + path;
    change.doneText = std::string(regionName(region)) + " on " + target->bdf + " restored";
    change.apply = writing(region, change.data, *target, true, false);
    return carryOutChange(line, *target, change);
}

}  // namespace rudovad::flashtool
