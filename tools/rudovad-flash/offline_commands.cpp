// Subcommands on blobs and flash images held in files.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "blob_description.h"
#include "board_steps.h"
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
using firmware::sizeOfRegion;

constexpr uint32_t kBlockSize = kBoardInfoBlockSize;
constexpr uint32_t kFlashImageSize = sizeOfRegion(BoardRegion::FlashImage);
// The read limit for check and version. Without --region the file has to be in memory before its
// region can be worked out, so one limit serves whatever the blob turns out to be.
constexpr size_t kLargestBlob = sizeOfRegion(BoardRegion::ExtendedArea);

// Prints the reason itself when the read fails, so a caller that gets nothing only has to return
// its exit code.
std::optional<std::vector<uint8_t>> loadFile(const std::string& path, size_t maxSize) {
    std::string error;
    auto bytes = readFileBytes(path, maxSize, error);
    if (!bytes) {
        reportError(error);
    }
    return bytes;
}

// As with loadFile, the message is printed here and the caller turns false into its exit code.
bool saveFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::string error;
    if (!writeFileBytes(path, bytes.data(), bytes.size(), error)) {
        reportError(error);
        return false;
    }
    return true;
}

// A whole board information block from a file; a message and nullopt otherwise.
std::optional<std::vector<uint8_t>> loadBlockFile(const std::string& path) {
    auto block = loadFile(path, kBlockSize);
    // The limit handed to loadFile is only an upper one, so a file of 8191 bytes is turned down
    // here. The exact size matters because infoBlockToJson and addInfoEntries get the block's
    // pointer without a length and rely on a whole block behind it.
    if (block && block->size() != kBlockSize) {
        reportFailure(path + ": a board information block has 8192 bytes",
                      BlobResult::SizeNotAllowed);
        return std::nullopt;
    }
    return block;
}

// Accepts a number or a name through parseRegion and falls back to hw-info when --region is
// absent. Regions that hold no information block, such as firmware, end in the same message as
// text that names no region.
std::optional<BoardRegion> blockRegion(const CommandLine& line) {
    auto region = parseRegion(line.get("--region", "hw-info"));
    if (!region || !firmware::isInfoBlockRegion(*region)) {
        usageError("a board information block is region 0 (cu-info) or 1 (hw-info)");
        return std::nullopt;
    }
    return region;
}

// A flash image whose cu-info or hw-info part is erased carries no board identity: a person
// who writes it should know what write will do about that.
void warnOfErasedParts(const std::vector<uint8_t>& image) {
    mt::ImageBoardInfo parts;
    mt::checkImageBoardInfo(image.data(), static_cast<uint32_t>(image.size()), kAnyModel, parts);
    const struct {
        const char* name;
        BlobResult code;
    } blocks[] = {{"cu-info (--cu)", parts.cuInfo}, {"hw-info (--hw)", parts.hwInfo}};
    for (const auto& block : blocks) {
        // Other codes pass without a word here. assembleImage calls this after it has validated
        // the parts it was given, and the warning does not change its exit code.
        if (block.code == BlobResult::ErasedBlob) {
            std::fprintf(stderr,
                         "rudovad-flash: warning: the image's %s part is left erased; write "
                         "keeps the board's own block in its place unless --force is given\n",
                         block.name);
        }
    }
}

// The folder split writes into: made (mode 0755, as umask allows) when it does not exist yet;
// its parent must exist, so a mistyped path is told rather than built.
bool makeOutputFolder(const std::string& folder) {
    // Creation is tried first and the path is looked at only when that fails, which leaves no gap
    // between a test for the folder and its making.
    if (mkdir(folder.c_str(), 0755) == 0) {
        std::printf("%s: folder created\n", escapeForTerminal(folder).c_str());
        return true;
    }
    // Saved at once because stat below may overwrite errno, and the message needs the error of
    // mkdir.
    const int error = errno;
    struct stat status {};
    // stat follows symbolic links, so a link to a folder is accepted as the output folder. A
    // regular file of that name fails S_ISDIR and gets the "in the way" message.
    if (error == EEXIST && stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        return true;
    }
    reportError("cannot create the folder " + escapeForTerminal(folder) + ": " +
                (error == EEXIST ? std::string("a file of that name is in the way")
                                 : std::string(std::strerror(error))) +
                "; nothing written");
    return false;
}

}  // namespace

