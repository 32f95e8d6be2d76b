/*
 * Keeps the files that let an interrupted board change be noticed and undone. The paths of
 * journals and backups derive from the state folder, which makeFolder creates so that it outlasts
 * a power loss. reportUnfinished is the entry point for leftovers: it reads the journal, compares
 * the board with it through boardHoldsJournalledData, and either has endFinishedJournal remove it
 * or prints how to restore the region. No state is held in memory between calls; the journal file
 * and the board's own contents decide.
 */
#include "state_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <vector>

#include "board/crc.h"
#include "common/result_codes.h"
#include "exit_codes.h"
#include "maintenance/maintenance.h"
#include "output.h"

namespace rudovad::flashtool {

namespace mt = rudovad::maintenance;

namespace {

// "0000:03:00.0" becomes "0000-03-00.0"; the parameter is a copy, so the caller's address stays as
// it was.
std::string fileNameOfBdf(std::string bdf) {
    for (char& c : bdf) {
        c = c == ':' ? '-' : c;
    }
    return bdf;
}

// Syncing a folder makes its entries durable, which syncing a file inside it does not ensure.
bool syncFolder(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}

// UTC with fixed-width parts makes the names sort by time whatever the machine's time zone. The 16
// characters and the terminator fit in the buffer.
std::string utcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

const char* operationName(mt::JournalOperation operation) {
    switch (operation) {
        case mt::JournalOperation::Write:
            return "write";
        case mt::JournalOperation::Erase:
            return "erase";
        case mt::JournalOperation::Set:
            return "change of a value";
        case mt::JournalOperation::Restore:
            return "restore";
    }
    // Reached for a value outside the enumerators above, so the caller still gets a printable
    // word.
    return "operation";
}

}  // namespace

std::string stateDirOf(const CommandLine& line) {
    return line.get("--state-dir", kDefaultStateDir);
}

bool makeFolder(const std::string& path, std::string& error) {
    if (path.empty()) {
        error = "no folder named";
        return false;
    }
    // Each missing folder is made on its own and synced into its parent, so the journal and the
    // backups written into it are found after a power loss.
    std::string made = path[0] == '/' ? "/" : "";
    // For "/a//b" the parts are "", "a", "" and "b"; the empty ones are skipped and made grows
    // from "/" to "/a" to "/a/b".
    std::istringstream parts(path);
    std::string part;
    while (std::getline(parts, part, '/')) {
        if (part.empty()) {
            continue;
        }
        // Taken before made grows, because the new entry lives in the parent. For the relative
        // path "x/y" the parents are "." and then "x".
        const std::string parent = made.empty() ? "." : made;
        made += (made.empty() || made.back() == '/' ? "" : "/") + part;
        // Trying first and accepting EEXIST means that a folder made by another process in the
        // meantime is no error. EEXIST also comes back for a file of that name, which the open at
        // the end detects for the last part.
        if (mkdir(made.c_str(), 0755) == 0) {
            if (!syncFolder(parent)) {
                error = "cannot sync the folder " + parent + ": " + std::strerror(errno);
                return false;
            }
        } else if (errno != EEXIST) {
            error = "cannot make the folder " + path + ": " + made + ": " + std::strerror(errno);
            return false;
        }
    }
    // The state folder itself is never a symbolic link: its journal and backups stay where
    // the operator named them.
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // ELOOP and ENOTDIR share one text because a symbolic link can fail with either under
        // these open flags. O_NOFOLLOW concerns the last part of the path alone; links higher up
        // are followed.
        error = "cannot use the folder " + path + ": " +
                (errno == ELOOP || errno == ENOTDIR ? std::string("not a folder (a symbolic link "
                                                                  "or a file)")
                                                    : std::string(std::strerror(errno)));
        return false;
    }
    close(fd);
    return true;
}

std::string journalFileOf(const CommandLine& line, const BoardTarget& target) {
    return mt::journalPath(stateDirOf(line), target.bdf);
}

std::optional<std::string> newBackupPath(const CommandLine& line, const BoardTarget& target,
                                         BoardRegion region, std::string& error) {
    const std::string folder = stateDirOf(line) + "/backups";
    // The first call already creates the state folder as a parent, but checks only backups/ for
    // being a link. The second call applies that check to the state folder itself.
    if (!makeFolder(folder, error) || !makeFolder(stateDirOf(line), error)) {
        return std::nullopt;
    }
    const std::string stem =
        folder + "/" + fileNameOfBdf(target.bdf) + "-" + regionName(region) + "-" + utcStamp();
    // Two backups of one region within the same second share a stem, so the names tried are
    // stem.bin, stem-2.bin and so on up to stem-99.bin.
    for (int attempt = 1; attempt < 100; ++attempt) {
        std::string path = stem + (attempt == 1 ? "" : "-" + std::to_string(attempt)) + ".bin";
        struct stat status {};
        // lstat sees the link itself, so a dangling symbolic link counts as a taken name. The file
        // is not created here; that is left to the caller.
        if (lstat(path.c_str(), &status) != 0) {
            return path;
        }
    }
    error = "no free backup file name in " + folder;
    return std::nullopt;
}

