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
#include "digest.h"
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

// The buffers that take log or command text are made one byte longer than this, and zeroed.
constexpr uint32_t kLogTextSize = firmware::kRingDataSize;
// The console stream is text for a person: 16 MiB is far more than a firmware prints.
constexpr uint32_t kMaxConsoleCapacity = 16u << 20;

// Board text in JSON: every non-ASCII character escaped, so no board byte reaches a terminal
// raw, and bytes that are not UTF-8 replaced rather than failing the dump.
std::string jsonText(const Json& document) {
    // The indent of -1 puts the whole document on one line, which the followed log relies on to
    // print one object per read.
    return document.dump(-1, ' ', true, Json::error_handler_t::replace);
}

// Where two byte strings differ: none, or the first offset and how many bytes differ.
struct Difference {
    // Means something only when bytes is not 0: two equal strings leave it at 0 as well.
    size_t firstOffset = 0;
    size_t bytes = 0;
};

// Compares the common length byte by byte, then counts each byte the longer side has beyond it as
// different. Board 01 02 03 04 against file 01 09 03 gives a first offset of 1 and 2 bytes: one
// changed, one missing from the file.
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
        // When the common part is equal, the first difference is where the shorter side ends:
        // lengths 3 and 5 with the same start give offset 3 and 2 bytes.
        difference.firstOffset = found ? difference.firstOffset : common;
        difference.bytes += std::max(boardLength, fileLength) - common;
    }
    return difference;
}

// An offset past the end is expected here: when two strings differ only in length, the first
// difference lies just beyond the shorter one, which has no byte to show.
std::string byteAt(const uint8_t* bytes, size_t length, size_t offset) {
    return offset < length ? hexNumber(bytes[offset]) : "none";
}

// The whole region, or with --trim an image region cut to its image's own length.
BoardResult readForFile(const CommandLine& line, BoardRegion region, std::vector<uint8_t>& buffer,
                        const BoardTarget& target) {
    const std::string label = std::string("reading ") + regionName(region);
    if (!line.has("--trim")) {
        return readWholeRegion(region, buffer, target, label);
    }
    // The buffer has room for the whole region because the image's length is known only after the
    // read. The length variable goes in as that room and comes back as the number of bytes to
    // keep.
    buffer.assign(firmware::sizeOfRegion(region), 0);
    uint32_t length = firmware::sizeOfRegion(region);
    ProgressDisplay display(label, target.retries);
    display.posted(0);
    const BoardResult result = whileWaiting(display, [&] {
        return mt::readRegionTrimmed(region, buffer.data(), length, target.bdf.c_str(),
                                     target.retries);
    });
    // A region without an image still counts as read: its bytes are in the buffer and are kept.
    // Any other failure empties the buffer, so the zeros it was filled with cannot pass for board
    // data.
    const bool read = result == BoardResult::Ok || result == BoardResult::NoImageInRegion;
    buffer.resize(read ? length : 0);
    display.finish(read ? std::to_string(length) + " bytes read" : outcomeOf(result));
    // Turned into Ok after the notice, so that readBoardRegionToFile goes on and writes the
    // untrimmed region instead of stopping.
    if (result == BoardResult::NoImageInRegion) {
        reportExit(0, std::string("no valid image in ") + regionName(region) +
                          " to trim to: the whole region is kept");
        return BoardResult::Ok;
    }
    return result;
}

}  // namespace

// Settles from the command line alone what readBoardRegionToFile needs, the region and the output
// file, and touches no board. A result other than kExitOk is the exit code of a command line that
// was refused.
int prepareRead(const CommandLine& line, Request& request) {
    const Outcome<BoardRegion> named = regionOption(line);
    if (!named.value) {
        return named.exitCode;
    }
    request.region = named.value;
    if (line.arguments.size() != 1) {
        return usageError("read takes the output file");
    }
    // Refused here because trimming needs an image whose length can be found; the other regions
    // hold none.
    if (line.has("--trim") && !firmware::isImageRegion(*request.region)) {
        return usageError("--trim applies to the image regions firmware (2) and option-rom (3)");
    }
    request.file = line.arguments[0];
    return kExitOk;
}

