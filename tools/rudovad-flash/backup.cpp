#include "backup.h"

#include <cstdio>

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
    return line.has("--force") ? tools::ExistingFile::kReplace : tools::ExistingFile::kRefuse;
}

int notTaken(const std::string& reason) {
    return reportError("backup not taken, nothing changed: " + reason);
}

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
    return path;
}

std::optional<Backup> takeBackup(const CommandLine& line, BoardRegion region,
                                 const BoardTarget& target, const std::string& path,
                                 const std::string& label, int& code) {
    Backup backup{path, {}};
    const int32_t result = readWholeRegion(region, backup.bytes, target, label);
    if (result != 0) {
        code =
            notTaken("reading " + std::string(regionName(region)) + " failed: code " +
                     std::to_string(result) + " (" + resultMeaning(result, Context::Board) + ")");
        return std::nullopt;
    }
    if (backup.bytes.size() != firmware::sizeOfRegion(region)) {
        code =
            notTaken("the read gave " + std::to_string(backup.bytes.size()) +
                     " bytes, not the region's " + std::to_string(firmware::sizeOfRegion(region)));
        return std::nullopt;
    }
    const tools::DurableWriteResult saved = tools::writeFileDurably(
        path, backup.bytes.data(), backup.bytes.size(), existingFileMode(line));
    if (!saved.ok()) {
        code = notTaken(saved.error);
        return std::nullopt;
    }
    // What a restore would load: the file as it is on disk now.
    std::string error;
    std::optional<std::vector<uint8_t>> again =
        readFileBytes(path, firmware::sizeOfRegion(region), error);
    if (!again) {
        code = notTaken("the saved file cannot be read back: " + error);
        return std::nullopt;
    }
    if (*again != backup.bytes) {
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
