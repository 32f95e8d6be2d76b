#include "state_dir.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "common/result_codes.h"
#include "output.h"

namespace rudovad::flashtool {

namespace mt = rudovad::maintenance;

namespace {

std::string fileNameOfBdf(std::string bdf) {
    for (char& c : bdf) {
        c = c == ':' ? '-' : c;
    }
    return bdf;
}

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
    return "operation";
}

}  // namespace

std::string stateDirOf(const CommandLine& line) {
    return line.get("--state-dir", kDefaultStateDir);
}

bool makeFolder(const std::string& path, std::string& error) {
    std::error_code failure;
    std::filesystem::create_directories(path, failure);
    if (failure || !std::filesystem::is_directory(path, failure)) {
        error = "cannot make the folder " + path + ": " +
                (failure ? failure.message() : std::string("not a folder"));
        return false;
    }
    return true;
}

std::string journalFileOf(const CommandLine& line, const BoardTarget& target) {
    return mt::journalPath(stateDirOf(line), target.bdf);
}

std::optional<std::string> newBackupPath(const CommandLine& line, const BoardTarget& target,
                                         BoardRegion region, std::string& error) {
    const std::string folder = stateDirOf(line) + "/backups";
    if (!makeFolder(folder, error)) {
        return std::nullopt;
    }
    const std::string stem =
        folder + "/" + fileNameOfBdf(target.bdf) + "-" + regionName(region) + "-" + utcStamp();
    for (int attempt = 1; attempt < 100; ++attempt) {
        std::string path = stem + (attempt == 1 ? "" : "-" + std::to_string(attempt)) + ".bin";
        struct stat status {};
        if (lstat(path.c_str(), &status) != 0) {
            return path;
        }
    }
    error = "no free backup file name in " + folder;
    return std::nullopt;
}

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

int32_t reportUnfinished(const CommandLine& line, const BoardTarget& target,
                         mt::JournalRecord& record) {
    const std::string journal = journalFileOf(line, target);
    const int32_t found = mt::readJournal(journal, record);
    if (found == kNoJournal) {
        return found;
    }
    if (found != kOk) {
        reportExit(0, "the journal " + escapeForTerminal(journal) + " of " + target.bdf +
                          " cannot be read (code " + std::to_string(found) + ", " +
                          resultMeaning(found, Context::Board) +
                          "): an operation may have been left unfinished; check the board's "
                          "regions, and remove the journal once they are as wanted");
        return found;
    }
    std::string how = record.backupPath.empty()
                          ? "no backup was taken (--no-backup): write the region again"
                          : "the region as it was is in " + escapeForTerminal(record.backupPath) +
                                "; restore it with: " + restoreCommand(line, target);
    reportExit(0, "an unfinished " + operationText(record) + " on " + target.bdf +
                      " was found (journal " + escapeForTerminal(journal) +
                      "): the region may hold the old data, the new or a mix; " + how);
    return found;
}

}  // namespace rudovad::flashtool
