/*
 * Turns the argument vector into a CommandLine and converts option and argument texts into
 * numbers, regions and bytes. The shared parser in tools splits the arguments by the kOptions
 * table, then parseCommandLine here stores each option under its long name with "--" and separates
 * the command word from its arguments. The converters return nothing for text they cannot read and
 * print no message, which is left to the caller. parseRegion builds on parseNumber, and
 * parseValueArgument on parseHexBytes.
 */
#include "options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "command_line.h"

namespace rudovad::flashtool {

namespace {

// Every option of every command; main.cpp says which command takes which.
const std::vector<tools::OptionSpec> kOptions = {
    {"bdf", 0, true},         {"id", 'i', true},
    {"region", 'r', true},    {"retries", 0, true},
    {"backup", 'b', true},    {"force", 'f', false},
    {"yes", 'y', false},      {"dry-run", 'n', false},
    {"json", 'j', false},     {"type", 0, true},
    {"interval", 0, true},    {"count", 0, true},
    {"timeout", 0, true},     {"cu", 0, true},
    {"hw", 0, true},          {"firmware", 0, true},
    {"option-rom", 0, true},  {"capacity", 0, true},
    {"text", 0, false},       {"window", 0, false},
    {"follow", 0, false},     {"no-wait", 0, false},
    {"help", 'h', false},     {"version", 'V', false},
    {"no-backup", 0, false},  {"state-dir", 0, true},
    {"trim", 0, false},       {"keep-board-info", 0, false},
    {"keep-going", 0, false}, {"if-newer", 0, false},
    {"sha256", 0, true},      {"wait", 0, true},
};

}  // namespace

// The fallback applies only when the option is absent; an option given with an empty value returns
// that empty value.
std::string CommandLine::get(const std::string& name, const std::string& fallback) const {
    auto found = options.find(name);
    return found == options.end() ? fallback : found->second;
}

std::optional<CommandLine> parseCommandLine(int argc, char** argv, std::string& error) {
    const std::optional<tools::ParsedCommandLine> parsed =
        tools::parseCommandLine(argc, argv, kOptions, error);
    if (!parsed) {
        return std::nullopt;
    }
    CommandLine line;
    for (const auto& [name, values] : parsed->options) {
        // --id is the name people know from rudovad-query; both name the board.
        const std::string key = name == "id" ? "--bdf" : "--" + name;
        // Two cases meet here: the same option typed twice has two values, while --id together
        // with --bdf arrives as two names that map to one key.
        if (line.options.count(key) != 0 || values.size() > 1) {
            error = "--" + name + " is given more than once";
            return std::nullopt;
        }
        // back() needs a non-empty list, so a flag must also arrive with an entry.
        line.options[key] = values.back();
    }
    if (!parsed->arguments.empty()) {
        // For "split a.bin out" the command is "split" and arguments holds the other two, so the
        // commands count their arguments without the command word.
        line.command = parsed->arguments.front();
        line.arguments.assign(parsed->arguments.begin() + 1, parsed->arguments.end());
    }
    return line;
}

// The map is sorted, so the first option is the first by name and not as typed. A list in taken
// has to say "--bdf", since "--id" is not a stored key. --help and --version pass for every
// command.
std::string optionNotTaken(const CommandLine& line, const std::vector<std::string>& taken) {
    for (const auto& [name, value] : line.options) {
        if (name != "--help" && name != "--version" &&
            std::find(taken.begin(), taken.end(), name) == taken.end()) {
            return name;
        }
    }
    return "";
}

std::optional<uint32_t> parseNumber(const std::string& text) {
    // strtoull accepts a sign and negates modulo 2^64, so "-18446744073709551615" would come out
    // as 1.
    if (text.empty() || text[0] == '-' || text[0] == '+') {
        return std::nullopt;
    }
    errno = 0;
    char* end = nullptr;
    unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    // errno catches values beyond 64 bits, and the last test those beyond 32, such as 0x100000000.
    // Text left after the digits, as in "12k", also fails.
    if (errno != 0 || end == text.c_str() || *end != '\0' || value > 0xFFFFFFFFull) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

std::optional<BoardRegion> parseRegion(const std::string& text) {
    // Names are compared first, exactly and with case; only other text is tried as a number.
    for (const firmware::RegionRow& row : firmware::kRegions) {
        if (text == row.name) {
            return row.region;
        }
    }
    std::optional<uint32_t> number = parseNumber(text);
    return number ? firmware::regionFromNumber(*number) : std::nullopt;
}

const char* regionName(BoardRegion region) {
    return firmware::isKnownRegion(region) ? firmware::regionRow(region).name : "unknown";
}

std::optional<std::vector<uint8_t>> parseHexBytes(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (c == ' ') {
            continue;
        }
        // The cast is needed because isxdigit is undefined for negative values, which a plain char
        // above 0x7F can have.
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
        digits += c;
    }
    // Counted after spaces are dropped, so "1 23 4" is the two bytes 0x12 and 0x34, while "123" is
    // refused. Empty text gives an empty vector, not a failure.
    if (digits.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < digits.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::optional<std::vector<uint8_t>> parseValueArgument(const CommandLine& line,
                                                       const std::string& text) {
    if (line.has("--text")) {
        return std::vector<uint8_t>(text.begin(), text.end());
    }
    return parseHexBytes(text);
}

}  // namespace rudovad::flashtool
