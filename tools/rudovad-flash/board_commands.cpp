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

#include "board_target.h"
#include "commands.h"
#include "common/firmware_contract.h"
#include "confirmation.h"
#include "durable_file.h"
#include "exit_codes.h"
#include "files.h"
#include "maintenance/maintenance.h"
#include "output.h"

namespace rudovad::flashtool {

namespace {

namespace mt = rudovad::maintenance;
using firmware::regionFlashOffset;
using firmware::regionSize;
using tools::kExitFailure;
using tools::kExitOk;
using tools::kExitUsage;
using Json = nlohmann::ordered_json;

constexpr uint32_t kLogTextSize = firmware::kRingDataSize;
// The console stream is text for a person: 16 MiB is far more than a firmware prints.
constexpr uint32_t kMaxConsoleCapacity = 16u << 20;

// Board text in JSON: every non-ASCII character escaped, so no board byte reaches a terminal
// raw, and bytes that are not UTF-8 replaced rather than failing the dump.
std::string jsonText(const Json& document) {
    return document.dump(-1, ' ', true, Json::error_handler_t::replace);
}

bool isImageRegion(uint32_t region) {
    return region == 2 || region == 3;
}

std::string hexNumber(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// "option-rom (region 3, 0x80000 bytes at flash offset 0x80000)"
std::string regionPlace(uint32_t region) {
    return std::string(regionName(region)) + " (region " + std::to_string(region) + ", " +
           hexNumber(regionSize[region]) + " bytes at flash offset " +
           hexNumber(regionFlashOffset[region]) + ")";
}

// The region of --region, which the command needs; 0 or the usage exit code in code.
std::optional<uint32_t> regionOption(const CommandLine& line, int& code) {
    auto region = parseRegion(line.get("--region"));
    if (!region) {
        code = usageError(line.has("--region")
                              ? "unknown region " + escapeForTerminal(line.get("--region"))
                              : "name the region with --region");
    }
    return region;
}

// "[2/3] " when an operation has several steps.
std::string stepLabel(int step, int steps, const std::string& what) {
    return steps > 1 ? "[" + std::to_string(step) + "/" + std::to_string(steps) + "] " + what
                     : what;
}

// Reads and erases tell nothing until they complete: while one runs, a thread counts the
// seconds waited on the display. It is woken the moment the operation ends (also by an
// exception), so it adds no wait of its own to the operation's.
class WaitTicker {
  public:
    explicit WaitTicker(ProgressDisplay& display)
        : display_(display), thread_([this] { count(); }) {}
    ~WaitTicker() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        ended_.notify_one();
        thread_.join();
    }
    WaitTicker(const WaitTicker&) = delete;
    WaitTicker& operator=(const WaitTicker&) = delete;

  private:
    void count() {
        std::unique_lock<std::mutex> lock(mutex_);
        uint32_t seconds = 0;
        auto next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!ended_.wait_until(lock, next, [this] { return done_; })) {
            display_.waiting(++seconds);
            next += std::chrono::seconds(1);
        }
    }

