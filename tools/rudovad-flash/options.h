// Command line of rudovad-flash: a command word, named options and positional arguments.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/firmware_contract.h"

namespace rudovad::flashtool {

using firmware::BoardRegion;

struct CommandLine {
    std::string command;
    std::map<std::string, std::string> options;  // "--name" to its value ("" for a flag)
    std::vector<std::string> arguments;

    bool has(const std::string& name) const { return options.count(name) != 0; }
    std::string get(const std::string& name, const std::string& fallback = "") const;
};

// The command word, options and arguments; nothing (and error) for an unknown option, a
// missing value or an option given twice. --id is stored as --bdf.
std::optional<CommandLine> parseCommandLine(int argc, char** argv, std::string& error);

// The first option of line that is not in taken (long names with "--"), or "".
std::string optionNotTaken(const CommandLine& line, const std::vector<std::string>& taken);

// A number in decimal or 0x hexadecimal that fits 32 bits.
std::optional<uint32_t> parseNumber(const std::string& text);

// A flash region by number (0 to 6) or name (cu-info, hw-info, firmware, option-rom,
// flash-image, extended-area, extended-head).
std::optional<BoardRegion> parseRegion(const std::string& text);
const char* regionName(BoardRegion region);

// Bytes from hexadecimal text (two digits per byte, optional spaces).
std::optional<std::vector<uint8_t>> parseHexBytes(const std::string& text);

// A value argument: its bytes as typed with --text, otherwise read as hexadecimal.
std::optional<std::vector<uint8_t>> parseValueArgument(const CommandLine& line,
                                                       const std::string& text);

}  // namespace rudovad::flashtool