// --state-dir is repeated when it was given, since a restore without it would look for the journal
// in the default folder.
std::string restoreCommand(const CommandLine& line, const BoardTarget& target) {
    std::string command = "rudovad-flash restore --bdf " + target.bdf;
    if (line.has("--state-dir")) {
        command += " --state-dir " + line.get("--state-dir");
    }
    return command;
}

std::string operationText(const mt::JournalRecord& record) {
    return std::string(operationName(record.operation)) + " of " + regionName(record.region) +
           " (region " + std::to_string(firmware::regionNumber(record.region)) + ")";
}

bool boardHoldsJournalledData(const mt::JournalRecord& record, const BoardTarget& target) {
    // A changed value is checked by reading it, which the journal cannot; the rest of the
    // operations write the region from its start.
    if (record.operation == mt::JournalOperation::Set || record.dataLength == 0 ||
        record.dataLength > firmware::sizeOfRegion(record.region)) {
        return false;
    }
    std::vector<uint8_t> region(firmware::sizeOfRegion(record.region), 0);
    uint32_t length = static_cast<uint32_t>(region.size());
    // A shorter --timeout is raised to the default here, so that it does not make a finished
    // change look unfinished.
    const uint32_t retries = std::max(target.retries, kDefaultRetries);
    // A failed read proves nothing, so the answer is false and the journal stays.
    if (mt::readRegion(record.region, region.data(), length, target.bdf.c_str(), retries) !=
        BoardResult::Ok) {
        return false;
    }
    // Only the written part counts: with 300 bytes of data in a region of 1024, the other 724 may
    // hold anything.
    return mt::journalDataCrc(region.data(), record.dataLength) == record.dataCrc;
}

int endFinishedJournal(const mt::JournalRecord& record, const BoardTarget& target,
                       const std::string& journal) {
    std::printf(
        "the %s on %s finished: the region holds the new data (CRC-32 %08x); its "
        "journal is removed\n",
        operationText(record).c_str(), target.bdf.c_str(), record.dataCrc);
    // Flushed so that the message is out before the journal goes and before a failure line may
    // follow it.
    std::fflush(stdout);
    const BoardResult removed = mt::removeJournal(journal);
    if (removed != BoardResult::Ok) {
        return reportFailure("the journal " + escapeForTerminal(journal) + " stays", removed);
    }
    return tools::kExitOk;
}

// The length is compared first, so data of another size is refused without computing its CRC.
bool backupMatchesJournal(const mt::JournalRecord& record, const std::vector<uint8_t>& data) {
    return data.size() == record.backupLength &&
           mt::journalDataCrc(data.data(), static_cast<uint32_t>(data.size())) == record.backupCrc;
}

BoardResult reportUnfinished(const CommandLine& line, const BoardTarget& target,
                             mt::JournalRecord& record) {
    const std::string journal = journalFileOf(line, target);
    const BoardResult found = mt::readJournal(journal, record);
    if (found == BoardResult::NoJournal) {
        return found;
    }
    if (found != BoardResult::Ok) {
        struct stat status {};
        // lstat does not follow a link, so a symbolic link is reported as such even when it points
        // to a regular file.
        const bool notAFile = lstat(journal.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
        // reportExit is used for its message alone; its exit code is dropped and the result of
        // readJournal is returned.
        reportExit(0, "the journal " + escapeForTerminal(journal) + " of " + target.bdf +
                          (notAFile ? " is not a regular file (a FIFO, folder, device or "
                                      "symbolic link), so it is not read"
                                    : " cannot be read (code " + std::to_string(numberOf(found)) +
                                          ", " + meaningOf(found) + ")") +
                          ": an operation may have been left unfinished; check the board's "
                          "regions, and remove the journal once they are as wanted");
        return found;
    }
    // The order matters: endFinishedJournal deletes the journal and must run only after the board
    // has shown the new data. If the removal fails, the journal still exists, so the code goes on
    // to report it and returns Ok.
    if (boardHoldsJournalledData(record, target) &&
        endFinishedJournal(record, target, journal) == tools::kExitOk) {
        return BoardResult::NoJournal;
    }
    std::string how = record.backupPath.empty()
                          ? "no backup was taken (--no-backup): write the region again"
                          : "the region as it was is in " + escapeForTerminal(record.backupPath) +
                                "; restore it with: " + restoreCommand(line, target);
    reportExit(0, "an unfinished " + operationText(record) + " on " + target.bdf +
                      " was found (journal " + escapeForTerminal(journal) +
                      "): the region may hold the old data, the new or a mix; " + how);
    // found is Ok here, which means that a readable journal is present, not that the board is in
    // order.
    return found;
}

}  // namespace rudovad::flashtool
