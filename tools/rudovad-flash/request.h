// A board command's request: its options checked once, before any board is touched, and the
// GPUs it runs on. Every step after that (backup, journal, change, verify, report) reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board_target.h"
#include "firmware_version.h"
#include "options.h"

namespace rudovad::flashtool {

struct GpuTarget {
    size_t index = 0;   // in the library's order
    std::string bdf;    // DDDD:BB:DD.F
    std::string model;  // "Vestral II (a300)"
};

// How a change goes: what the person asked for beside the change itself.
struct ChangePolicy {
    bool dryRun = false;
    bool force = false;          // an unsuited blob, an existing backup file, a same version
    bool ifNewer = false;        // write: refuse a downgrade
    bool keepBoardInfo = false;  // write: the board's own blocks into a flash image
};

struct Request {
    CommandLine line;  // as given; the journal and backup steps read their options from it
    std::vector<GpuTarget> targets;
    uint32_t timeout = kDefaultRetries;  // seconds each firmware wait may take
    bool json = false;
    bool keepGoing = false;
    bool streams = false;  // output as it comes (log --follow, the console stream): one GPU
    ChangePolicy policy;
    // What the command works with, read and checked once.
    std::optional<BoardRegion> region;
    std::string file;                            // the input or output file
    std::vector<uint8_t> data;                   // the input file's bytes
    std::string dataSha256;                      // of data
    std::optional<FirmwareVersion> dataVersion;  // of an image in data
    std::string key;                             // get, set
    std::vector<uint8_t> value;                  // set
};

// -i/--id/--bdf: one GPU, a comma-separated list of indexes and addresses, or "all"; checked
// for its form only. --timeout (or its alias --retries) in seconds. Returns 0 or the usage exit
// code with the message printed.
int checkTargetList(const CommandLine& line, Request& request);

// The GPUs the list names, in the order given ("all": the library's order), each once, after
// the right to use /dev/mem is checked. 0, or the exit code (3 no right, 4 no such GPU) with
// one line printed.
int resolveTargets(const CommandLine& line, Request& request);

// The board the library's operations take for one GPU of the request.
BoardTarget boardOf(const Request& request, const GpuTarget& gpu);

}  // namespace rudovad::flashtool
