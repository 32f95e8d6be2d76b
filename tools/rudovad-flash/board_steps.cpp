/*
 * Puts regions, numbers and result codes into the words board commands print, and reads a whole
 * region with its progress on display. regionPlace and readWholeRegion both take a region's size
 * from the firmware contract, so what a person is told and what is read agree. A read runs under
 * whileWaiting, and its display is closed only once the result is known.
 */
#include "board_steps.h"

#include <cstdio>

#include "common/firmware_contract.h"
#include "maintenance/maintenance.h"

namespace rudovad::flashtool {

std::string hexNumber(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

std::string regionPlace(BoardRegion region) {
    return std::string(regionName(region)) + " (region " +
           std::to_string(firmware::regionNumber(region)) + ", " +
           hexNumber(firmware::sizeOfRegion(region)) + " bytes at flash offset " +
           hexNumber(firmware::flashOffsetOfRegion(region)) + ")";
}

Outcome<BoardRegion> regionOption(const CommandLine& line) {
    auto region = parseRegion(line.get("--region"));
    if (!region) {
        // The usage exit code travels beside the empty value, so a caller returns exitCode as it
        // is and prints nothing more.
        return {std::nullopt,
                usageError(line.has("--region")
                               ? "unknown region " + escapeForTerminal(line.get("--region"))
                               : "name the region with --region")};
    }
    return {region};
}

std::string stepLabel(int step, int steps, const std::string& what) {
    return steps > 1 ? "[" + std::to_string(step) + "/" + std::to_string(steps) + "] " + what
                     : what;
}

std::string outcomeOf(LibraryCode code) {
    return code.ok() ? "done" : "failed, code " + std::to_string(code.number);
}

BoardResult readWholeRegion(BoardRegion region, std::vector<uint8_t>& buffer,
                            const BoardTarget& target, const std::string& label) {
    buffer.assign(firmware::sizeOfRegion(region), 0);
    uint32_t length = firmware::sizeOfRegion(region);
    ProgressDisplay display(label, target.retries);
    display.posted(0);
    const BoardResult result = whileWaiting(display, [&] {
        return maintenance::readRegion(region, buffer.data(), length, target.bdf.c_str(),
                                       target.retries);
    });
    // After a failed read the buffer is empty, so the zeros it was filled with cannot pass for
    // flash contents.
    buffer.resize(result == BoardResult::Ok ? length : 0);
    display.finish(result == BoardResult::Ok ? std::to_string(length) + " bytes read"
                                             : outcomeOf(result));
    return result;
}

}  // namespace rudovad::flashtool