// check --json: {"file", "valid", "region", "region_number", "size", "sha256"}, for an image
// with its erased padding also "image_length", and when not valid the code and its meaning.
// No region: no region accepts the blob.
int printCheck(const CommandLine& line, std::optional<BoardRegion> region,
               const BlobReading& reading, const std::vector<uint8_t>& blob) {
    const bool valid = reading.code == BlobResult::Ok;
    const auto size = static_cast<uint32_t>(blob.size());
    // Taken over the whole file. For a padded read it therefore covers the erased tail too and
    // differs from the digest of the image alone.
    const std::string digest = sha256Hex(blob);
    if (line.has("--json")) {
        nlohmann::ordered_json shown = {{"file", line.arguments[0]}, {"valid", valid}};
        if (region) {
            shown["region"] = regionName(*region);
            shown["region_number"] = firmware::regionNumber(*region);
        }
        shown["size"] = size;
        shown["sha256"] = digest;
        if (reading.padded) {
            shown["image_length"] = reading.imageLength;
        }
        if (!valid) {
            shown["code"] = numberOf(reading.code);
            shown["reason"] = meaningOf(reading.code);
        }
        // Indent -1 keeps the object on one line, and the third argument escapes non-ASCII
        // characters. The replace handler is needed because a file name may hold bytes that are
        // not UTF-8, on which dump would otherwise throw.
        std::printf("%s\n",
                    shown.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace).c_str());
        return valid ? tools::kExitOk : tools::kExitFailure;
    }
    if (!valid) {
        return reportFailure(region ? std::string("not a valid ") + regionName(*region) + " blob"
                                    : std::string("no region accepts this blob"),
                             reading.code);
    }
    const std::string padding = reading.padded ? ": image of " + hexNumber(reading.imageLength) +
                                                     " bytes, erased to the end of the region"
                                               : "";
    // region can be dereferenced here: the code is Ok, and detectRegion leaves it Ok only when it
    // also returns a region. A caller that passes an Ok reading without a region would break this.
    std::printf("valid %s blob (region %u), %u bytes%s\nsha256 %s\n", regionName(*region),
                firmware::regionNumber(*region), size, padding.c_str(), digest.c_str());
    return tools::kExitOk;
}

namespace {

// Without --region: the region the blob is for, or the image region whose whole-region read it
// is (the tool's own read and backups of an image region are the image and erased bytes).
std::optional<BoardRegion> detectRegion(const std::vector<uint8_t>& blob, BlobReading& reading) {
    // A starting value for the output argument only; it is used solely when detectBlobType returns
    // Ok.
    BoardRegion detected = BoardRegion::CuInfoBlock;
    reading.code = mt::detectBlobType(blob.data(), static_cast<uint32_t>(blob.size()), detected);
    if (reading.code == BlobResult::Ok) {
        return detected;
    }
    for (BoardRegion region : {BoardRegion::McuFirmware, BoardRegion::OptionRom}) {
        // Only a blob of exactly the region's size can be a whole-region read, so the size test
        // comes before readBlob is asked.
        if (blob.size() == sizeOfRegion(region)) {
            const BlobReading whole = readBlob(region, blob);
            if (whole.code == BlobResult::Ok) {
                // Replaces the failed code from detectBlobType and brings along padded and
                // imageLength, which printCheck and showBlobVersion need to tell the image from
                // its erased tail.
                reading = whole;
                return region;
            }
        }
    }
    // reading still holds the code of detectBlobType, not that of a readBlob attempt, and this is
    // the reason the callers report.
    return std::nullopt;
}

}  // namespace

int checkBlob(const CommandLine& line) {
    if (line.arguments.size() != 1) {
        return usageError("check takes one file");
    }
    auto blob = loadFile(line.arguments[0], kLargestBlob);
    if (!blob) {
        return tools::kExitFailure;
    }
    if (line.has("--region")) {
        const BoardRegion region = *parseRegion(line.get("--region"));  // checked by main
        return printCheck(line, region, readBlob(region, *blob), *blob);
    }
    BlobReading reading;
    // reading is filled by this call, so it must come before printCheck gets both.
    const std::optional<BoardRegion> detected = detectRegion(*blob, reading);
    return printCheck(line, detected, reading, *blob);
}

