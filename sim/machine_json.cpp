/*
 * Turns a machine description into JSON and back, throwing std::invalid_argument with the member's
 * path as soon as the input does not fit. Writing and reading are mirrored pairs of functions, one
 * pair per described type, and the member names in a pair must match, because an object read
 * through Reader refuses names that nobody asked for. Reading starts at machineFromJson: it reads
 * the PCI side first, fills in the demo's contents for the GPUs found, and only then lets the
 * driver, packages and boards replace them. That order matters, since the boards are matched to
 * the GPUs by position. Information blocks are stored sparsely and rebuilt from a fill byte plus
 * segments.
 */
#include "sim/machine_json.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>
#include <type_traits>

#include "common/hex_digit.h"

namespace rudovad::sim {

namespace {

using Json = nlohmann::ordered_json;

// The longest result is "0x" with 16 digits and the terminator, 19 characters, so the buffer of 24
// has room for any value. The 0x prefix is what lets address() and wordFromText() read the text
// back with base 0.
std::string hexText(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// Paths start with a dot because the root's own path is empty, so a message reads "machine
// description .gpus[1].link.capWidth: a number from 0 up is expected". With an empty path the
// space is dropped too.
[[noreturn]] void fail(const std::string& where, const std::string& what) {
    throw std::invalid_argument("machine description" + (where.empty() ? "" : " " + where) + ": " +
                                what);
}

// Reads the members of one object, refusing members it does not know.
class Reader {
  public:
    // Keeps a reference to the JSON, not a copy, so the value must outlive the Reader. Anything
    // but an object throws here, null included: "link": null is an error, while leaving "link" out
    // is not.
    Reader(const Json& json, std::string where) : json_(json), where_(std::move(where)) {
        if (!json_.is_object()) {
            fail(where_, "an object is expected");
        }
    }

    // Call after the last member: refuses the members that no call asked for.
    void done() const {
        // A name counts as known once member() was asked for it, present or not. Calling this
        // before the last read would refuse valid members, and leaving the call out would let a
        // misspelled name pass unnoticed.
        for (const auto& item : json_.items()) {
            if (known_.count(item.key()) == 0) {
                fail(where_ + "." + item.key(), "no such member");
            }
        }
    }

    // Notes the name before looking it up, which is how done() learns what is allowed. Returns
    // nullptr only for a member left out; a JSON null is a present member, and the caller has to
    // decide about it. The pointer leads into the JSON being read.
    const Json* member(const std::string& key) {
        known_.insert(key);
        auto it = json_.find(key);
        return it == json_.end() ? nullptr : &*it;
    }

    std::string where(const std::string& key) const { return where_ + "." + key; }

    // A member left out leaves the field untouched, so whatever the caller put there beforehand
    // acts as the default. The other typed readers follow the same rule.
    void text(const std::string& key, std::string& field) {
        if (const Json* value = member(key)) {
            if (!value->is_string()) {
                fail(where(key), "a string is expected");
            }
            field = value->get<std::string>();
        }
    }

    // Three outcomes: left out keeps the field, null empties it, a string sets it. Null is
    // therefore the way to remove a default, and an empty string remains a text of its own.
    void optionalText(const std::string& key, std::optional<std::string>& field) {
        if (const Json* value = member(key)) {
            if (value->is_null()) {
                field.reset();
                return;
            }
            if (!value->is_string()) {
                fail(where(key), "a string or null is expected");
            }
            field = value->get<std::string>();
        }
    }

    void flag(const std::string& key, bool& field) {
        if (const Json* value = member(key)) {
            if (!value->is_boolean()) {
                fail(where(key), "true or false is expected");
            }
            field = value->get<bool>();
        }
    }

    void count(const std::string& key, unsigned& field) {
        if (const Json* value = member(key)) {
            // The value is compared as 64 bits before it is narrowed: 4294967295 passes,
            // 4294967296 is refused instead of wrapping to 0. Negative numbers and fractions, even
            // 3.0, are not of the unsigned kind. Neither is a JSON value made in code from a
            // signed int.
            if (!value->is_number_unsigned() || value->get<uint64_t>() > 0xFFFFFFFFu) {
                fail(where(key), "a number from 0 up is expected");
            }
            field = value->get<unsigned>();
        }
    }

    // A number, or its text in decimal or with 0x in hexadecimal.
    void address(const std::string& key, uint64_t& field) {
        if (const Json* value = member(key)) {
            if (value->is_number_unsigned()) {
                field = value->get<uint64_t>();
                return;
            }
            if (value->is_string()) {
                std::string text = value->get<std::string>();
                char* end = nullptr;
                // strtoull reports overflow through errno but does not clear it on success, so an
                // old error would make a good address look bad.
                errno = 0;
                unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
                // Each test covers something strtoull lets through: empty text gives 0, "-1" wraps
                // to the largest value, and "0x10z" stops at the z and yields 16. Text failing any
                // of them falls through to the same error as a value of the wrong kind.
                if (!text.empty() && text[0] != '-' && end != nullptr && *end == '\0' &&
                    errno == 0) {
                    field = parsed;
                    return;
                }
            }
            fail(where(key), "an address (a number or text such as \"0xf0000000\") is expected");
        }
    }

    template <typename T, typename Read>
    void list(const std::string& key, std::vector<T>& field, Read read) {
        // The array replaces the whole list instead of adding to it, and an empty array empties
        // it. If an element is refused, the exception leaves the field with the elements read so
        // far.
        if (const Json* value = member(key)) {
            if (!value->is_array()) {
                fail(where(key), "an array is expected");
            }
            field.clear();
            for (size_t i = 0; i < value->size(); ++i) {
                // Each element starts from the type's own defaults, not from an element that stood
                // at this index before, so members left out of an element take those defaults.
                T item{};
                read((*value)[i], where(key) + "[" + std::to_string(i) + "]", item);
                field.push_back(std::move(item));
            }
        }
    }

    template <typename T, typename Read>
    void object(const std::string& key, T& field, Read read) {
        // Reads into the existing field, so what the nested object leaves out keeps its value
        // unless the given function resets the field first, as driverFromJson and packagesFromJson
        // do.
        if (const Json* value = member(key)) {
            read(*value, where(key), field);
        }
    }

  private:
    const Json& json_;
    std::string where_;
    // Names asked for so far, including those the object does not have.
    std::set<std::string> known_;
};

// Null stands for no text and "" for an empty one, so optionalText() can restore the difference.
Json optionalToJson(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

Json linkToJson(const PcieLink& link) {
    // nlohmann makes an object of a braced list when each entry is a pair starting with a string.
    // An entry of another shape would turn the whole result into an array.
    return {{"capSpeed", link.capSpeed},         {"capWidth", link.capWidth},
            {"staSpeed", link.staSpeed},         {"staWidth", link.staWidth},
            {"hasLinkLines", link.hasLinkLines}, {"rawLinkStatusLine", link.rawLinkStatusLine}};
}

void linkFromJson(const Json& json, const std::string& where, PcieLink& link) {
    Reader in(json, where);
    in.text("capSpeed", link.capSpeed);
    in.count("capWidth", link.capWidth);
    in.text("staSpeed", link.staSpeed);
    in.count("staWidth", link.staWidth);
    in.flag("hasLinkLines", link.hasLinkLines);
    in.text("rawLinkStatusLine", link.rawLinkStatusLine);
    in.done();
}

Json timingToJson(const FirmwareTiming& timing) {
    return {{"completionDelayMs", timing.completionDelayMs},
            {"writePieceBytes", timing.writePieceBytes},
            {"writePiecePauseMs", timing.writePiecePauseMs},
            {"writeStopsAfterPieces", timing.writeStopsAfterPieces}};
}

void timingFromJson(const Json& json, const std::string& where, FirmwareTiming& timing) {
    Reader in(json, where);
    in.count("completionDelayMs", timing.completionDelayMs);
    in.count("writePieceBytes", timing.writePieceBytes);
    in.count("writePiecePauseMs", timing.writePiecePauseMs);
    in.count("writeStopsAfterPieces", timing.writeStopsAfterPieces);
    in.done();
}

// Of the board only the firmware's timing is written here; registers and information blocks come
// from boardToJson. The region values go out as text in hexadecimal, and address() takes them back
// in that form or as plain numbers.
Json gpuToJson(const GpuDesc& gpu) {
    return {{"bdf", gpu.bdf},
            {"deviceId", gpu.deviceId},
            {"classCode", gpu.classCode},
            {"revision", gpu.revision},
            {"region0Base", hexText(gpu.region0Base)},
            {"region0Size", hexText(gpu.region0Size)},
            {"region1Base", hexText(gpu.region1Base)},
            {"region1Size", hexText(gpu.region1Size)},
            {"link", linkToJson(gpu.link)},
            {"rawVerbose", optionalToJson(gpu.rawVerbose)},
            {"firmwareTiming", timingToJson(gpu.board.firmware.timing)}};
}

void gpuFromJson(const Json& json, const std::string& where, GpuDesc& gpu) {
    Reader in(json, where);
    in.text("bdf", gpu.bdf);
    in.text("deviceId", gpu.deviceId);
    in.text("classCode", gpu.classCode);
    in.text("revision", gpu.revision);
    in.address("region0Base", gpu.region0Base);
    in.address("region0Size", gpu.region0Size);
    in.address("region1Base", gpu.region1Base);
    in.address("region1Size", gpu.region1Size);
    in.object("link", gpu.link, linkFromJson);
    in.optionalText("rawVerbose", gpu.rawVerbose);
    // The timing lives inside the board, which giveDefaultContents works on later; machineFromJson
    // therefore saves it around that call.
    in.object("firmwareTiming", gpu.board.firmware.timing, timingFromJson);
    in.done();
}

Json functionToJson(const PciFunction& function) {
    return {{"bdf", function.bdf},           {"classCode", function.classCode},
            {"vendorId", function.vendorId}, {"deviceId", function.deviceId},
            {"revision", function.revision}, {"name", function.name}};
}

void functionFromJson(const Json& json, const std::string& where, PciFunction& function) {
    Reader in(json, where);
    // Set before the members are read, so a function without "revision" gets "01" and a given one
    // overrides it.
    function.revision = "01";
    in.text("bdf", function.bdf);
    in.text("classCode", function.classCode);
    in.text("vendorId", function.vendorId);
    in.text("deviceId", function.deviceId);
    in.text("revision", function.revision);
    in.text("name", function.name);
    in.done();
}

// The driver's files, the package manager and the boards, as a capture records them.

template <typename Key, typename Value, typename ToJson>
Json mapToJson(const std::map<Key, Value>& map, ToJson toJson) {
    Json object = Json::object();
    for (const auto& [key, value] : map) {
        // The choice must be made at compile time, as std::to_string does not compile for a text
        // key.
        if constexpr (std::is_same_v<Key, std::string>) {
            object[key] = toJson(value);
        } else {
            // The map is walked in numeric order and ordered_json keeps the order of insertion, so
            // member "2" is written before "12", not after it as sorted text would be.
            object[std::to_string(key)] = toJson(value);
        }
    }
    return object;
}

// An object whose member names are decimal numbers ("0", "12"), or texts, into a map.
template <typename Key, typename Value, typename Read>
void mapFromJson(const Json& json, const std::string& where, std::map<Key, Value>& map, Read read) {
    // Reader is not used here because the member names are data: any name that converts to a key
    // is accepted, so there is no list of known ones to check against.
    if (!json.is_object()) {
        fail(where, "an object is expected");
    }
    map.clear();
    for (const auto& item : json.items()) {
        const std::string at = where + "." + item.key();
        Key key{};
        if constexpr (std::is_same_v<Key, std::string>) {
            key = item.key();
        } else {
            char* end = nullptr;
            errno = 0;
            unsigned long parsed = std::strtoul(item.key().c_str(), &end, 10);
            // Empty text needs its own test, since strtoul stops at once on the terminator and
            // would give 0. "12" becomes 12 and "12a" is refused at the a. The upper limit keeps
            // the value within a signed 32-bit key, so the cast below does not change it there.
            if (item.key().empty() || item.key()[0] == '-' || *end != '\0' || errno != 0 ||
                parsed > 0x7FFFFFFFu) {
                fail(at, "a member named by a number from 0 up is expected");
            }
            key = static_cast<Key>(parsed);
        }
        // map[key] creates the entry and the reader fills it in place. Names that give the same
        // number, such as "1" and "01", are read one after the other into the same entry.
        read(item.value(), at, map[key]);
    }
}

void textFromJson(const Json& json, const std::string& where, std::string& text) {
    if (!json.is_string()) {
        fail(where, "a string is expected");
    }
    text = json.get<std::string>();
}

// Exists so that maps of plain text can go through mapToJson, which needs a function for the
// value.
Json textToJson(const std::string& text) {
    return text;
}

Json enableToJson(const PciEnableFlag& flag) {
    return {{"value", flag.value}, {"refusesWrites", flag.refusesWrites}};
}

void enableFromJson(const Json& json, const std::string& where, PciEnableFlag& flag) {
    Reader in(json, where);
    in.text("value", flag.value);
    in.flag("refusesWrites", flag.refusesWrites);
    in.done();
}

Json driverToJson(const DriverDesc& driver) {
    return {{"dynamicInfo", mapToJson(driver.dynamicInfo, textToJson)},
            {"vendorStatus", optionalToJson(driver.vendorStatus)},
            {"pvrStatus", optionalToJson(driver.pvrStatus)},
            {"vpuStatus", mapToJson(driver.vpuStatus, textToJson)},
            {"pciEnable", mapToJson(driver.pciEnable, enableToJson)},
            {"moduleLoaded", driver.moduleLoaded},
            {"coreCount", optionalToJson(driver.coreCount)},
            {"gttProhibit", driver.gttProhibit}};
}

void driverFromJson(const Json& json, const std::string& where, DriverDesc& driver) {
    Reader in(json, where);
    // A "driver" member replaces the demo's driver as a whole: what it leaves out falls back to
    // the defaults of DriverDesc, not to the demo's contents that were there before.
    driver = DriverDesc{};
    // Maps go through member() and not object(), since mapFromJson needs one more argument, the
    // function that reads a value.
    if (const Json* value = in.member("dynamicInfo")) {
        mapFromJson(*value, in.where("dynamicInfo"), driver.dynamicInfo, textFromJson);
    }
    in.optionalText("vendorStatus", driver.vendorStatus);
    in.optionalText("pvrStatus", driver.pvrStatus);
    if (const Json* value = in.member("vpuStatus")) {
        mapFromJson(*value, in.where("vpuStatus"), driver.vpuStatus, textFromJson);
    }
    if (const Json* value = in.member("pciEnable")) {
        mapFromJson(*value, in.where("pciEnable"), driver.pciEnable, enableFromJson);
    }
    in.flag("moduleLoaded", driver.moduleLoaded);
    in.optionalText("coreCount", driver.coreCount);
    in.text("gttProhibit", driver.gttProhibit);
    in.done();
}

Json linesToJson(const std::optional<std::vector<std::string>>& lines) {
    return lines ? Json(*lines) : Json(nullptr);
}

// Takes the pointer from Reader::member as it is: nullptr keeps the lines, null removes them, an
// array replaces them. An empty array gives a present list without lines, which is not the same as
// no list.
void linesFromJson(const Json* json, const std::string& where,
                   std::optional<std::vector<std::string>>& lines) {
    if (json == nullptr) {
        return;
    }
    if (json->is_null()) {
        lines.reset();
        return;
    }
    // Collected apart and assigned at the end, so a bad element throws without having changed the
    // caller's lines.
    std::vector<std::string> read;
    if (!json->is_array()) {
        fail(where, "an array of strings or null is expected");
    }
    for (size_t i = 0; i < json->size(); ++i) {
        std::string line;
        textFromJson((*json)[i], where + "[" + std::to_string(i) + "]", line);
        read.push_back(line);
    }
    lines = read;
}

Json changelogToJson(const ChangelogDesc& changelog) {
    return {{"version", changelog.version}, {"date", optionalToJson(changelog.date)}};
}

void changelogFromJson(const Json& json, const std::string& where, ChangelogDesc& changelog) {
    Reader in(json, where);
    in.text("version", changelog.version);
    in.optionalText("date", changelog.date);
    in.done();
}

Json packagesToJson(const PackageDesc& packages) {
    return {{"dpkgRows", linesToJson(packages.dpkgRows)},
            {"rawDpkgListing", optionalToJson(packages.rawDpkgListing)},
            {"rpmPackages", linesToJson(packages.rpmPackages)},
            {"rawRpmListing", optionalToJson(packages.rawRpmListing)},
            {"hasDpkgParsechangelog", packages.hasDpkgParsechangelog},
            {"changelogs", mapToJson(packages.changelogs, changelogToJson)},
            {"rawChangelogFields", mapToJson(packages.rawChangelogFields, textToJson)}};
}

void packagesFromJson(const Json& json, const std::string& where, PackageDesc& packages) {
    Reader in(json, where);
    // As with the driver, a present member starts from the defaults of PackageDesc, so no rows or
    // changelogs of the demo mix with those read.
    packages = PackageDesc{};
    linesFromJson(in.member("dpkgRows"), in.where("dpkgRows"), packages.dpkgRows);
    in.optionalText("rawDpkgListing", packages.rawDpkgListing);
    linesFromJson(in.member("rpmPackages"), in.where("rpmPackages"), packages.rpmPackages);
    in.optionalText("rawRpmListing", packages.rawRpmListing);
    in.flag("hasDpkgParsechangelog", packages.hasDpkgParsechangelog);
    if (const Json* value = in.member("changelogs")) {
        mapFromJson(*value, in.where("changelogs"), packages.changelogs, changelogFromJson);
    }
    if (const Json* value = in.member("rawChangelogFields")) {
        mapFromJson(*value, in.where("rawChangelogFields"), packages.rawChangelogFields,
                    textFromJson);
    }
    in.done();
}

// Two lower-case digits per byte, the high half first: 0x9c gives "9c". bytesFromHex reads this
// form back.
std::string hexBytes(const uint8_t* bytes, size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xF];
    }
    return text;
}

// Bytes from hexadecimal text; false for an odd length or a character that is no digit.
bool bytesFromHex(const std::string& text, std::vector<uint8_t>& bytes) {
    if (text.size() % 2 != 0) {
        return false;
    }
    // Appends to what the vector already holds, and on a bad digit leaves the bytes decoded before
    // it, so callers pass an empty vector and drop it on failure. For "9c" the halves are 9 and
    // 12, giving 9 * 16 + 12 = 156.
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = hexDigitValue(text[i]);
        const int low = hexDigitValue(text[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return true;
}

// A block is mostly one byte value (zeros, or 0xFF when erased): only the stretches that
// differ from it are written out, each with its offset.
constexpr size_t kShortestFillRun = 32;

// An empty block becomes null, which also keeps block.back() from being called on an empty vector.
// A block of one value throughout gets an empty segment array.
Json blockToJson(const std::vector<uint8_t>& block) {
    if (block.empty()) {
        return nullptr;
    }
    const uint8_t fill = block.back();
    Json segments = Json::array();
    size_t at = 0;
    while (at < block.size()) {
        if (block[at] == fill) {
            ++at;
            continue;
        }
        // A stretch ends at the first run of the fill value long enough to leave out.
        size_t end = at;
        size_t run = 0;
        // Take a block that starts 01 02 and is zero from there on. The scan goes on until 32
        // zeros are counted, at end = 34, so the stretch ends at 34 - 32 = 2 and the segment is
        // "0102" at 0. A shorter gap resets the count at the next differing byte and stays inside
        // the segment, which saves starting another one.
        while (end < block.size() && run < kShortestFillRun) {
            run = block[end] == fill ? run + 1 : 0;
            ++end;
        }
        // If the block ends before the run is long enough, the fill bytes counted so far are still
        // cut off. The stretch is never empty, because the byte at its start differs from the fill
        // value.
        const size_t stretchEnd = end - run;
        segments.push_back({{"at", at}, {"hex", hexBytes(block.data() + at, stretchEnd - at)}});
        // Continues after the run just counted, which is already known to hold only fill bytes.
        at = end;
    }
    return {{"length", block.size()}, {"fill", hexBytes(&fill, 1)}, {"segments", segments}};
}

// Writes over a block that already has its full size and fill. Where segments overlap, the later
// one in the array wins.
void segmentFromJson(const Json& json, const std::string& where, std::vector<uint8_t>& block) {
    Reader in(json, where);
    unsigned at = 0;
    std::string hex;
    in.count("at", at);
    in.text("hex", hex);
    in.done();
    std::vector<uint8_t> bytes;
    if (!bytesFromHex(hex, bytes)) {
        fail(where + ".hex", "hexadecimal text is expected");
    }
    // The offset is tested first because the subtraction is unsigned and would wrap for an offset
    // beyond the end. In a block of 8192 bytes, 2 bytes at 8190 fit and 3 do not.
    if (at > block.size() || bytes.size() > block.size() - at) {
        fail(where, "the bytes reach beyond the block");
    }
    std::copy(bytes.begin(), bytes.end(), block.begin() + at);
}

void blockFromJson(const Json* json, const std::string& where, std::vector<uint8_t>& block) {
    // Cleared first, so a member left out and a null both mean an empty block, unlike the Reader
    // methods, where leaving a member out keeps the field.
    block.clear();
    if (json == nullptr || json->is_null()) {
        return;
    }
    Reader in(*json, where);
    unsigned length = 0;
    std::string fillText = "00";
    in.count("length", length);
    in.text("fill", fillText);
    std::vector<uint8_t> fill;
    if (!bytesFromHex(fillText, fill) || fill.size() != 1) {
        fail(where + ".fill", "two hexadecimal digits are expected");
    }
    // Tested before the block is allocated, so a huge length in the text costs no memory. A length
    // left out stays 0 and is refused here as well.
    if (length != layout::kBoardInfoBlockSize) {
        fail(where + ".length", "a block of 8192 bytes is expected");
    }
    // The fill must come before the segments, which only overwrite parts of it.
    block.assign(length, fill[0]);
    const Json* segments = in.member("segments");
    if (segments != nullptr) {
        if (!segments->is_array()) {
            fail(where + ".segments", "an array is expected");
        }
        for (size_t i = 0; i < segments->size(); ++i) {
            segmentFromJson((*segments)[i], where + ".segments[" + std::to_string(i) + "]", block);
        }
    }
    in.done();
}

// The "bdf" is written so that boardFromJson can tell that board and GPU still belong together.
Json boardToJson(const GpuDesc& gpu) {
    Json registers = Json::object();
    for (const RegisterValue& word : gpu.board.registers) {
        char value[16];
        std::snprintf(value, sizeof value, "0x%08x", word.value);
        // Registers are members named by offset, so if an offset occurs twice in the list, the
        // later value is the one written. Values have a fixed width, such as "0x0000009c".
        registers[hexText(word.offset)] = value;
    }
    return {{"bdf", gpu.bdf},
            {"registers", registers},
            {"boardInfoBlock0", blockToJson(gpu.board.boardInfoBlock0)},
            {"boardInfoBlock1", blockToJson(gpu.board.boardInfoBlock1)}};
}

// Used for register offsets and values alike, with the caller's limit as the largest number
// accepted. The result is narrowed to 32 bits, so the limit must not exceed that range.
uint32_t wordFromText(const std::string& text, const std::string& where, uint64_t limit) {
    char* end = nullptr;
    errno = 0;
    unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0 || value > limit) {
        fail(where, "a number such as \"0x9c\" is expected");
    }
    return static_cast<uint32_t>(value);
}

void boardFromJson(const Json& json, const std::string& where, GpuDesc& gpu) {
    Reader in(json, where);
    std::string bdf;
    in.text("bdf", bdf);
    // Boards are paired with GPUs by index, and this catches a reordered list or a GPU edited on
    // one side only. A "bdf" left out reads as empty text and is compared like any other.
    if (bdf != gpu.bdf) {
        fail(where + ".bdf", "the board of " + gpu.bdf + " is expected here");
    }
    // Clears the demo's registers and blocks; otherwise the words below would be added to the
    // demo's.
    gpu.board = BoardDesc{};
    if (const Json* registers = in.member("registers")) {
        if (!registers->is_object()) {
            fail(in.where("registers"), "an object is expected");
        }
        for (const auto& item : registers->items()) {
            const std::string at = in.where("registers") + "." + item.key();
            if (!item.value().is_string()) {
                fail(at, "a string is expected");
            }
            // An offset names the first byte of a 4-byte word, so the last one allowed is 4 below
            // the end of the register span.
            const uint32_t offset = wordFromText(item.key(), at, layout::kRegisterSpan - 4);
            // For example 0x9c is 156 = 39 * 4 and passes, while 0x9e is refused.
            if (offset % 4 != 0) {
                fail(at, "a register offset is a multiple of 4");
            }
            gpu.board.registers.push_back(
                {offset, wordFromText(item.value().get<std::string>(), at, 0xFFFFFFFFu)});
        }
    }
    blockFromJson(in.member("boardInfoBlock0"), in.where("boardInfoBlock0"),
                  gpu.board.boardInfoBlock0);
    blockFromJson(in.member("boardInfoBlock1"), in.where("boardInfoBlock1"),
                  gpu.board.boardInfoBlock1);
    in.done();
}

void boardsFromJson(const Json& json, MachineDesc& desc) {
    const std::string where = ".boards";
    // The count must match exactly, both to index desc.gpus below and so that no GPU silently
    // keeps the demo's board. The GPUs must therefore have been read before.
    if (!json.is_array() || json.size() != desc.gpus.size()) {
        fail(where, "an array with one board per GPU is expected");
    }
    for (size_t i = 0; i < json.size(); ++i) {
        boardFromJson(json[i], where + "[" + std::to_string(i) + "]", desc.gpus[i]);
    }
}

}  // namespace

nlohmann::ordered_json machineWithContentsToJson(const MachineDesc& desc) {
    // Starts from the PCI side and adds members after it, so machineFromJson reads both forms in
    // the same way.
    Json json = machineToJson(desc);
    json["driver"] = driverToJson(desc.driver);
    json["packages"] = packagesToJson(desc.packages);
    Json boards = Json::array();
    for (const GpuDesc& gpu : desc.gpus) {
        boards.push_back(boardToJson(gpu));
    }
    json["boards"] = boards;
    return json;
}

nlohmann::ordered_json machineToJson(const MachineDesc& desc) {
    // Made an array explicitly: a default Json is null, and a machine without GPUs would then be
    // written as null, which list() refuses.
    Json gpus = Json::array();
    for (const GpuDesc& gpu : desc.gpus) {
        gpus.push_back(gpuToJson(gpu));
    }
    Json functions = Json::array();
    for (const PciFunction& function : desc.otherFunctions) {
        functions.push_back(functionToJson(function));
    }
    return {{"gpus", gpus},
            {"otherFunctions", functions},
            {"rawListing", optionalToJson(desc.rawListing)},
            {"hasLspci", desc.hasLspci}};
}

MachineDesc machineFromJson(const nlohmann::ordered_json& json) {
    MachineDesc desc;
    // The empty path makes nested ones start with a dot, as in ".gpus[0]". An error anywhere below
    // leaves by exception, so no half-read description is returned.
    Reader in(json, "");
    in.list("gpus", desc.gpus, gpuFromJson);
    in.list("otherFunctions", desc.otherFunctions, functionFromJson);
    in.optionalText("rawListing", desc.rawListing);
    in.flag("hasLspci", desc.hasLspci);
    // The boards get the demo's contents, then what the text holds: their firmware's timing,
    // and for a capture the driver, the packages and the boards' registers and blocks.
    std::vector<FirmwareTiming> timings;
    for (const GpuDesc& gpu : desc.gpus) {
        timings.push_back(gpu.board.firmware.timing);
    }
    // Needs the GPUs already read, and must run before the driver, packages and boards are read,
    // as those replace what it sets. The timings are put back after it, so that the call has no
    // say in them.
    giveDefaultContents(desc);
    for (size_t i = 0; i < desc.gpus.size(); ++i) {
        desc.gpus[i].board.firmware.timing = timings[i];
    }
    in.object("driver", desc.driver, driverFromJson);
    in.object("packages", desc.packages, packagesFromJson);
    if (const Json* boards = in.member("boards")) {
        boardsFromJson(*boards, desc);
    }
    // The result is ignored on purpose: asking for the name is enough for done() to accept a
    // "capture" member, whatever it holds.
    in.member("capture");
    in.done();
    return desc;
}

}  // namespace rudovad::sim