// Needs a request that prepareRead accepted, since it takes the region out of its optional
// unchecked. The file is written only after the board read has succeeded, so a failed read leaves
// an existing output file as it was.
int readBoardRegionToFile(const Request& request, const GpuTarget& gpu, GpuResult& result) {
    const BoardRegion region = *request.region;
    std::vector<uint8_t> buffer;
    BoardResult read = readForFile(request.line, region, buffer, boardOf(request, gpu));
    // Set before the test, so the result carries the board's code on failure as well as on
    // success.
    result.code = codeOf(read);
    if (read != BoardResult::Ok) {
        return reportFailure("reading the region failed", read);
    }
    std::string error;
    if (!writeFileBytes(request.file, buffer.data(), buffer.size(), error)) {
        return reportError(error);
    }
    result.members["file"] = request.file;
    result.members["size"] = buffer.size();
    result.members["sha256"] = sha256Hex(buffer);
    std::printf("%s: %zu bytes written to %s\n", regionName(region), buffer.size(),
                request.file.c_str());
    return kExitOk;
}

// Reads and hashes the file before any board is read, so a file that cannot be read costs no board
// access. verifyBoardRegion then works from the bytes kept in the request and does not open the
// file again.
int prepareVerify(const CommandLine& line, Request& request) {
    const Outcome<BoardRegion> named = regionOption(line);
    if (!named.value) {
        return named.exitCode;
    }
    request.region = named.value;
    if (line.arguments.size() != 1) {
        return usageError("verify takes the file to compare with");
    }
    std::string error;
    auto file = readFileBytes(line.arguments[0], firmware::sizeOfRegion(*request.region), error);
    if (!file) {
        return reportError(error);
    }
    request.file = line.arguments[0];
    request.data = std::move(*file);
    request.dataSha256 = sha256Hex(request.data);
    return kExitOk;
}

// The file's bytes against the region's first bytes: a file shorter than the region (an image)
// is compared with as much of the region as it holds.
int verifyBoardRegion(const Request& request, const GpuTarget& gpu, GpuResult& result) {
    const BoardRegion region = *request.region;
    const std::vector<uint8_t>& file = request.data;
    std::vector<uint8_t> buffer;
    BoardResult read = readWholeRegion(region, buffer, boardOf(request, gpu),
                                       std::string("reading ") + regionName(region));
    result.code = codeOf(read);
    if (read != BoardResult::Ok) {
        return reportFailure("reading the region failed", read);
    }
    // The board side is cut to the file's length, so the rest of the region is not counted as
    // different. A file of 0x3a001 bytes is compared with the region's first 0x3a001 bytes.
    const size_t compared = std::min(buffer.size(), file.size());
    // The file goes in at its full length, not the compared one: bytes it held beyond the region
    // would count as differences.
    const Difference difference = compareBytes(buffer.data(), compared, file.data(), file.size());
    // Says in the output how much was compared, so a match with a short file is not taken for a
    // match of the whole region.
    const std::string part = compared == buffer.size()
                                 ? std::to_string(compared) + " bytes"
                                 : "its first " + std::to_string(compared) + " of " +
                                       std::to_string(buffer.size()) + " bytes";
    result.members["file"] = request.file;
    result.members["sha256"] = request.dataSha256;
    result.members["matches"] = difference.bytes == 0;
    if (difference.bytes == 0) {
        result.outcome = "matches";
        std::printf("%s on %s matches %s (%s)\n", regionName(region), gpu.bdf.c_str(),
                    request.file.c_str(), part.c_str());
        return kExitOk;
    }
    const size_t at = difference.firstOffset;
    result.outcome = "differs";
    // Present only when something differs; a reader of the result has to look at "matches" first.
    result.members["first_difference"] = at;
    std::printf(
        "%s on %s differs from %s: %zu byte%s differ, the first at offset %s (board %s, "
        "file %s); compared: %s\n",
        regionName(region), gpu.bdf.c_str(), request.file.c_str(), difference.bytes,
        difference.bytes == 1 ? "" : "s", hexNumber(static_cast<uint32_t>(at)).c_str(),
        byteAt(buffer.data(), compared, at).c_str(), byteAt(file.data(), file.size(), at).c_str(),
        part.c_str());
    // A difference gives a failing exit code although result.code still tells of a successful
    // read: the code is about reaching the board, the exit code about the comparison.
    return kExitFailure;
}