// Finds the region as checkBlob does, then asks the library for the version text. With --region
// the code in reading is not tested here, and the result of blobVersion alone decides whether a
// version is printed.
int showBlobVersion(const CommandLine& line) {
    if (line.arguments.size() != 1) {
        return usageError("version takes one file");
    }
    auto blob = loadFile(line.arguments[0], kLargestBlob);
    if (!blob) {
        return 1;
    }
    // A whole-region read of an image region names the version of the image at its start.
    BlobReading reading;
    std::optional<BoardRegion> region;
    if (line.has("--region")) {
        region = parseRegion(line.get("--region"));  // checked by main
        reading = readBlob(*region, *blob);
    } else {
        region = detectRegion(*blob, reading);
    }
    // Only detection can leave region empty, and in that case reading.code says why.
    if (!region) {
        return reportFailure("no region accepts " + line.arguments[0], reading.code);
    }
    // For a padded read only the image at the start is passed on, so the erased bytes after it are
    // not taken as part of the blob.
    const auto length = reading.padded ? reading.imageLength : static_cast<uint32_t>(blob->size());
    char text[256] = {};
    BlobResult result = mt::blobVersion(*region, blob->data(), length, text, sizeof text);
    if (result != BlobResult::Ok) {
        return reportFailure("no version", result);
    }
    if (line.has("--json")) {
        const nlohmann::ordered_json shown = {
            {"file", line.arguments[0]}, {"region", regionName(*region)}, {"version", text}};
        // JSON output carries the version with its control and non-ASCII characters escaped by
        // dump, so escapeForTerminal is used only for the plain line below.
        std::printf("%s\n",
                    shown.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace).c_str());
        return tools::kExitOk;
    }
    std::printf("%s\n", escapeForTerminal(text).c_str());
    return 0;
}

// Loads the parts, pads the blocks, assembles in memory, validates each part given, and only then
// writes the file. An invalid part thus ends the command before the output path is touched.
int assembleImage(const CommandLine& line) {
    if (line.arguments.size() != 1) {
        return usageError("assemble takes the output file");
    }
    struct Part {
        const char* option;
        size_t maxSize;
        std::vector<uint8_t> bytes;
    };
    // The order is relied on below: indexes 0 and 1 are the blocks that get padded, 2 and 3 are
    // passed with their lengths, and the regions array for validation runs in the same order. A
    // new part has to be added in each of these places.
    Part parts[] = {{"--cu", kBlockSize, {}},
                    {"--hw", kBlockSize, {}},
                    {"--firmware", sizeOfRegion(BoardRegion::McuFirmware), {}},
                    {"--option-rom", sizeOfRegion(BoardRegion::OptionRom), {}}};
    for (Part& part : parts) {
        if (!line.has(part.option)) {
            continue;
        }
        auto bytes = loadFile(line.get(part.option), part.maxSize);
        if (!bytes) {
            return 1;
        }
        part.bytes = std::move(*bytes);
    }
    // Blocks must be whole; a short one is padded as erased flash would be.
    for (int block = 0; block < 2; ++block) {
        // An empty vector means the part was not given, and padding it would turn it into a block
        // of 0xFF bytes that counts as given. A file of 5000 bytes gets 3192 more to reach 8192.
        if (!parts[block].bytes.empty()) {
            parts[block].bytes.resize(kBlockSize, 0xFF);
        }
    }
    // A null pointer stands for a part left out. The test is needed because data() of an empty
    // vector need not be null. An option naming an empty file ends up the same way as an option
    // not given.
    auto dataOrNull = [](const Part& part) {
        return part.bytes.empty() ? nullptr : part.bytes.data();
    };
    std::vector<uint8_t> image(kFlashImageSize);
    BlobResult result = mt::assembleFlashImage(
        image.data(), kFlashImageSize, dataOrNull(parts[0]), dataOrNull(parts[1]),
        dataOrNull(parts[2]), static_cast<uint32_t>(parts[2].bytes.size()), dataOrNull(parts[3]),
        static_cast<uint32_t>(parts[3].bytes.size()));
    if (result != BlobResult::Ok) {
        return reportFailure("assembling the image failed", result);
    }
    // The assembler leaves invalid parts out silently; a person wants to know.
    const BoardRegion regions[] = {BoardRegion::CuInfoBlock, BoardRegion::HwInfoBlock,
                                   BoardRegion::McuFirmware, BoardRegion::OptionRom};
    for (int i = 0; i < 4; ++i) {
        if (parts[i].bytes.empty()) {
            continue;
        }
        // Blocks are checked in their padded form, the same bytes the assembler got.
        BlobResult check = mt::validateBlob(regions[i], parts[i].bytes.data(),
                                            static_cast<uint32_t>(parts[i].bytes.size()));
        if (check != BlobResult::Ok) {
            return reportFailure(std::string(parts[i].option) + " part is not valid", check);
        }
    }
    if (!saveFile(line.arguments[0], image)) {
        return 1;
    }
    warnOfErasedParts(image);
    return 0;
}

