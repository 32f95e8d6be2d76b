// A board command over one GPU or several: one GPU after the other, stopping at the first
// failure unless --keep-going, then one line per GPU (with several) or one JSON object per GPU
// (--json) on standard output.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "output.h"
#include "request.h"

namespace rudovad::flashtool {

// What one GPU's run gave, as the closing lines and the JSON tell it.
struct GpuResult {
    std::string outcome;              // one word: verified, done, skipped, dry-run, refused, ...
    int exitCode = 0;                 // this GPU's part of the exit status
    std::optional<LibraryCode> code;  // the library's result, when an operation gave one
    std::string backup;               // the backup taken, or ""
    std::string backupSha256;
    std::string versionBefore;  // the region's version on the board before, when it has one
    std::string versionAfter;   // and after (what was written, once verified)
    std::string imageSha256;    // of the file written
    nlohmann::ordered_json members = nlohmann::ordered_json::object();  // the command's own
};

// Runs one GPU: prints what a person reads (standard error under --json) and fills result.
// Returns the exit code for the GPU.
using GpuStep = int (*)(const Request& request, const GpuTarget& gpu, GpuResult& result);

// Runs step on every target of the request; the exit status of the whole: 0 when every GPU
// gave 0, otherwise the first non-zero code.
int runOnEveryGpu(const Request& request, GpuStep step);

// The outcome word of an exit code when a step did not name one.
std::string outcomeOfExit(int exitCode);

}  // namespace rudovad::flashtool