int prepareGet(const CommandLine& line, Request& request) {
    if (line.arguments.size() != 1) {
        return usageError("get takes a key");
    }
    // Without --region the key is looked up in hw-info. The default is a known name, so the error
    // below concerns a region the user typed, which is why it is escaped before it is printed.
    request.region = parseRegion(line.get("--region", "hw-info"));
    if (!request.region) {
        return usageError("unknown region " + escapeForTerminal(line.get("--region")));
    }
    request.key = line.arguments[0];
    return kExitOk;
}

// Looks up one key and gives its value both as text and as hex. Both ways of reading, through the
// window or not, share one lookup and differ in the progress display around it.
int getBoardValue(const Request& request, const GpuTarget& gpu, GpuResult& result) {
    const CommandLine& line = request.line;
    const BoardTarget target = boardOf(request, gpu);
    const std::string& key = request.key;
    uint8_t value[kBoardInfoMaxValueLength + 1] = {};
    // The entry points at value rather than owning it, so the array has to stay alive and in place
    // until the output is done. The size passed with it is the room available, not the value's
    // length.
    BoardInfoEntry entry{key.c_str(), 0, value, sizeof value, false};
    auto lookUp = [&] {
        return mt::readBoardInfoEntries(*request.region, &entry, 1, line.has("--window"),
                                        target.bdf.c_str(), target.retries);
    };
    EntryResult found = EntryResult::Ok;
    if (line.has("--window")) {
        found = lookUp();  // from the window the value is there at once
    } else {
        ProgressDisplay display("reading " + escapeForTerminal(key), target.retries);
        display.posted(0);
        found = whileWaiting(display, lookUp);
        display.finish(outcomeOf(found));
    }
    // The read as a whole can succeed without the key being there. Making that NotFound sends it
    // down the failure path, so the code below can count on a value.
    if (found == EntryResult::Ok && !entry.found) {
        found = EntryResult::NotFound;
    }
    result.code = codeOf(found);
    if (found != EntryResult::Ok) {
        return reportFailure("reading " + escapeForTerminal(key) + " failed", found);
    }
    const size_t length = entry.length;
    // The text stops at the first zero byte, while hex and length cover the whole value: the bytes
    // 41 42 00 00 give the text "AB", a length of 4 and all four bytes in hex.
    const std::string text(reinterpret_cast<const char*>(value),
                           strnlen(reinterpret_cast<const char*>(value), length));
    result.members["key"] = key;
    result.members["text"] = text;
    result.members["hex"] = toHex(value, length);
    result.members["length"] = length;
    if (!request.json) {
        std::printf("%s = %s (hex %s)\n", escapeForTerminal(key).c_str(),
                    escapeForTerminal(text).c_str(), toHex(value, length).c_str());
    }
    return kExitOk;
}

int prepareLog(const CommandLine& line, Request& request) {
    // The defaults are parsed like typed values, so an absent option passes. showFirmwareLog
    // parses the same strings with the same defaults and takes the numbers unchecked; a default
    // changed here must change there too.
    auto interval = parseNumber(line.get("--interval", "1000"));
    auto count = parseNumber(line.get("--count", "0"));  // 0: until interrupted
    if (!interval || !count) {
        return usageError("--interval takes milliseconds, --count a number of reads");
    }
    // Asks whether the options were given, not what they hold, so even --count 0 is refused
    // without --follow.
    if ((line.has("--interval") || line.has("--count")) && !line.has("--follow")) {
        return usageError("--interval and --count apply to --follow");
    }
    request.streams = line.has("--follow");
    return kExitOk;
}

