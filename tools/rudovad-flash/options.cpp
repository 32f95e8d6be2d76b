#include "options.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <set>

namespace rudovad::flashtool {

namespace {

const std::set<std::string> kValueOptions = {
    "--bdf",     "--region", "--retries", "--backup",   "--type",       "--interval", "--count",
    "--timeout", "--cu",     "--hw",      "--firmware", "--option-rom", "--capacity",
};

struct RegionName {
    const char* name;
    uint32_t region;
};

constexpr RegionName kRegionNames[] = {
    {"cu-info", 0},     {"hw-info", 1},       {"firmware", 2},      {"option-rom", 3},
    {"flash-image", 4}, {"extended-area", 5}, {"extended-head", 6},
};

}  // namespace

std::string CommandLine::get(const std::string& name, const std::string& fallback) const {
    auto found = options.find(name);
    return found == options.end() ? fallback : found->second;
}

std::optional<CommandLine> parseCommandLine(int argc, char** argv, std::string& error) {
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (word.size() > 2 && word.compare(0, 2, "--") == 0) {
            if (kValueOptions.count(word) != 0) {
                if (i + 1 >= argc) {
                    error = "option " + word + " needs a value";
                    return std::nullopt;
                }
                line.options[word] = argv[++i];
            } else {
                line.options[word] = "";
            }
        } else if (line.command.empty()) {
            line.command = word;
        } else {
            line.arguments.push_back(word);
        }
    }
    return line;
}

std::optional<uint32_t> parseNumber(const std::string& text) {
    if (text.empty() || text[0] == '-' || text[0] == '+') {
        return std::nullopt;
    }
    errno = 0;
    char* end = nullptr;
    unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0' || value > 0xFFFFFFFFull) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

std::optional<uint32_t> parseRegion(const std::string& text) {
    for (const RegionName& row : kRegionNames) {
        if (text == row.name) {
            return row.region;
        }
    }
    std::optional<uint32_t> number = parseNumber(text);
    if (number && *number <= 6) {
        return number;
    }
    return std::nullopt;
}

const char* regionName(uint32_t region) {
    for (const RegionName& row : kRegionNames) {
        if (row.region == region) {
            return row.name;
        }
    }
    return "unknown";
}

std::optional<std::vector<uint8_t>> parseHexBytes(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (c == ' ') {
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
        digits += c;
    }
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
