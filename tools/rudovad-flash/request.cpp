/*
 * Turns a board command's options into a Request in two steps. checkTargetList judges the form of
 * the options alone and stores the timeout; resolveTargets then tests the right to physical
 * memory, lists the boards and fills request.targets. The order is fixed, because resolveTargets
 * dereferences parsed ids without testing them again. boardOf later joins one resolved GPU with
 * the request's timeout for the library's operations.
 */
#include "request.h"

#include <algorithm>

#include "access_check.h"
#include "device_id.h"
#include "exit_codes.h"
#include "maintenance/board_list.h"
#include "maintenance/maintenance.h"
#include "output.h"

namespace rudovad::flashtool {

namespace {

namespace mt = rudovad::maintenance;

constexpr const char* kAll = "all";

// Empty pieces are kept, so "0,,1" gives "0", "" and "1", and an empty text gives one empty item
// that the caller has to judge.
std::vector<std::string> listItems(const std::string& text) {
    std::vector<std::string> items;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        // Without a further comma the count is npos - start, which substr cuts down to the rest of
        // the text.
        items.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) {
            return items;
        }
        start = comma + 1;
    }
}

// The completion wait: --timeout, or --retries as it is called in older scripts. The console
// command's --timeout is its own and read there.
std::optional<uint32_t> timeoutOf(const CommandLine& line) {
    if (line.command == "console") {
        return parseNumber(line.get("--retries", std::to_string(kDefaultRetries)));
    }
    // The nesting sets the precedence: --timeout, then --retries, then the default, which passes
    // through the same parser as a typed number.
    return parseNumber(
        line.get("--timeout", line.get("--retries", std::to_string(kDefaultRetries))));
}

// Duplicates are judged by PCI address, not by spelling: "0,0000:03:00.0" adds one target when
// index 0 is that board. The first mention fixes the position.
void addOnce(Request& request, const GpuTarget& gpu) {
    const bool listed = std::any_of(request.targets.begin(), request.targets.end(),
                                    [&](const GpuTarget& known) { return known.bdf == gpu.bdf; });
    if (!listed) {
        request.targets.push_back(gpu);
    }
}

}  // namespace

int checkTargetList(const CommandLine& line, Request& request) {
    if (!line.has("--bdf")) {
        return usageError(
            "name the board with --bdf or -i: an index (0, 1, ...), a PCI address "
            "(0000:03:00.0 or 03:00.0), a list of them (0,1) or all");
    }
    const std::string list = line.get("--bdf");
    if (list != kAll) {
        for (const std::string& item : listItems(list)) {
            if (!tools::parseDeviceId(item)) {
                return usageError("'" + escapeForTerminal(item) +
                                  "' is neither a GPU index nor a PCI address (0000:03:00.0)");
            }
        }
    }
    if (line.command != "console" && line.has("--timeout") && line.has("--retries")) {
        return usageError("--retries is another name of --timeout: give one of them");
    }
    const std::optional<uint32_t> timeout = timeoutOf(line);
    if (!timeout) {
        return usageError("--timeout takes a number of seconds");
    }
    request.timeout = *timeout;
    // --wait is checked here but not stored in the request.
    if (!parseNumber(line.get("--wait", "0"))) {
        return usageError("--wait takes a number of seconds");
    }
    return tools::kExitOk;
}

int resolveTargets(const CommandLine& line, Request& request) {
    std::string reason;
    if (!query::canUsePhysicalMemory(reason)) {
        // Without it the library reads zeros: say so instead of printing them.
        return reportExit(tools::kExitNoAccess,
                          std::string("board operations need ") + query::kPhysicalMemoryPath +
                              " opened for reading and writing, which failed (" + reason +
                              "); run as root, e.g. with sudo");
    }
    const std::vector<mt::BoardListing> boards = mt::listBoards();
    // The index must be below boards.size(); operator[] does not check it.
    auto gpuAt = [&](size_t index) {
        return GpuTarget{index, boards[index].bdf, boards[index].model};
    };
    const std::string list = line.get("--bdf");
    if (list == kAll) {
        for (size_t index = 0; index < boards.size(); ++index) {
            request.targets.push_back(gpuAt(index));
        }
        // An empty listing is an error for "all", so a command does not succeed by running on
        // nothing.
        if (boards.empty()) {
            return reportExit(tools::kExitNoDevice, "no GPU found");
        }
        return tools::kExitOk;
    }
    for (const std::string& item : listItems(list)) {
        const tools::DeviceId id = *tools::parseDeviceId(item);  // checked by checkTargetList
        // With 2 boards, index 2 is refused here, before it could be used to read boards.
        if (id.index && *id.index >= boards.size()) {
            return reportExit(tools::kExitNoDevice, "no GPU with index " +
                                                        std::to_string(*id.index) + " (found " +
                                                        std::to_string(boards.size()) + ")");
        }
        auto named = std::find_if(boards.begin(), boards.end(), [&](const mt::BoardListing& board) {
            return board.bdf == id.bdf;
        });
        // An address that matches no board leaves named at end(), so index becomes boards.size()
        // and the next test catches it.
        const size_t index = id.index ? *id.index : static_cast<size_t>(named - boards.begin());
        // The range test has to come first, since boards[index] is read right after it. The
        // message below makes the same distinction and falls back to the address as asked for.
        if (index >= boards.size() || !mt::boardExists(boards[index].bdf.c_str())) {
            reportFailure("board " + (index < boards.size() ? boards[index].bdf : id.bdf),
                          BoardResult::NoDevice);
            return tools::kExitNoDevice;
        }
        addOnce(request, gpuAt(index));
    }
    return tools::kExitOk;
}

// The timeout in seconds travels in the field called retries; the other members of BoardTarget
// keep their defaults.
BoardTarget boardOf(const Request& request, const GpuTarget& gpu) {
    BoardTarget target;
    target.bdf = gpu.bdf;
    target.retries = request.timeout;
    return target;
}

}  // namespace rudovad::flashtool