// Reads the log once, or with --follow again and again until the count is reached or a read fails.
// Both ways print through show, which picks the form of the output.
int showFirmwareLog(const Request& request, const GpuTarget& gpu, GpuResult& result) {
    const CommandLine& line = request.line;
    const uint32_t interval = *parseNumber(line.get("--interval", "1000"));  // checked
    const uint32_t count = *parseNumber(line.get("--count", "0"));
    // Under --json the log text goes into the GPU's object; followed, one line per read.
    auto show = [&](const char* text, uint32_t length) {
        // Built from the length and not up to a zero byte, so a zero inside the log does not cut
        // the text. It stays raw here; each printing branch does its own escaping.
        const std::string raw(text, length);
        if (request.json && request.streams) {
            std::printf("%s\n", jsonText(Json{{"bdf", gpu.bdf}, {"text", raw}}).c_str());
        } else if (request.json) {
            result.members["text"] = raw;
        } else {
            const std::string shown = escapeForTerminal(raw);
            std::fwrite(shown.data(), 1, shown.size(), stdout);
        }
        // Without the flush, followed text would sit in the buffer when stdout is a pipe or a
        // file.
        std::fflush(stdout);
    };
    std::vector<char> text(kLogTextSize + 1, 0);
    const auto capacity = static_cast<uint32_t>(text.size());
    uint32_t length = 0;
    if (!line.has("--follow")) {
        // A null cursor asks for a single read with no position to carry on from.
        ConsoleResult read =
            mt::deviceLogRead(text.data(), capacity, gpu.bdf.c_str(), nullptr, length);
        result.code = codeOf(read);
        if (read != ConsoleResult::Ok) {
            return reportFailure("reading the log failed", read);
        }
        show(text.data(), length);
        return kExitOk;
    }
    uint32_t cursor = 0xFFFFFFFF;  // no usable cursor: the first read finds the oldest text
    // With a count of 0 the loop has no end of its own, and reads may wrap round harmlessly since
    // it is not compared. A count of 3 makes reads 0, 1 and 2.
    for (uint32_t reads = 0; count == 0 || reads < count; ++reads) {
        // The cursor is declared outside the loop and passed by address, so the position one read
        // leaves is where the next one starts. Resetting it inside would show the oldest text
        // again each time.
        ConsoleResult read =
            mt::deviceLogRead(text.data(), capacity, gpu.bdf.c_str(), &cursor, length);
        result.code = codeOf(read);
        if (read != ConsoleResult::Ok) {
            return reportFailure("reading the log failed", read);
        }
        // A read that found nothing new prints nothing; under --json it would otherwise add a line
        // with empty text at every interval.
        if (length > 0) {
            show(text.data(), length);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(interval));
    }
    return kExitOk;
}

int prepareConsole(const CommandLine& line, Request& request) {
    auto timeout = parseNumber(line.get("--timeout", "5"));
    if (!timeout) {
        return usageError("--timeout takes seconds");
    }
    auto capacity = parseNumber(line.get("--capacity", "65536"));
    // The upper bound, 16777216 bytes, also limits what runFirmwareConsole allocates, which is
    // this number plus one.
    if (!capacity || *capacity == 0 || *capacity > kMaxConsoleCapacity) {
        return usageError("--capacity takes a number of bytes from 1 to " +
                          std::to_string(kMaxConsoleCapacity));
    }
    // Joins the words with single spaces into one command, so the arguments "a" and "b" become "a
    // b". Without arguments the key stays empty, and runFirmwareConsole takes that as the wish to
    // see the byte stream.
    for (const std::string& word : line.arguments) {
        request.key += (request.key.empty() ? "" : " ") + word;
    }
    request.streams = line.arguments.empty();
    return kExitOk;
}

