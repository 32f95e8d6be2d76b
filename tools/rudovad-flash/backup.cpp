#include "backup.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "board_steps.h"
#include "common/firmware_contract.h"
#include "durable_file.h"
#include "exit_codes.h"
#include "files.h"
#include "output.h"
#include "state_dir.h"

namespace rudovad::flashtool {

namespace {

tools::ExistingFile existingFileMode(const CommandLine& line) {
    return line.has("--force") ? tools::ExistingFile::Replace : tools::ExistingFile::Refuse;
}

int notTaken(const std::string& reason) {
    return reportError("backup not taken, nothing changed: " + reason);
}

// The path as it names the file from anywhere: the journal keeps it, and a restore may run in
// another folder. The folder is resolved now; the file's own name is never followed.
std::string absolutePath(const std::string& path) {
    std::error_code failure;
    const std::filesystem::path whole = std::filesystem::absolute(path, failure);
    if (failure) {
        return path;
    }
    const std::filesystem::path folder = std::filesystem::canonical(whole.parent_path(), failure);
    return failure ? whole.lexically_normal().string() : (folder / whole.filename()).string();
}

// Backups hold serial numbers and the like: for the owner only.
constexpr mode_t kBackupMode = 0600;

}  // namespace

std::optional<std::string> backupTarget(const CommandLine& line, const BoardTarget& target,
                                        BoardRegion region, int& code) {
    std::string path = line.get("--backup");
    if (path.empty()) {
        std::string error;
        std::optional<std::string> made = newBackupPath(line, target, region, error);
        if (!made) {
            code = notTaken(error);
            return std::nullopt;
        }
        path = *made;
    }
    const tools::DurableWriteResult check = tools::checkDurableTarget(path, existingFileMode(line));
    if (!check.ok()) {
        code = reportError("backup refused, nothing done: " + check.error);
        return std::nullopt;
    }
    return absolutePath(path);
}

std::optional<Backup> takeBackup(const CommandLine& line, BoardRegion region,
                                 const BoardTarget& target, const std::string& path,
                                 const std::string& label, int& code) {
    Backup backup{path, {}};
    // Read twice: a region that reads differently each time is not one a backup can hold.
    std::vector<uint8_t> again;
    int32_t result = readWholeRegion(region, backup.bytes, target, label);
    if (result == 0) {
        result = readWholeRegion(region, again, target, label + " again");
    }
    if (result != 0) {
        code =
            notTaken("reading " + std::string(regionName(region)) + " failed: code " +
                     std::to_string(result) + " (" + resultMeaning(result, Context::Board) + ")");
        return std::nullopt;
    }
    if (again != backup.bytes) {
        code = notTaken("two reads of " + std::string(regionName(region)) +
                        " gave different bytes: the board is changing under this command");
        return std::nullopt;
    }
    if (backup.bytes.size() != firmware::sizeOfRegion(region)) {
        code =
            notTaken("the read gave " + std::to_string(backup.bytes.size()) +
                     " bytes, not the region's " + std::to_string(firmware::sizeOfRegion(region)));
        return std::nullopt;
    }
    const tools::DurableWriteResult saved = tools::writeFileDurably(
        path, backup.bytes.data(), backup.bytes.size(), existingFileMode(line), kBackupMode);
    if (!saved.ok()) {
        code = notTaken(saved.error);
        return std::nullopt;
    }
    // What a restore would load: the file as it is on disk now.
    std::string error;
    std::optional<std::vector<uint8_t>> onDisk =
        readFileBytes(path, firmware::sizeOfRegion(region), error);
    if (!onDisk) {
        code = notTaken("the saved file cannot be read back: " + error);
        return std::nullopt;
    }
    if (*onDisk != backup.bytes) {
        code = notTaken(path + " read back does not hold the region's bytes");
        return std::nullopt;
    }
    std::printf("backup of %s saved to %s (%zu bytes)\n", regionName(region), path.c_str(),
                backup.bytes.size());
    std::fflush(stdout);
    code = tools::kExitOk;
    return backup;
}

}  // namespace rudovad::flashtool
