// The command line of rudovad-query.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rudovad::query {

enum class OutputFormat { Table, Json, Csv };
enum class DocumentChoice { Info, Summary };

struct QueryOptions {
    std::string libraryPath;  // empty: look beside the program, then the system's library path
    OutputFormat format = OutputFormat::Table;
    DocumentChoice document = DocumentChoice::Info;  // which document --json prints
    std::vector<std::string> fields;                 // --query, in order; empty: the default
    std::vector<std::string> ids;                    // -i, each an index or a PCI address
    std::optional<uint64_t> loopMilliseconds;        // -l / --loop-ms
    uint64_t count = 0;                              // samples in loop mode; 0: until stopped
    bool header = true;
    bool listFields = false;
    bool help = false;
    bool version = false;
};

// Parses the arguments after the program name. On bad usage returns nothing and says why in
// error.
std::optional<QueryOptions> parseOptions(const std::vector<std::string>& args, std::string& error);

const char* usageText();

}  // namespace rudovad::query