// An empty key shows the console stream, any other is run as a command. --capacity and --no-wait
// act only on the stream, --timeout only on a command.
int runFirmwareConsole(const Request& request, const GpuTarget& gpu, GpuResult& result) {
    const CommandLine& line = request.line;
    const uint32_t timeout = *parseNumber(line.get("--timeout", "5"));  // checked
    const uint32_t capacity = *parseNumber(line.get("--capacity", "65536"));
    if (request.key.empty()) {
        // No command: show the console byte stream.
        std::vector<char> text(static_cast<size_t>(capacity) + 1, 0);
        // The call is given one byte less than the buffer holds. The last byte therefore stays
        // zero, and the string built from text.data() below ends inside the buffer even when the
        // stream fills it.
        ConsoleResult read =
            mt::deviceConsoleRead(text.data(), capacity, gpu.bdf.c_str(), !line.has("--no-wait"));
        result.code = codeOf(read);
        std::string shown = escapeForTerminal(std::string(text.data()));
        // Printed before the result is looked at, so text that arrived ahead of a failure is still
        // shown.
        std::fwrite(shown.data(), 1, shown.size(), stdout);
        return read == ConsoleResult::Ok ? kExitOk : reportFailure("console stream", read);
    }
    std::vector<char> output(kLogTextSize + 1, 0);
    ConsoleResult ran =
        mt::deviceConsoleCommand(request.key.c_str(), output.data(),
                                 static_cast<uint32_t>(output.size()), gpu.bdf.c_str(), timeout);
    result.code = codeOf(ran);
    if (ran != ConsoleResult::Ok) {
        return reportFailure("console command failed", ran);
    }
    // The result keeps the output as the board gave it; only the copy for the terminal is escaped.
    result.members["output"] = std::string(output.data());
    std::string shown = escapeForTerminal(std::string(output.data()));
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    return kExitOk;
}

int prepareInfo(const CommandLine& line, Request&) {
    return line.arguments.empty() ? kExitOk : usageError("info takes no argument");
}

// Chains three register reads, each made only if the one before succeeded, so read ends up holding
// the first failure. The members are set after all three, so a result never holds just some of
// them.
int showBoardInterface(const Request& request, const GpuTarget& gpu, GpuResult& result) {
    const char* bdf = gpu.bdf.c_str();
    uint32_t version = 0;
    uint32_t stateWord = 0;
    bool stateFlag = false;
    BoardResult read = mt::readInterfaceVersion(bdf, version);
    if (read == BoardResult::Ok) {
        read = mt::readBoardStateWord(bdf, stateWord);
    }
    if (read == BoardResult::Ok) {
        read = mt::readBoardStateFlag(bdf, stateFlag);
    }
    result.code = codeOf(read);
    if (read != BoardResult::Ok) {
        return reportFailure("reading the board's registers failed", read);
    }
    result.members["interface_version"] = version;
    result.members["board_state_word"] = stateWord;
    result.members["board_state_flag"] = stateFlag;
    if (!request.json) {
        std::printf(
            "GPU %zu: %s, %s\ninterface version: 0x%03x\nboard state word: 0x%04x\nboard state "
            "flag: %d\n",
            gpu.index, gpu.bdf.c_str(), gpu.model.c_str(), version, stateWord, stateFlag ? 1 : 0);
    }
    return kExitOk;
}

int prepareRegister(const CommandLine& line, Request& request) {
    auto offset = line.arguments.size() == 1 ? parseNumber(line.arguments[0]) : std::nullopt;
    // The offset has to be the start of a 4-byte word: 16 passes, 18 leaves a remainder of 2 and
    // is refused. 0xffc is the last word below 0x1000. A wrong number of arguments arrives here as
    // no offset and gets the same message.
    if (!offset || *offset % 4 != 0 || *offset > 0xFFC) {
        return usageError("register takes a word offset from 0 to 0xffc, a multiple of 4");
    }
    // Kept as the text that was typed. showRegister parses it again, which cannot fail after the
    // check above.
    request.key = line.arguments[0];
    return kExitOk;
}

int showRegister(const Request& request, const GpuTarget& gpu, GpuResult& result) {
    const uint32_t offset = *parseNumber(request.key);  // checked
    uint32_t value = 0;
    BoardResult read = mt::readRegister(offset, gpu.bdf.c_str(), value);
    result.code = codeOf(read);
    if (read != BoardResult::Ok) {
        return reportFailure("reading the register failed", read);
    }
    result.members["offset"] = offset;
    result.members["value"] = value;
    if (!request.json) {
        std::printf("0x%03x: 0x%08x\n", offset, value);
    }
    return kExitOk;
}

}  // namespace rudovad::flashtool