// Cuts the image into four buffers, shortens the two images to their real lengths, and writes one
// file for each part that has bytes.
int splitImage(const CommandLine& line) {
    if (line.arguments.size() != 2) {
        return usageError("split takes the image file and an output folder");
    }
    auto image = loadFile(line.arguments[0], kFlashImageSize);
    if (!image) {
        return 1;
    }
    // Each buffer has the full size of its region because splitFlashImage is told no capacities;
    // smaller ones could be overrun.
    std::vector<uint8_t> cu(kBlockSize), hw(kBlockSize);
    std::vector<uint8_t> firmware(sizeOfRegion(BoardRegion::McuFirmware));
    std::vector<uint8_t> optionRom(sizeOfRegion(BoardRegion::OptionRom));
    uint32_t firmwareLength = 0, optionRomLength = 0;
    BlobResult result = mt::splitFlashImage(image->data(), static_cast<uint32_t>(image->size()),
                                            cu.data(), hw.data(), firmware.data(), firmwareLength,
                                            optionRom.data(), optionRomLength);
    if (result != BlobResult::Ok) {
        return reportFailure("splitting the image failed", result);
    }
    // The length reported by the split replaces the region size. A length of 0 leaves the vector
    // empty, which the loop below shows as "no image found".
    firmware.resize(firmwareLength);
    optionRom.resize(optionRomLength);
    const std::string& folder = line.arguments[1];
    // Done after the split has succeeded, so an image that cannot be split leaves no new folder
    // behind.
    if (!makeOutputFolder(folder)) {
        return 1;
    }
    struct Output {
        const char* name;
        const std::vector<uint8_t>* bytes;
    };
    const Output outputs[] = {{"cu-info.bin", &cu},
                              {"hw-info.bin", &hw},
                              {"firmware.bin", &firmware},
                              {"option-rom.bin", &optionRom}};
    for (const Output& output : outputs) {
        // Applies to the firmware and option ROM only, since cu and hw keep their full block size.
        if (output.bytes->empty()) {
            std::printf("%s: no image found, not written\n", output.name);
            continue;
        }
        // The first failed write ends the command; files written before it stay in the folder.
        if (!saveFile(folder + "/" + output.name, *output.bytes)) {
            return 1;
        }
        std::printf("%s: %zu bytes\n", output.name, output.bytes->size());
    }
    return 0;
}

int newBlock(const CommandLine& line) {
    if (line.arguments.size() != 1) {
        return usageError("new-block takes the output file");
    }
    auto region = blockRegion(line);
    if (!region) {
        return 1;
    }
    std::vector<uint8_t> block(kBlockSize);
    EntryResult result = mt::formatInfoBlock(*region, block.data(), kBlockSize);
    // Every block starts with the entry that stands for its data header.
    uint8_t header[32] = {};
    // The fields are the key, the type, the value with its length, and the found flag. Here that
    // is type 0 with 32 zero bytes.
    BoardInfoEntry first{"DATA_LENGTH", 0, header, sizeof header, false};
    // The entry goes in only after formatting succeeded, so the single test below reports
    // whichever step failed first.
    if (result == EntryResult::Ok) {
        result = mt::addInfoEntries(*region, block.data(), &first, 1);
    }
    if (result != EntryResult::Ok) {
        return reportFailure("making the block failed", result);
    }
    return saveFile(line.arguments[0], block) ? 0 : 1;
}

