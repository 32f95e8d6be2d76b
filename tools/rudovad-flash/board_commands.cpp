// Subcommands on a board named by its PCI address or index.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "board_steps.h"
#include "board_target.h"
#include "commands.h"
#include "common/firmware_contract.h"
#include "exit_codes.h"
#include "files.h"
#include "maintenance/maintenance.h"
#include "output.h"

namespace rudovad::flashtool {

namespace {

namespace mt = rudovad::maintenance;
using tools::kExitFailure;
using tools::kExitOk;
using Json = nlohmann::ordered_json;

constexpr uint32_t kLogTextSize = firmware::kRingDataSize;
// The console stream is text for a person: 16 MiB is far more than a firmware prints.
constexpr uint32_t kMaxConsoleCapacity = 16u << 20;

// Board text in JSON: every non-ASCII character escaped, so no board byte reaches a terminal
// raw, and bytes that are not UTF-8 replaced rather than failing the dump.
std::string jsonText(const Json& document) {
    return document.dump(-1, ' ', true, Json::error_handler_t::replace);
}

// Where two byte strings differ: none, or the first offset and how many bytes differ.
struct Difference {
    size_t firstOffset = 0;
    size_t bytes = 0;
};

Difference compareBytes(const uint8_t* board, size_t boardLength, const uint8_t* file,
                        size_t fileLength) {
    Difference difference;
    const size_t common = std::min(boardLength, fileLength);
    bool found = false;
    for (size_t i = 0; i < common; ++i) {
        if (board[i] != file[i]) {
            difference.firstOffset = found ? difference.firstOffset : i;
            found = true;
            ++difference.bytes;
        }
    }
    if (boardLength != fileLength) {
        difference.firstOffset = found ? difference.firstOffset : common;
        difference.bytes += std::max(boardLength, fileLength) - common;
    }
    return difference;
}

std::string byteAt(const uint8_t* bytes, size_t length, size_t offset) {
    return offset < length ? hexNumber(bytes[offset]) : "none";
}

// The whole region, or with --trim an image region cut to its image's own length.
int32_t readForFile(const CommandLine& line, BoardRegion region, std::vector<uint8_t>& buffer,
                    const BoardTarget& target) {
    const std::string label = std::string("reading ") + regionName(region);
    if (!line.has("--trim")) {
        return readWholeRegion(region, buffer, target, label);
    }
    buffer.assign(firmware::sizeOfRegion(region), 0);
    uint32_t length = firmware::sizeOfRegion(region);
    ProgressDisplay display(label, target.retries);
    display.posted(0);
    const int32_t result = whileWaiting(display, [&] {
        return mt::readRegionTrimmed(region, buffer.data(), length, target.bdf.c_str(),
                                     target.retries);
    });
    const bool read = result == 0 || result == kNoImageInRegion;
    buffer.resize(read ? length : 0);
    display.finish(read ? std::to_string(length) + " bytes read" : outcomeOf(result));
    if (result == kNoImageInRegion) {
        reportExit(0, std::string("no valid image in ") + regionName(region) +
                          " to trim to: the whole region is kept");
        return kOk;
    }
    return result;
}

}  // namespace

int readBoardRegionToFile(const CommandLine& line) {
    int code = kExitOk;
    auto region = regionOption(line, code);
    if (!region) {
        return code;
    }
    if (line.arguments.size() != 1) {
        return usageError("read takes the output file");
    }
    if (line.has("--trim") && !firmware::isImageRegion(*region)) {
        return usageError("--trim applies to the image regions firmware (2) and option-rom (3)");
    }
    auto target = targetOf(line, code);
    if (!target) {
        return code;
    }
    std::vector<uint8_t> buffer;
    int32_t result = readForFile(line, *region, buffer, *target);
    if (result != 0) {
        return reportFailure("reading the region failed", result, Context::Board);
    }
    std::string error;
    if (!writeFileBytes(line.arguments[0], buffer.data(), buffer.size(), error)) {
        return reportError(error);
    }
    std::printf("%s: %zu bytes written to %s\n", regionName(*region), buffer.size(),
                line.arguments[0].c_str());
    return kExitOk;
}

// The file's bytes against the region's first bytes: a file shorter than the region (an image)
// is compared with as much of the region as it holds.
int verifyBoardRegion(const CommandLine& line) {
    int code = kExitOk;
    auto region = regionOption(line, code);
    if (!region) {
        return code;
    }
    if (line.arguments.size() != 1) {
        return usageError("verify takes the file to compare with");
    }
    auto target = targetOf(line, code);
    if (!target) {
        return code;
    }
    std::string error;
    auto file = readFileBytes(line.arguments[0], firmware::sizeOfRegion(*region), error);
    if (!file) {
        return reportError(error);
    }
    std::vector<uint8_t> buffer;
    int32_t result =
        readWholeRegion(*region, buffer, *target, std::string("reading ") + regionName(*region));
    if (result != 0) {
        return reportFailure("reading the region failed", result, Context::Board);
    }
    const size_t compared = std::min(buffer.size(), file->size());
    const Difference difference = compareBytes(buffer.data(), compared, file->data(), file->size());
    const std::string part = compared == buffer.size()
                                 ? std::to_string(compared) + " bytes"
                                 : "its first " + std::to_string(compared) + " of " +
                                       std::to_string(buffer.size()) + " bytes";
    if (difference.bytes == 0) {
        std::printf("%s on %s matches %s (%s)\n", regionName(*region), target->bdf.c_str(),
                    line.arguments[0].c_str(), part.c_str());
        return kExitOk;
    }
    const size_t at = difference.firstOffset;
    std::printf(
        "%s on %s differs from %s: %zu byte%s differ, the first at offset %s (board %s, "
        "file %s); compared: %s\n",
        regionName(*region), target->bdf.c_str(), line.arguments[0].c_str(), difference.bytes,
        difference.bytes == 1 ? "" : "s", hexNumber(static_cast<uint32_t>(at)).c_str(),
        byteAt(buffer.data(), compared, at).c_str(), byteAt(file->data(), file->size(), at).c_str(),
        part.c_str());
    return kExitFailure;
}

int getBoardValue(const CommandLine& line) {
    if (line.arguments.size() != 1) {
        return usageError("get takes a key");
    }
    auto region = parseRegion(line.get("--region", "hw-info"));
    if (!region) {
        return usageError("unknown region " + escapeForTerminal(line.get("--region")));
    }
    int code = kExitOk;
    auto target = targetOf(line, code);
    if (!target) {
        return code;
    }
    const std::string key = line.arguments[0];
    uint8_t value[256] = {};
    BoardInfoEntry entry{key.c_str(), 0, value, sizeof value, false};
    auto lookUp = [&] {
        return mt::readBoardInfoEntries(*region, &entry, 1, line.has("--window"),
                                        target->bdf.c_str(), target->retries);
    };
    int32_t result = 0;
    if (line.has("--window")) {
        result = lookUp();  // from the window the value is there at once
    } else {
        ProgressDisplay display("reading " + escapeForTerminal(key), target->retries);
        display.posted(0);
        result = whileWaiting(display, lookUp);
        display.finish(outcomeOf(result));
    }
    if (result == 0 && !entry.found) {
        result = 1;
    }
    if (result != 0) {
        return reportFailure("reading " + escapeForTerminal(key) + " failed", result,
                             Context::Entry);
    }
    const size_t length = entry.length;
    const std::string text(reinterpret_cast<const char*>(value),
                           strnlen(reinterpret_cast<const char*>(value), length));
    if (line.has("--json")) {
        const Json shown = {
            {"bdf", target->bdf}, {"region", regionName(*region)}, {"key", key},
            {"text", text},       {"hex", toHex(value, length)},   {"length", length}};
        std::printf("%s\n", jsonText(shown).c_str());
        return kExitOk;
    }
    std::printf("%s = %s (hex %s)\n", escapeForTerminal(key).c_str(),
                escapeForTerminal(text).c_str(), toHex(value, length).c_str());
    return kExitOk;
}

int showFirmwareLog(const CommandLine& line) {
    auto interval = parseNumber(line.get("--interval", "1000"));
    auto count = parseNumber(line.get("--count", "0"));  // 0: until interrupted
    if (!interval || !count) {
        return usageError("--interval takes milliseconds, --count a number of reads");
    }
    if ((line.has("--interval") || line.has("--count")) && !line.has("--follow")) {
        return usageError("--interval and --count apply to --follow");
    }
    int code = kExitOk;
    auto target = targetOf(line, code);
    if (!target) {
        return code;
    }
    const bool json = line.has("--json");
    auto show = [&](const char* text, uint32_t length) {
        const std::string raw(text, length);
        if (json) {
            std::printf("%s\n", jsonText(Json{{"bdf", target->bdf}, {"text", raw}}).c_str());
        } else {
            const std::string shown = escapeForTerminal(raw);
            std::fwrite(shown.data(), 1, shown.size(), stdout);
        }
        std::fflush(stdout);
    };
    std::vector<char> text(kLogTextSize + 1, 0);
    const auto capacity = static_cast<uint32_t>(text.size());
    uint32_t length = 0;
    if (!line.has("--follow")) {
        int32_t result =
            mt::deviceLogRead(text.data(), capacity, target->bdf.c_str(), nullptr, length);
        if (result != kOk) {
            return reportFailure("reading the log failed", result, Context::Console);
        }
        show(text.data(), length);
        return kExitOk;
    }
    uint32_t cursor = 0xFFFFFFFF;  // no usable cursor: the first read finds the oldest text
    for (uint32_t reads = 0; *count == 0 || reads < *count; ++reads) {
        int32_t result =
            mt::deviceLogRead(text.data(), capacity, target->bdf.c_str(), &cursor, length);
        if (result != kOk) {
            return reportFailure("reading the log failed", result, Context::Console);
        }
        if (length > 0) {
            show(text.data(), length);  // with --json one line per read that found text
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(*interval));
    }
    return kExitOk;
}

int runFirmwareConsole(const CommandLine& line) {
    auto timeout = parseNumber(line.get("--timeout", "5"));
    if (!timeout) {
        return usageError("--timeout takes seconds");
    }
    auto capacity = parseNumber(line.get("--capacity", "65536"));
    if (!capacity || *capacity == 0 || *capacity > kMaxConsoleCapacity) {
        return usageError("--capacity takes a number of bytes from 1 to " +
                          std::to_string(kMaxConsoleCapacity));
    }
    int code = kExitOk;
    auto target = targetOf(line, code);
    if (!target) {
        return code;
    }
    if (line.arguments.empty()) {
        // No command: show the console byte stream.
        std::vector<char> text(static_cast<size_t>(*capacity) + 1, 0);
        int32_t result = mt::deviceConsoleRead(text.data(), *capacity, target->bdf.c_str(),
                                               !line.has("--no-wait"));
        std::string shown = escapeForTerminal(std::string(text.data()));
        std::fwrite(shown.data(), 1, shown.size(), stdout);
        return result == 0 ? kExitOk : reportFailure("console stream", result, Context::Console);
    }
    std::string command;
    for (const std::string& word : line.arguments) {
        command += (command.empty() ? "" : " ") + word;
    }
    std::vector<char> output(kLogTextSize + 1, 0);
    int32_t result = mt::deviceConsoleCommand(command.c_str(), output.data(),
                                              static_cast<uint32_t>(output.size()),
                                              target->bdf.c_str(), *timeout);
    if (result != 0) {
        return reportFailure("console command failed", result, Context::Console);
    }
    std::string shown = escapeForTerminal(std::string(output.data()));
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    return kExitOk;
}

int showBoardInterface(const CommandLine& line) {
    if (!line.arguments.empty()) {
        return usageError("info takes no argument");
    }
    int code = kExitOk;
    auto target = targetOf(line, code);
    if (!target) {
        return code;
    }
    const char* bdf = target->bdf.c_str();
    uint32_t version = 0;
    uint32_t stateWord = 0;
    bool stateFlag = false;
    int32_t result = mt::readInterfaceVersion(bdf, version);
    if (result == kOk) {
        result = mt::readBoardStateWord(bdf, stateWord);
    }
    if (result == kOk) {
        result = mt::readBoardStateFlag(bdf, stateFlag);
    }
    if (result != kOk) {
        return reportFailure("reading the board's registers failed", result, Context::Board);
    }
    if (line.has("--json")) {
        const Json shown = {{"bdf", target->bdf},
                            {"interface_version", version},
                            {"board_state_word", stateWord},
                            {"board_state_flag", stateFlag}};
        std::printf("%s\n", jsonText(shown).c_str());
        return kExitOk;
    }
    std::printf("interface version: 0x%03x\nboard state word: 0x%04x\nboard state flag: %d\n",
                version, stateWord, stateFlag ? 1 : 0);
    return kExitOk;
}

int showRegister(const CommandLine& line) {
    auto offset = line.arguments.size() == 1 ? parseNumber(line.arguments[0]) : std::nullopt;
    if (!offset || *offset % 4 != 0 || *offset > 0xFFC) {
        return usageError("register takes a word offset from 0 to 0xffc, a multiple of 4");
    }
    int code = kExitOk;
    auto target = targetOf(line, code);
    if (!target) {
        return code;
    }
    uint32_t value = 0;
    int32_t result = mt::readRegister(*offset, target->bdf.c_str(), value);
    if (result != kOk) {
        return reportFailure("reading the register failed", result, Context::Board);
    }
    std::printf("0x%03x: 0x%08x\n", *offset, value);
    return kExitOk;
}

}  // namespace rudovad::flashtool
