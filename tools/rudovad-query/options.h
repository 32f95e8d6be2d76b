// The command line of rudovad-query.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace rudovad::query {

enum class DocumentChoice { kBoth, kInfoOnly, kSummaryOnly };

struct QueryOptions {
    std::string libraryPath;  // empty: look beside the program, then the system's library path
    DocumentChoice documents = DocumentChoice::kBoth;
    bool raw = false;
    bool help = false;
};

// Parses the arguments after the program name. On bad usage returns nothing and says why in
// error.
std::optional<QueryOptions> parseOptions(const std::vector<std::string>& args, std::string& error);

const char* usageText();

}  // namespace rudovad::query
