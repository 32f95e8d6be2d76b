// One option parser for every rudovad tool, on getopt_long from glibc.
//
// getopt_long rather than CLI11: it is already part of the C library every tool links, so it adds
// no dependency, and it gives exactly the GNU conventions the tools promise (--opt=value and
// --opt value, bundled short options, "--" ending the options, options anywhere among the
// arguments, unambiguous abbreviations of long names). What it lacks (typed values, per-command
// option sets, help text) is a few lines here and in each tool.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace rudovad::tools {

struct OptionSpec {
    const char* longName;  // without the leading "--"
    char shortName;        // 0 when the option has no short form
    bool takesValue;
    // Given more than once, each use counts (a list of listen addresses); otherwise a repeat is
    // refused.
    bool repeatable = false;
};

struct ParsedCommandLine {
    // The use of each option under its long name; a flag's use is an empty string.
    std::map<std::string, std::vector<std::string>> options;
    std::vector<std::string> arguments;  // the words that are not options, in order

    bool has(const std::string& name) const { return options.count(name) != 0; }
    // The value given for name, or fallback.
    std::string get(const std::string& name, const std::string& fallback = "") const;
    // The values given for name: one, or none when it is absent.
    std::vector<std::string> all(const std::string& name) const;
};

// Parses argv[1..argc) against specs. An unknown option, an ambiguous abbreviation, a missing
// value, a value given to a flag or an option that is not repeatable given twice (under its long
// or short name) returns
// nothing with one line in error naming the word.
std::optional<ParsedCommandLine> parseCommandLine(int argc, char* const* argv,
                                                  const std::vector<OptionSpec>& specs,
                                                  std::string& error);

// The same for arguments held as strings (tests, and tools that build their argument lists).
std::optional<ParsedCommandLine> parseCommandLine(const std::vector<std::string>& args,
                                                  const std::vector<OptionSpec>& specs,
                                                  std::string& error);

// A whole number of at most maxValue, in decimal or 0x hexadecimal, with nothing else around it.
std::optional<unsigned long long> parseWholeNumber(const std::string& text,
                                                   unsigned long long maxValue);

}  // namespace rudovad::tools
