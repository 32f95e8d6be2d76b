#include "command_line.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>

namespace rudovad::tools {

namespace {

// getopt_long reports the long option it matched by its index; short options come back as their
// character, mapped to the same index here.
struct OptionTables {
    std::vector<option> longOptions;
    std::string shortOptions;
};

OptionTables tablesFor(const std::vector<OptionSpec>& specs) {
    OptionTables tables;
    // ':' first: a missing value is told apart from an unknown option; no '+': options may
    // follow the command word and its arguments.
    tables.shortOptions = ":";
    for (const OptionSpec& option : specs) {
        tables.longOptions.push_back(
            {option.longName, option.takesValue ? required_argument : no_argument, nullptr, 0});
        if (option.shortName != 0) {
            tables.shortOptions += option.shortName;
            if (option.takesValue) {
                tables.shortOptions += ':';
            }
        }
    }
    tables.longOptions.push_back({nullptr, 0, nullptr, 0});
    return tables;
}

const OptionSpec* specOfShort(const std::vector<OptionSpec>& specs, int shortName) {
    for (const OptionSpec& option : specs) {
        if (option.shortName != 0 && option.shortName == shortName) {
            return &option;
        }
    }
    return nullptr;
}

// The word getopt_long stopped at: the previous element, unless a short option sits inside a
// bundle that is still being read.
std::string offendingWord(int argc, char* const* argv, int failedShort) {
    if (failedShort != 0) {
        return std::string("-") + static_cast<char>(failedShort);
    }
    const int at = optind - 1;
    return at > 0 && at < argc ? argv[at] : "";
}

}  // namespace

std::string ParsedCommandLine::get(const std::string& name, const std::string& fallback) const {
    auto found = options.find(name);
    return found == options.end() || found->second.empty() ? fallback : found->second.back();
}

std::vector<std::string> ParsedCommandLine::all(const std::string& name) const {
    auto found = options.find(name);
    return found == options.end() ? std::vector<std::string>{} : found->second;
}

std::optional<ParsedCommandLine> parseCommandLine(int argc, char* const* argv,
                                                  const std::vector<OptionSpec>& specs,
                                                  std::string& error) {
    OptionTables tables = tablesFor(specs);
    ParsedCommandLine line;
    opterr = 0;  // the tools word their own messages
    optind = 0;  // 0 makes glibc start afresh, so a process may parse more than once
    for (;;) {
        int longIndex = -1;
        const int found = getopt_long(argc, argv, tables.shortOptions.c_str(),
                                      tables.longOptions.data(), &longIndex);
        if (found == -1) {
            break;
        }
        if (found == '?') {
            const std::string word = offendingWord(argc, argv, optopt);
            // getopt_long says "unknown" for a flag given a value and for an ambiguous prefix too.
            const size_t equals = word.find('=');
            error = equals != std::string::npos && word.rfind("--", 0) == 0
                        ? "unknown option " + word.substr(0, equals) + " or it takes no value"
                        : "unknown or ambiguous option " + word;
            return std::nullopt;
        }
        if (found == ':') {
            error = "option " + offendingWord(argc, argv, optopt) + " needs a value";
            return std::nullopt;
        }
        const OptionSpec* option =
            longIndex >= 0 ? &specs[static_cast<size_t>(longIndex)] : specOfShort(specs, found);
        if (option == nullptr) {
            error = "unknown option";
            return std::nullopt;
        }
        // One rule in every tool: an option counts once, so a repeat is a mistake to point out
        // rather than a value to pick silently; lists take commas instead, except where a tool
        // marks an option repeatable.
        if (!option->repeatable && line.has(option->longName)) {
            error = std::string("--") + option->longName + " is given more than once";
            return std::nullopt;
        }
        line.options[option->longName].push_back(option->takesValue && optarg != nullptr ? optarg
                                                                                         : "");
    }
    for (int i = optind; i < argc; ++i) {
        line.arguments.push_back(argv[i]);
    }
    return line;
}

std::optional<ParsedCommandLine> parseCommandLine(const std::vector<std::string>& args,
                                                  const std::vector<OptionSpec>& specs,
                                                  std::string& error) {
    // getopt_long permutes argv, so it gets copies it may reorder.
    std::vector<std::string> words = {"program"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    return parseCommandLine(static_cast<int>(words.size()), argv.data(), specs, error);
}

std::optional<unsigned long long> parseWholeNumber(const std::string& text,
                                                   unsigned long long maxValue) {
    if (text.empty() || !(text[0] >= '0' && text[0] <= '9')) {
        return std::nullopt;  // strtoull would accept a sign and leading blanks
    }
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || value > maxValue) {
        return std::nullopt;
    }
    return value;
}

}  // namespace rudovad::tools
