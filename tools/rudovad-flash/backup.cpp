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

Outcome<std::string> backupTarget(const CommandLine& line, const BoardTarget& target,
                                  BoardRegion region) {
    std::string path = line.get("--backup");
    if (path.empty()) {
        std::string error;
        std::optional<std::string> made = newBackupPath(line, target, region, error);
        if (!made) {
            return {std::nullopt, notTaken(error)};
        }
        path = *made;
    }
    const tools::DurableWriteResult check = tools::checkDurableTarget(path, existingFileMode(line));
    if (!check.ok()) {
        return {std::nullopt, reportError("backup refused, nothing done: " + check.error)};
    }
    return {absolutePath(path)};
}

Outcome<Backup> takeBackup(const CommandLine& line, BoardRegion region, const BoardTarget& target,
                           const std::string& path, const std::string& label) {
    Backup backup{path, {}};
    // Read twice: a region that reads differently each time is not one a backup can hold.
    std::vector<uint8_t> again;
    BoardResult result = readWholeRegion(region, backup.bytes, target, label);
    if (result == BoardResult::Ok) {
        result = readWholeRegion(region, again, target, label + " again");
    }
    if (result != BoardResult::Ok) {
        return {std::nullopt,
                notTaken("reading " + std::string(regionName(region)) + " failed: code " +
                         std::to_string(numberOf(result)) + " (" + meaningOf(result) + ")")};
    }
    if (again != backup.bytes) {
        return {std::nullopt,
                notTaken("two reads of " + std::string(regionName(region)) +
                         " gave different bytes: the board is changing under this command")};
    }
    if (backup.bytes.size() != firmware::sizeOfRegion(region)) {
        return {std::nullopt, notTaken("the read gave " + std::to_string(backup.bytes.size()) +
                                       " bytes, not the region's " +
                                       std::to_string(firmware::sizeOfRegion(region)))};
    }
    const tools::DurableWriteResult saved = tools::writeFileDurably(
        path, backup.bytes.data(), backup.bytes.size(), existingFileMode(line), kBackupMode);
    if (!saved.ok()) {
        return {std::nullopt, notTaken(saved.error)};
    }
    // What a restore would load: the file as it is on disk now.
    std::string error;
    std::optional<std::vector<uint8_t>> onDisk =
        readFileBytes(path, firmware::sizeOfRegion(region), error);
    if (!onDisk) {
        return {std::nullopt, notTaken("the saved file cannot be read back: " + error)};
    }
    if (*onDisk != backup.bytes) {
        return {std::nullopt, notTaken(path + " read back does not hold the region's bytes")};
    }
    std::printf("backup of %s saved to %s (%zu bytes)\n", regionName(region), path.c_str(),
                backup.bytes.size());
    std::fflush(stdout);
    return {backup};
}

}  // namespace rudovad::flashtool
