/*
 * Turns --bdf into a board that is checked, locked and ready for the library's operations.
 * checkTargetOptions parses the options without touching hardware; targetOf runs it again, then
 * tests memory access, resolves an index through the device document, confirms the board exists
 * and takes its lock. Only with the lock held is the journal looked at, and after that a command
 * that only reads registers lets go again. A failure on the way leaves the exit code in code and
 * returns nothing.
 */
#include "board_target.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "access_check.h"
#include "board_hold.h"
#include "device_id.h"
#include "document_fetch.h"
#include "exit_codes.h"
#include "maintenance/maintenance.h"
#include "output.h"
#include "rudovad.h"
#include "state_dir.h"

namespace rudovad::flashtool {

namespace {

namespace mt = rudovad::maintenance;

// The GPUs' addresses in the library's order, which the indexes count in.
std::vector<std::string> boardAddresses() {
    std::vector<std::string> bdfs;
    const query::FetchResult summary = query::fetchDocument(idev_get_device);
    if (summary.status != query::FetchStatus::kDone) {
        return bdfs;
    }
    // With exceptions turned off, malformed text gives a discarded value, which is no array and so
    // ends in the empty list below.
    const auto document = nlohmann::json::parse(summary.text, nullptr, false);
    if (!document.is_array()) {
        return bdfs;
    }
    for (const auto& gpu : document) {
        // An entry without an address still takes its place as an empty string: dropping it would
        // shift the index of the GPUs after it.
        bdfs.push_back(gpu.is_object() ? gpu.value("bdf", "") : "");
    }
    return bdfs;
}

}  // namespace

int checkTargetOptions(const CommandLine& line) {
    if (!line.has("--bdf")) {
        return usageError(
            "name the board with --bdf or -i: an index (0, 1, ...) or a PCI "
            "address (0000:03:00.0 or 03:00.0)");
    }
    if (!tools::parseDeviceId(line.get("--bdf"))) {
        return usageError("'" + escapeForTerminal(line.get("--bdf")) +
                          "' is neither a GPU index nor a PCI address (0000:03:00.0)");
    }
    // The default goes through the same parser as a given value, so targetOf can dereference the
    // parsed number without another check.
    if (!parseNumber(line.get("--retries", std::to_string(kDefaultRetries)))) {
        return usageError("--retries takes a number of seconds");
    }
    if (!parseNumber(line.get("--wait", "0"))) {
        return usageError("--wait takes a number of seconds");
    }
    return tools::kExitOk;
}

std::optional<BoardTarget> targetOf(const CommandLine& line, int& code) {
    code = checkTargetOptions(line);
    if (code != tools::kExitOk) {
        return std::nullopt;
    }
    std::string reason;
    if (!query::canUsePhysicalMemory(reason)) {
        // Without it the library reads zeros: say so instead of printing them.
        code = reportExit(tools::kExitNoAccess,
                          std::string("board operations need ") + query::kPhysicalMemoryPath +
                              " opened for reading and writing, which failed (" + reason +
                              "); run as root, e.g. with sudo");
        return std::nullopt;
    }
    const tools::DeviceId id = *tools::parseDeviceId(line.get("--bdf"));
    BoardTarget target;
    target.retries = *parseNumber(line.get("--retries", std::to_string(kDefaultRetries)));
    if (id.index) {
        const std::vector<std::string> bdfs = boardAddresses();
        // Indexes count from 0: with two GPUs, 1 is the last valid one and 2 is refused with
        // "found 2". A device document that could not be read gives "found 0".
        if (*id.index >= bdfs.size()) {
            code = reportExit(tools::kExitNoDevice, "no GPU with index " +
                                                        std::to_string(*id.index) + " (found " +
                                                        std::to_string(bdfs.size()) + ")");
            return std::nullopt;
        }
        target.bdf = bdfs[*id.index];
    } else {
        target.bdf = id.bdf;
    }
    if (!mt::boardExists(target.bdf.c_str())) {
        code = tools::kExitNoDevice;
        reportFailure("board " + target.bdf, kNoDevice, Context::Board);
        return std::nullopt;
    }
    // Held before the journal is read: a journal found then belongs to no running change.
    code = holdBoard(line, target);
    if (code != tools::kExitOk) {
        return std::nullopt;
    }
    // Every command on the board says when an operation on it was left unfinished; restore
    // reads the journal itself.
    if (line.command != "restore" && holdsBoard(target)) {
        mt::JournalRecord record;
        reportUnfinished(line, target, record);
    }
    letGoOfRegisterReads(line, target);
    return target;
}

}  // namespace rudovad::flashtool