    ProgressDisplay& display_;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread thread_;  // last: started once the members it uses exist
};

template <typename Operation>
int32_t whileWaiting(ProgressDisplay& display, Operation operation) {
    WaitTicker ticker(display);
    return operation();
}

std::string outcomeOf(int32_t result) {
    return result == 0 ? "done" : "failed, code " + std::to_string(result);
}

int32_t readWithProgress(uint32_t region, std::vector<uint8_t>& buffer, uint32_t& length,
                         const BoardTarget& target, const std::string& label) {
    buffer.assign(regionSize[region], 0);
    length = regionSize[region];
    ProgressDisplay display(label, target.retries);
    display.posted(0);
    const int32_t result = whileWaiting(display, [&] {
        return mt::readRegion(region, buffer.data(), length, target.bdf.c_str(), target.retries);
    });
    display.finish(result == 0 ? std::to_string(length) + " bytes read" : outcomeOf(result));
    return result;
}

tools::ExistingFile backupMode(const CommandLine& line) {
    return line.has("--force") ? tools::ExistingFile::kReplace : tools::ExistingFile::kRefuse;
}

// Before the board is touched: the backup file can be made where it was asked for.
int checkBackupTarget(const CommandLine& line) {
    if (!line.has("--backup")) {
        return line.has("--force") ? usageError("--force applies to --backup") : kExitOk;
    }
    const tools::DurableWriteResult check =
        tools::checkDurableTarget(line.get("--backup"), backupMode(line));
    if (!check.ok()) {
        return reportError("backup refused, nothing done: " + check.error);
    }
    return kExitOk;
}

int backupRegion(const CommandLine& line, uint32_t region, const BoardTarget& target, int steps) {
    std::vector<uint8_t> buffer;
    uint32_t length = 0;
    int32_t result =
        readWithProgress(region, buffer, length, target,
                         stepLabel(1, steps, std::string("backing up ") + regionName(region)));
    if (result != 0) {
        return reportFailure("backup read failed, nothing written", result, Context::Board);
    }
    const std::string& path = line.get("--backup");
    const tools::DurableWriteResult saved =
        tools::writeFileDurably(path, buffer.data(), length, backupMode(line));
    if (!saved.ok()) {
        return reportError("backup not saved, nothing written: " + saved.error);
    }
    std::printf("backup of %s saved to %s (%u bytes)\n", regionName(region), path.c_str(), length);
    return kExitOk;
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

// Reads the region back and compares it with what was written.
int verifyRegion(uint32_t region, const std::vector<uint8_t>& written, const BoardTarget& target,
                 const std::string& label) {
    std::vector<uint8_t> buffer;
    uint32_t length = 0;
    int32_t result = readWithProgress(region, buffer, length, target, label);
    if (result != 0) {
        return reportFailure("verification read failed", result, Context::Board);
    }
    // Images come back trimmed to their own length; other regions whole.
    const size_t compared =
        isImageRegion(region) ? length : std::min<size_t>(length, written.size());
    const Difference difference =
        compareBytes(buffer.data(), compared, written.data(), written.size());
    if (difference.bytes != 0) {
        return reportError(std::string("verification failed: ") + regionName(region) +
                           " on the board differs from what was written, first at offset " +
                           hexNumber(static_cast<uint32_t>(difference.firstOffset)));
    }
    std::printf("verified: %s matches the %zu bytes written\n", regionName(region), written.size());
    return kExitOk;
}

// The checks a changing command makes before it touches anything, in the order that lets a
// mistake on the command line be told first.
int checkChangeOptions(const CommandLine& line, const std::string& command) {
    if (int code = checkTargetOptions(line); code != kExitOk) {
        return code;
    }
    if (int code = checkConfirmationPossible(line, command); code != kExitOk) {
        return code;
    }
    return checkBackupTarget(line);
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
    return line.has("--backup") ? ", after saving it to " + line.get("--backup") : "";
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
    auto target = targetOf(line, code);
    if (!target) {
        return code;
    }
    std::vector<uint8_t> buffer;
    uint32_t length = 0;
    int32_t result = readWithProgress(*region, buffer, length, *target,
                                      std::string("reading ") + regionName(*region));
    if (result != 0) {
        return reportFailure("reading the region failed", result, Context::Board);
    }
    std::string error;
    if (!writeFileBytes(line.arguments[0], buffer.data(), length, error)) {
        return reportError(error);
    }
    std::printf("%s: %u bytes written to %s\n", regionName(*region), length,
                line.arguments[0].c_str());
    return kExitOk;
}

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
    auto file = readFileBytes(line.arguments[0], regionSize[*region], error);
    if (!file) {
        return reportError(error);
    }
    std::vector<uint8_t> buffer;
    uint32_t length = 0;
    int32_t result = readWithProgress(*region, buffer, length, *target,
                                      std::string("reading ") + regionName(*region));
    if (result != 0) {
        return reportFailure("reading the region failed", result, Context::Board);
    }
    const Difference difference = compareBytes(buffer.data(), length, file->data(), file->size());
    if (difference.bytes == 0) {
        std::printf("%s on %s matches %s (%u bytes)\n", regionName(*region), target->bdf.c_str(),
                    line.arguments[0].c_str(), length);
        return kExitOk;
    }
    const size_t at = difference.firstOffset;
    std::printf(
        "%s on %s differs from %s: %zu byte%s differ, the first at offset %s (board %s, "
        "file %s); the board holds %u bytes, the file %zu\n",
        regionName(*region), target->bdf.c_str(), line.arguments[0].c_str(), difference.bytes,
        difference.bytes == 1 ? "" : "s", hexNumber(static_cast<uint32_t>(at)).c_str(),
        byteAt(buffer.data(), length, at).c_str(), byteAt(file->data(), file->size(), at).c_str(),
        length, file->size());
    return kExitFailure;
}

int writeFileToBoardRegion(const CommandLine& line) {
    int code = kExitOk;
    auto region = regionOption(line, code);
    if (!region) {
        return code;
    }
    if (line.arguments.size() != 1) {
        return usageError("write takes the input file");
    }
    if (code = checkChangeOptions(line, "write"); code != kExitOk) {
        return code;
    }
    std::string error;
    auto data = readFileBytes(line.arguments[0], regionSize[*region], error);
    if (!data) {
        return reportFailure(error, 10, Context::Board);
    }
    auto target = targetOf(line, code);
    if (!target) {
        return code;
    }
    code = decide(line, "write " + std::to_string(data->size()) + " bytes of " + line.arguments[0] +
                            " to " + regionPlace(*region) + " on " + target->bdf +
                            backupClause(line) + ", then read it back to verify");
    if (code >= 0) {
        return code;
    }
    const int steps = line.has("--backup") ? 3 : 2;
    if (line.has("--backup")) {
        if (code = backupRegion(line, *region, *target, steps); code != kExitOk) {
            return code;
        }
    }
    ProgressDisplay display(
        stepLabel(steps - 1, steps, std::string("writing ") + regionName(*region)),
        target->retries);
    display.posted(static_cast<uint32_t>(data->size()));
    uint32_t polls = 0;
    int32_t result = mt::writeRegion(*region, data->data(), static_cast<uint32_t>(data->size()),
                                     target->bdf.c_str(), target->retries,
                                     [&](const char*, uint32_t completionFlag, uint32_t) {
                                         if (completionFlag != 1) {
                                             display.waiting(++polls);
                                         }
                                     });
    display.finish(outcomeOf(result));
    if (result != 0) {
        return reportFailure("writing the region failed", result, Context::Board);
    }
    return verifyRegion(*region, *data, *target,
                        stepLabel(steps, steps, std::string("verifying ") + regionName(*region)));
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
    code = decide(line, "erase " + regionPlace(*region) + " on " + target->bdf +
                            " (every byte set to 0xff)" + backupClause(line));
    if (code >= 0) {
        return code;
    }
    const int steps = line.has("--backup") ? 2 : 1;
    if (line.has("--backup")) {
        if (code = backupRegion(line, *region, *target, steps); code != kExitOk) {
            return code;
        }
    }
    ProgressDisplay display(stepLabel(steps, steps, std::string("erasing ") + regionName(*region)),
                            target->retries);
    display.posted(regionSize[*region]);
    int32_t result = whileWaiting(
        display, [&] { return mt::eraseRegion(*region, target->bdf.c_str(), target->retries); });
    display.finish(outcomeOf(result));
    if (result != 0) {
        return reportFailure("erasing the region failed", result, Context::Board);
    }
    std::printf("%s erased\n", regionName(*region));
    return kExitOk;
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
    const std::string key = escapeForTerminal(line.arguments[0]);
    std::vector<uint8_t> value = std::move(*parsed);
    code = decide(line, "store " + key + " = hex " + toHex(value.data(), value.size()) + " (" +
                            std::to_string(value.size()) + " bytes) in " + regionPlace(*region) +
                            " on " + target->bdf);
    if (code >= 0) {
        return code;
    }
    ProgressDisplay display("updating " + key, target->retries);
    display.posted(static_cast<uint32_t>(value.size()));
    int32_t result = whileWaiting(display, [&] {
        return mt::setBoardInfoValue(*region, line.arguments[0].c_str(), value.data(),
                                     static_cast<uint32_t>(value.size()), target->bdf.c_str(),
                                     target->retries);
    });
    display.finish(outcomeOf(result));
    if (result != 0) {
        return reportFailure("storing " + key + " failed", result, Context::Entry);
    }
    std::printf("%s stored\n", key.c_str());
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
    if (!line.has("--follow")) {
        show(text.data(), mt::deviceLogRead(text.data(), target->bdf.c_str(), nullptr));
        return kExitOk;
    }
    uint32_t cursor = 0xFFFFFFFF;  // no usable cursor: the first read finds the oldest text
    for (uint32_t reads = 0; *count == 0 || reads < *count; ++reads) {
        uint32_t length = mt::deviceLogRead(text.data(), target->bdf.c_str(), &cursor);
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
    int32_t result =
        mt::deviceConsoleCommand(command.c_str(), output.data(), target->bdf.c_str(), *timeout);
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
    const uint32_t version = mt::readInterfaceVersion(bdf);
    const uint32_t stateWord = mt::readBoardStateWord(bdf);
    const bool stateFlag = mt::readBoardStateFlag(bdf);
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
    std::printf("0x%03x: 0x%08x\n", *offset, mt::readRegister(*offset, target->bdf.c_str()));
    return kExitOk;
}

}  // namespace rudovad::flashtool