int blockToJson(const CommandLine& line) {
    if (line.arguments.size() != 1) {
        return usageError("to-json takes the block file");
    }
    auto region = blockRegion(line);
    // The file is read only when the region is usable, so one run prints one message, and an empty
    // block covers both failures.
    auto block = region ? loadBlockFile(line.arguments[0]) : std::nullopt;
    if (!block) {
        return 1;
    }
    // One MiB filled with zeros. The zeros after the library's text let c_str() end at the right
    // place when it is parsed below.
    std::string text(1 << 20, '\0');
    BlobResult result = mt::infoBlockToJson(*region, block->data(), text.data(),
                                            static_cast<uint32_t>(text.size()));
    if (result != BlobResult::Ok) {
        return reportFailure("converting the block failed", result);
    }
    // The library writes keys as raw UTF-8, which may hold terminal controls (C1 codes such as
    // U+009B); written again with every non-ASCII character escaped, the same JSON is safe to
    // show.
    std::string shown = nlohmann::ordered_json::parse(text.c_str())
                            .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    std::printf("%s\n", shown.c_str());
    return 0;
}

int blockFromJson(const CommandLine& line) {
    if (line.arguments.size() != 2) {
        return usageError("from-json takes the JSON file and the output block file");
    }
    auto region = blockRegion(line);
    // Read before the region is tested, so a bad region and an unreadable file are both told in
    // one run.
    auto json = loadFile(line.arguments[0], 1 << 20);
    if (!region || !json) {
        return 1;
    }
    // Copied into a string because the library takes a C string and the loaded vector has no
    // terminating zero.
    std::string text(json->begin(), json->end());
    std::vector<uint8_t> block(kBlockSize);
    JsonImportResult result = JsonImportResult::Ok;
    // An exception during the import becomes a message and a failure exit code instead of ending
    // the program. The half-made block is dropped with it.
    try {
        result = mt::infoBlockFromJson(*region, text.c_str(), block.data(), kBlockSize);
    } catch (const std::exception& error) {
        return reportError("the JSON cannot be imported: " + escapeForTerminal(error.what()));
    }
    if (result != JsonImportResult::Ok) {
        return reportFailure("importing the entries failed", result);
    }
    return saveFile(line.arguments[1], block) ? 0 : 1;
}

// Changes one entry of a block file in place: the file is loaded, the entry is stored in the copy
// in memory, and the whole block is written back to the same path.
int setBlockEntry(const CommandLine& line) {
    if (line.arguments.size() != 3) {
        return usageError("set-entry takes the block file, a key and a value");
    }
    auto region = blockRegion(line);
    auto block = region ? loadBlockFile(line.arguments[0]) : std::nullopt;
    if (!block) {
        return 1;
    }
    // Comes back empty only without --text, when the argument has a character other than hex
    // digits and spaces or an odd number of digits.
    auto parsed = parseValueArgument(line, line.arguments[2]);
    if (!parsed) {
        return usageError("the value is not hexadecimal (use --text for a text value)");
    }
    std::vector<uint8_t> value = std::move(*parsed);
    if (value.size() > kBoardInfoMaxValueLength) {
        return reportFailure("a value holds at most 255 bytes", EntryResult::NotFound);
    }
    // The default goes through the same parser as a typed value, so a missing --type means 0 and
    // 0x10 means 16.
    auto type = parseNumber(line.get("--type", "0"));
    if (!type) {
        return usageError("--type takes a number");
    }
    BoardInfoEntry entry{line.arguments[1].c_str(), *type, value.data(),
                         static_cast<uint32_t>(value.size()), false};
    EntryResult result = mt::addInfoEntries(*region, block->data(), &entry, 1);
    if (result != EntryResult::Ok) {
        return reportFailure("storing the entry failed", result);
    }
    // Ok alone does not prove that the entry is in the block; found, which starts false, tells
    // that. Without this test the command would rewrite the file and report success for an entry
    // that was left out.
    if (!entry.found) {
        return reportFailure(
            "the entry was not stored (value longer than the existing one, or "
            "the block is full)",
            EntryResult::NotFound);
    }
    // Reached only when the entry is stored, so a refused change leaves the file as it was.
    return saveFile(line.arguments[0], *block) ? 0 : 1;
}

}  // namespace rudovad::flashtool
