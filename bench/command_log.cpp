/*
 * Turns the simulated machine's log into program calls that can be run again. The constructor
 * fixes the path, and each query reads the file afresh, so lines added meanwhile are seen. To get
 * one call's programs, take lineCount before it and pass that number to programsSince afterwards.
 */
#include "command_log.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/driver_contract.h"

namespace rudovad::bench {

namespace {

constexpr const char* kMissingMark = "(missing)";

ProgramCall callOfLine(const std::string& line) {
    ProgramCall call;
    std::istringstream words(line);
    for (std::string word; words >> word;) {
        call.argv.push_back(word);
    }
    std::string& name = call.argv.front();
    if (const size_t mark = name.find(kMissingMark); mark != std::string::npos) {
        // Cuts from the mark to the end of the word, so "tool(missing) -v" becomes the arguments
        // "tool" and "-v".
        name.erase(mark);
    }
    // Output caps only matter past them; the largest keeps every listing whole.
    call.outputCap = driver::kPciListingCap;
    return call;
}

}  // namespace

CommandLog::CommandLog() {
    const char* root = std::getenv("RUDOVAD_SIM_ROOT");
    if (root == nullptr) {
        throw std::runtime_error("not inside a simulated machine (RUDOVAD_SIM_ROOT is not set)");
    }
    path_ = std::string(root) + "/log/commands.log";
}

std::vector<std::string> CommandLog::lines() const {
    // A log that cannot be opened yields no lines, hence a count of 0.
    std::ifstream in(path_);
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);) {
        all.push_back(line);
    }
    return all;
}

size_t CommandLog::lineCount() const {
    return lines().size();
}

std::vector<ProgramCall> CommandLog::programsSince(size_t from) const {
    std::vector<ProgramCall> calls;
    const std::vector<std::string> all = lines();
    // The index counts marks and empty lines too, matching lineCount.
    for (size_t i = from; i < all.size(); ++i) {
        // Marks a host writes ("# ...") are no programs.
        if (!all[i].empty() && all[i][0] != '#') {
            calls.push_back(callOfLine(all[i]));
        }
    }
    return calls;
}

}  // namespace rudovad::bench
