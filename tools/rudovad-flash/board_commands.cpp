// Subcommands on a board named by its PCI address.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "common/firmware_contract.h"
#include "files.h"
#include "maintenance/maintenance.h"
#include "output.h"

namespace rudovad::flashtool {

namespace {

namespace mt = rudovad::maintenance;
using firmware::regionSize;

constexpr uint32_t kDefaultRetries = 60;
constexpr uint32_t kLogTextSize = firmware::kRingDataSize;
// The console stream is text for a person: 16 MiB is far more than a firmware prints.
constexpr uint32_t kMaxConsoleCapacity = 16u << 20;

int usageError(const std::string& message) {
    return reportError(message + " (see --help)");
}

bool isImageRegion(uint32_t region) {
    return region == 2 || region == 3;
}

struct BoardTarget {
    std::string bdf;
    uint32_t retries = kDefaultRetries;
};

std::optional<BoardTarget> targetOf(const CommandLine& line) {
    if (!line.has("--bdf")) {
        usageError("name the board with --bdf DDDD:BB:DD.F");
        return std::nullopt;
    }
    BoardTarget target;
    target.bdf = line.get("--bdf");
    if (!mt::boardExists(target.bdf.c_str())) {
        reportFailure("board " + escapeForTerminal(target.bdf), 3, Context::Board);
        return std::nullopt;
    }
    auto retries = parseNumber(line.get("--retries", std::to_string(kDefaultRetries)));
    if (!retries) {
        usageError("--retries takes a number of seconds");
        return std::nullopt;
    }
    target.retries = *retries;
    return target;
}

std::optional<uint32_t> regionOption(const CommandLine& line) {
    auto region = parseRegion(line.get("--region"));
    if (!region) {
        usageError(line.has("--region") ? "unknown region " + line.get("--region")
                                        : "name the region with --region");
    }
    return region;
}

// The transfer's progress for writes: the firmware's polls feed the bar.
ProgressBar* activeBar = nullptr;
std::atomic<uint32_t> polls{0};

void onWriteProgress(const char*, uint32_t completionFlag, uint32_t completionCode) {
    if (activeBar == nullptr) {
        return;
    }
    if (completionFlag == 1) {
        activeBar->update(polls, "completed with code " + std::to_string(completionCode));
    } else {
        activeBar->update(++polls, "waiting for the firmware");
    }
}

// Reads and erases report no progress of their own: a ticker shows the seconds instead.
template <typename Operation>
int32_t withTicker(const std::string& label, uint32_t retries, Operation operation) {
    ProgressBar bar(label, retries);
    std::atomic<bool> done{false};
    std::thread ticker([&] {
        uint32_t seconds = 0;
        while (!done) {
            for (int i = 0; i < 10 && !done; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (!done) {
                bar.update(++seconds, "waiting for the firmware");
            }
        }
    });
    int32_t result = operation();
    done = true;
    ticker.join();
    bar.finish(result == 0 ? "done" : "failed");
    return result;
}

int32_t readWithProgress(uint32_t region, std::vector<uint8_t>& buffer, uint32_t& length,
                         const BoardTarget& target) {
    buffer.assign(regionSize[region], 0);
    length = regionSize[region];
    return withTicker(std::string("reading ") + regionName(region), target.retries, [&] {
        return mt::readRegion(region, buffer.data(), length, target.bdf.c_str(), target.retries);
    });
}

bool saveFile(const std::string& path, const uint8_t* data, size_t size) {
    std::string error;
    if (!writeFileBytes(path, data, size, error)) {
        reportError(error);
        return false;
    }
    return true;
}

int backupRegion(const CommandLine& line, uint32_t region, const BoardTarget& target) {
    if (!line.has("--backup")) {
        return 0;
    }
    std::vector<uint8_t> buffer;
    uint32_t length = 0;
    int32_t result = readWithProgress(region, buffer, length, target);
    if (result != 0) {
        return reportFailure("backup read failed, nothing written", result, Context::Board);
    }
    if (!saveFile(line.get("--backup"), buffer.data(), length)) {
        return reportError("backup not saved, nothing written");
    }
    std::printf("backup of %s saved to %s (%u bytes)\n", regionName(region),
                line.get("--backup").c_str(), length);
    return 0;
}

// Reads the region back and compares it with what was written.
int verifyRegion(uint32_t region, const std::vector<uint8_t>& written, const BoardTarget& target) {
    std::vector<uint8_t> buffer;
    uint32_t length = 0;
    int32_t result = readWithProgress(region, buffer, length, target);
    if (result != 0) {
        return reportFailure("verification read failed", result, Context::Board);
    }
    // Images come back trimmed to their own length; other regions whole.
    bool lengthMatches =
        isImageRegion(region) ? length == written.size() : length >= written.size();
    if (!lengthMatches || !std::equal(written.begin(), written.end(), buffer.begin())) {
        return reportError(std::string("verification failed: ") + regionName(region) +
                           " on the board differs from what was written");
    }
    std::printf("verified: %s matches the %zu bytes written\n", regionName(region), written.size());
    return 0;
}

}  // namespace

int readBoardRegionToFile(const CommandLine& line) {
    auto target = targetOf(line);
    auto region = target ? regionOption(line) : std::nullopt;
    if (!target || !region) {
        return 1;
    }
    if (line.arguments.size() != 1) {
        return usageError("read takes the output file");
    }
    std::vector<uint8_t> buffer;
    uint32_t length = 0;
    int32_t result = readWithProgress(*region, buffer, length, *target);
    if (result != 0) {
        return reportFailure("reading the region failed", result, Context::Board);
    }
    if (!saveFile(line.arguments[0], buffer.data(), length)) {
        return 1;
    }
    std::printf("%s: %u bytes written to %s\n", regionName(*region), length,
                line.arguments[0].c_str());
    return 0;
}

int writeFileToBoardRegion(const CommandLine& line) {
    auto target = targetOf(line);
    auto region = target ? regionOption(line) : std::nullopt;
    if (!target || !region) {
        return 1;
    }
    if (line.arguments.size() != 1) {
        return usageError("write takes the input file");
    }
    std::string error;
    auto data = readFileBytes(line.arguments[0], regionSize[*region], error);
    if (!data) {
        return reportFailure(error, 10, Context::Board);
    }
    if (int backup = backupRegion(line, *region, *target); backup != 0) {
        return backup;
    }
    ProgressBar bar(std::string("writing ") + regionName(*region), target->retries);
    activeBar = &bar;
    polls = 0;
    int32_t result = mt::writeRegion(*region, data->data(), static_cast<uint32_t>(data->size()),
                                     target->bdf.c_str(), target->retries, onWriteProgress);
    activeBar = nullptr;
    bar.finish(result == 0 ? "done" : "failed");
    if (result != 0) {
        return reportFailure("writing the region failed", result, Context::Board);
    }
    return verifyRegion(*region, *data, *target);
}

int eraseBoardRegion(const CommandLine& line) {
    auto target = targetOf(line);
    auto region = target ? regionOption(line) : std::nullopt;
    if (!target || !region) {
        return 1;
    }
    if (int backup = backupRegion(line, *region, *target); backup != 0) {
        return backup;
    }
    int32_t result =
        withTicker(std::string("erasing ") + regionName(*region), target->retries,
                   [&] { return mt::eraseRegion(*region, target->bdf.c_str(), target->retries); });
    if (result != 0) {
        return reportFailure("erasing the region failed", result, Context::Board);
    }
    std::printf("%s erased\n", regionName(*region));
    return 0;
}

int getBoardValue(const CommandLine& line) {
    auto target = targetOf(line);
    if (!target) {
        return 1;
    }
    if (line.arguments.size() != 1) {
        return usageError("get takes a key");
    }
    auto region = parseRegion(line.get("--region", "hw-info"));
    if (!region) {
        return usageError("unknown region " + line.get("--region"));
    }
    uint8_t value[256] = {};
    BoardInfoEntry entry{line.arguments[0].c_str(), 0, value, sizeof value, false};
    auto lookUp = [&] {
        return mt::readBoardInfoEntries(*region, &entry, 1, line.has("--window"),
                                        target->bdf.c_str(), target->retries);
    };
    // From the window the value is there at once; from flash the read takes seconds.
    int32_t result = line.has("--window")
                         ? lookUp()
                         : withTicker("reading " + escapeForTerminal(line.arguments[0]),
                                      target->retries, lookUp);
    if (result == 0 && !entry.found) {
        result = 1;
    }
    if (result != 0) {
        return reportFailure("reading " + escapeForTerminal(line.arguments[0]) + " failed", result,
                             Context::Entry);
    }
    size_t length = entry.length;
    std::string text(reinterpret_cast<const char*>(value),
                     strnlen(reinterpret_cast<const char*>(value), length));
    std::printf("%s = %s (hex %s)\n", escapeForTerminal(line.arguments[0]).c_str(),
                escapeForTerminal(text).c_str(), toHex(value, length).c_str());
    return 0;
}

int setBoardValue(const CommandLine& line) {
    auto target = targetOf(line);
    if (!target) {
        return 1;
    }
    if (line.arguments.size() != 2) {
        return usageError("set takes a key and a value");
    }
    auto region = parseRegion(line.get("--region", "hw-info"));
    if (!region) {
        return usageError("unknown region " + line.get("--region"));
    }
    auto parsed = parseValueArgument(line, line.arguments[1]);
    if (!parsed) {
        return usageError("the value is not hexadecimal (use --text for a text value)");
    }
    std::vector<uint8_t> value = std::move(*parsed);
    int32_t result =
        withTicker("updating " + escapeForTerminal(line.arguments[0]), target->retries, [&] {
            return mt::setBoardInfoValue(*region, line.arguments[0].c_str(), value.data(),
                                         static_cast<uint32_t>(value.size()), target->bdf.c_str(),
                                         target->retries);
        });
    if (result != 0) {
        return reportFailure("storing " + escapeForTerminal(line.arguments[0]) + " failed", result,
                             Context::Entry);
    }
    std::printf("%s stored\n", escapeForTerminal(line.arguments[0]).c_str());
    return 0;
}

int showFirmwareLog(const CommandLine& line) {
    auto target = targetOf(line);
    if (!target) {
        return 1;
    }
    std::vector<char> text(kLogTextSize + 1, 0);
    if (!line.has("--follow")) {
        uint32_t length = mt::deviceLogRead(text.data(), target->bdf.c_str(), nullptr);
        std::string shown = escapeForTerminal(std::string(text.data(), length));
        std::fwrite(shown.data(), 1, shown.size(), stdout);
        return 0;
    }
    auto interval = parseNumber(line.get("--interval", "1000"));
    auto count = parseNumber(line.get("--count", "0"));  // 0: until interrupted
    if (!interval || !count) {
        return usageError("--interval takes milliseconds, --count a number of reads");
    }
    uint32_t cursor = 0xFFFFFFFF;  // no usable cursor: the first read finds the oldest text
    for (uint32_t reads = 0; *count == 0 || reads < *count; ++reads) {
        uint32_t length = mt::deviceLogRead(text.data(), target->bdf.c_str(), &cursor);
        if (length > 0) {
            std::string shown = escapeForTerminal(std::string(text.data(), length));
            std::fwrite(shown.data(), 1, shown.size(), stdout);
            std::fflush(stdout);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(*interval));
    }
    return 0;
}

int runFirmwareConsole(const CommandLine& line) {
    auto target = targetOf(line);
    if (!target) {
        return 1;
    }
    auto timeout = parseNumber(line.get("--timeout", "5"));
    if (!timeout) {
        return usageError("--timeout takes seconds");
    }
    if (line.arguments.empty()) {
        // No command: show the console byte stream.
        auto capacity = parseNumber(line.get("--capacity", "65536"));
        if (!capacity || *capacity == 0 || *capacity > kMaxConsoleCapacity) {
            return usageError("--capacity takes a number of bytes from 1 to " +
                              std::to_string(kMaxConsoleCapacity));
        }
        std::vector<char> text(static_cast<size_t>(*capacity) + 1, 0);
        int32_t result = mt::deviceConsoleRead(text.data(), *capacity, target->bdf.c_str(),
                                               !line.has("--no-wait"));
        std::string shown = escapeForTerminal(std::string(text.data()));
        std::fwrite(shown.data(), 1, shown.size(), stdout);
        return result == 0 ? 0 : reportFailure("console stream", result, Context::Console);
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
    return 0;
}

int showBoardInterface(const CommandLine& line) {
    auto target = targetOf(line);
    if (!target) {
        return 1;
    }
    const char* bdf = target->bdf.c_str();
    uint32_t version = mt::readInterfaceVersion(bdf);
    std::printf("interface version: 0x%03x\nboard state word: 0x%04x\nboard state flag: %d\n",
                version, mt::readBoardStateWord(bdf), mt::readBoardStateFlag(bdf) ? 1 : 0);
    return 0;
}

int showRegister(const CommandLine& line) {
    auto target = targetOf(line);
    if (!target) {
        return 1;
    }
    auto offset = line.arguments.size() == 1 ? parseNumber(line.arguments[0]) : std::nullopt;
    if (!offset || *offset % 4 != 0 || *offset > 0xFFC) {
        return usageError("register takes a word offset from 0 to 0xffc, a multiple of 4");
    }
    std::printf("0x%03x: 0x%08x\n", *offset, mt::readRegister(*offset, target->bdf.c_str()));
    return 0;
}

}  // namespace rudovad::flashtool
