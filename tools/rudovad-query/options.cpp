/*
 * Turns the command line into QueryOptions, or into one error line when options are unknown,
 * malformed or do not go together. parseOptions has the shared parser split the arguments by
 * kOptions, then checks in a fixed order: help, stray arguments, library path, version, format and
 * loop, count, fields, ids. Help and version return early, so later fields keep their defaults.
 * The checks need neither the library nor a GPU, so whatever they refuse is bad usage on any
 * machine.
 */
#include "options.h"

#include "command_line.h"
#include "device_id.h"
#include "exit_codes.h"

namespace rudovad::query {

namespace {

using tools::OptionSpec;

// Each row holds the long name, the short letter (0 for none) and whether a value follows. "lib"
// and "library" are two names of one option, which parseOptions brings together. A new option
// needs a row here, its handling in parseOptions and its text in kUsage.
const std::vector<OptionSpec> kOptions = {
    {"lib", 'L', true},    {"library", 0, true},      {"json", 'j', false},    {"csv", 0, false},
    {"query", 'q', true},  {"list-fields", 0, false}, {"id", 'i', true},       {"loop", 'l', true},
    {"loop-ms", 0, true},  {"count", 'c', true},      {"no-header", 0, false}, {"info", 0, false},
    {"summary", 0, false}, {"help", 'h', false},      {"version", 'V', false},
};

// One day. --loop-ms uses the same limit times 1000, 86400000 ms.
constexpr uint64_t kMaxLoopSeconds = 86400;
// Checked after conversion to milliseconds, so it holds for --loop and --loop-ms alike.
constexpr uint64_t kMinLoopMilliseconds = 10;
constexpr unsigned long long kMaxCount = 1ull << 32;

// Written by hand apart from kOptions and the limits above, so a changed option or default has to
// be changed here too.
constexpr const char* kUsage =
    "Usage: rudovad-query [OPTION]...\n"
    "\n"
    "Shows what librudovad.so reports about the Quorvane Vestral GPUs of this machine: a table\n"
    "with one row per GPU by default, or the library's documents as JSON, or chosen fields as\n"
    "CSV.\n"
    "\n"
    "Output:\n"
    "  -j, --json            print the information document exactly as the library returns it;\n"
    "                        with --query, one object per GPU of the chosen fields instead:\n"
    "                        numbers as numbers, the unit in the key (temperature_C), null for\n"
    "                        a value the library could not read\n"
    "      --summary         with --json: the device summary instead\n"
    "      --info            with --json: the information document (the default)\n"
    "      --csv             print comma-separated values with a header row\n"
    "      --no-header       with --csv: leave the header row out\n"
    "  -q, --query FIELD,... the fields of the table, CSV or JSON, in this order: short names,\n"
    "                        per-core and video-unit fields (core.0.util, vpu.1.util) or\n"
    "                        document keys (see --list-fields)\n"
    "      --list-fields     list the fields with their document keys and units\n"
    "\n"
    "Selection and repetition:\n"
    "  -i, --id ID[,ID...]   only these GPUs: an index (0, 1, ...) or a PCI address\n"
    "                        (0000:03:00.0 or 03:00.0)\n"
    "  -l, --loop SECONDS    repeat every SECONDS until interrupted (SIGINT or SIGTERM end it\n"
    "                        with status 0); CSV rows and JSON lines then start with a timestamp\n"
    "      --loop-ms MS      the same, in milliseconds\n"
    "  -c, --count N         with --loop: stop after N samples\n"
    "\n"
    "Library:\n"
    "  -L, --lib PATH        load the library from PATH (default: ../lib/librudovad.so.1 beside\n"
    "                        this program, then librudovad.so.1 from the system's library path)\n"
    "  -h, --help            print this text\n"
    "  -V, --version         print this tool's version and the library's protocol version\n"
    "\n"
    "Each option may be given once (lists take commas: -i 0,1); a repeated option is bad\n"
    "usage.\n"
    "\n"
    "A value the library could not read is shown as \"-\" in the table, left empty in CSV and\n"
    "null in JSON, never as 0. Diagnostics go to standard error only.\n"
    "\n"
    "The table fits the terminal's width (COLUMNS, or 80, when not on a terminal): the gaps\n"
    "narrow, the model name keeps its code (A300), the addresses leave out a common domain\n"
    "0000:, then columns are left out in this order: Fan, Clock, Power, Memory, Model, Util,\n"
    "Temp. GPU and BDF always stay; below 20 columns the lines are 20 wide.\n"
    "\n"
    "Board items (temperature, clocks, power, fan, memory size, firmware) need the right to open\n"
    "/dev/mem for reading and writing (root or CAP_SYS_RAWIO); utilisation needs read access to\n"
    "debugfs (/sys/kernel/debug). Without them the tool warns, shows those values as missing\n"
    "and still exits 0. When a program the library needs (lspci) is missing, it says which and\n"
    "exits 3.\n"
    "\n";

// The exit codes' text is a constant from another header, not a literal, so the two parts can only
// be joined at run time.
std::string usageWithExitStatus() {
    return std::string(kUsage) + tools::kExitStatusHelp;
}

// "a,b": the items of a list option.
std::vector<std::string> commaSeparated(const std::vector<std::string>& values) {
    // Empty items are dropped: "0,,1," gives "0" and "1", and "," alone gives an empty list, which
    // parseOptions refuses.
    std::vector<std::string> items;
    for (const std::string& value : values) {
        size_t start = 0;
        for (;;) {
            const size_t comma = value.find(',', start);
            // For the last item comma is npos, and the huge length that results is cut by substr
            // to the end of the text.
            const std::string item = value.substr(start, comma - start);
            if (!item.empty()) {
                items.push_back(item);
            }
            if (comma == std::string::npos) {
                break;
            }
            start = comma + 1;
        }
    }
    return items;
}

// Seconds as a whole or decimal number ("2", "0.5").
std::optional<uint64_t> secondsToMilliseconds(const std::string& text) {
    const size_t dot = text.find('.');
    // Only the part before the dot is parsed here; with no dot, substr takes the whole text. For
    // ".5" that part would be empty, so "0" stands in for it.
    const auto whole =
        tools::parseWholeNumber(dot == 0 ? "0" : text.substr(0, dot), kMaxLoopSeconds);
    if (!whole || text.find_first_not_of("0123456789.") != std::string::npos) {
        return std::nullopt;
    }
    uint64_t milliseconds = *whole * 1000;
    if (dot != std::string::npos) {
        const std::string fraction = text.substr(dot + 1);
        // "2." has no digits after the dot and "0.0005" has more than milliseconds can hold; both
        // are refused, not rounded.
        if (fraction.empty() || fraction.size() > 3) {
            return std::nullopt;
        }
        // Zeros on the right bring the fraction to three digits: "5" becomes "500" and "05"
        // becomes "050". So "0.5" gives 500 ms and "2.05" gives 2050 ms.
        milliseconds += std::stoull((fraction + "00").substr(0, 3));
    }
    return milliseconds;
}

// Without either loop option it succeeds and leaves loopMilliseconds empty, which is how the rest
// of the program knows to take a single sample.
bool setLoop(const tools::ParsedCommandLine& line, QueryOptions& options, std::string& error) {
    if (line.has("loop") && line.has("loop-ms")) {
        error = "--loop and --loop-ms exclude each other";
        return false;
    }
    std::optional<uint64_t> milliseconds;
    if (line.has("loop")) {
        milliseconds = secondsToMilliseconds(line.get("loop"));
    } else if (line.has("loop-ms")) {
        milliseconds = tools::parseWholeNumber(line.get("loop-ms"), kMaxLoopSeconds * 1000);
    } else {
        return true;
    }
    // Text that is no number and an interval that is too short share one message, which states the
    // whole rule. "0.005" is 5 ms and refused; "0.01" is 10 ms and accepted.
    if (!milliseconds || *milliseconds < kMinLoopMilliseconds) {
        error = "--loop takes seconds (up to 3 decimals) and --loop-ms milliseconds, at least " +
                std::to_string(kMinLoopMilliseconds) + " ms";
        return false;
    }
    options.loopMilliseconds = milliseconds;
    return true;
}

// Refuses combinations in which one option would have no effect or contradict another, before it
// sets anything in options.
bool setFormat(const tools::ParsedCommandLine& line, QueryOptions& options, std::string& error) {
    if (line.has("json") && line.has("csv")) {
        error = "--json and --csv exclude each other";
        return false;
    }
    if (line.has("info") && line.has("summary")) {
        error = "--info and --summary exclude each other";
        return false;
    }
    if ((line.has("info") || line.has("summary")) && !line.has("json")) {
        error = "--info and --summary choose the document of --json";
        return false;
    }
    // --json is certain to be present when this holds, as the check above has returned otherwise.
    // With --query the output is built from fields, so a choice of document would mean nothing.
    if (line.has("query") && (line.has("info") || line.has("summary"))) {
        error = "--info and --summary choose a whole document; --query chooses fields";
        return false;
    }
    if (line.has("no-header") && !line.has("csv")) {
        error = "--no-header applies to --csv";
        return false;
    }
    // The table is what remains when neither format is asked for. At most one of the two can be
    // set here.
    options.format = line.has("json")  ? OutputFormat::Json
                     : line.has("csv") ? OutputFormat::Csv
                                       : OutputFormat::Table;
    options.document = line.has("summary") ? DocumentChoice::Summary : DocumentChoice::Info;
    options.header = !line.has("no-header");
    return true;
}

}  // namespace

std::optional<QueryOptions> parseOptions(const std::vector<std::string>& args, std::string& error) {
    const std::optional<tools::ParsedCommandLine> line =
        tools::parseCommandLine(args, kOptions, error);
    if (!line) {
        return std::nullopt;
    }
    QueryOptions options;
    options.help = line->has("help");
    if (options.help) {
        return options;  // as in every GNU tool, --help wins over everything else
    }
    if (!line->arguments.empty()) {
        error = "unexpected argument " + line->arguments.front();
        return std::nullopt;
    }
    // The parser sees two different options here, so giving both names has to be caught by hand to
    // count as a repeat.
    if (line->has("lib") && line->has("library")) {
        error = "--lib is given more than once";
        return std::nullopt;
    }
    options.libraryPath = line->get("lib", line->get("library"));
    // An empty path means "search the default places" to the caller, so an explicit empty value
    // must not pass as if --lib were absent.
    if ((line->has("lib") || line->has("library")) && options.libraryPath.empty()) {
        error = "--lib needs a path";
        return std::nullopt;
    }
    options.version = line->has("version");
    if (options.version) {
        return options;  // the library it reports on may come from --lib
    }
    // setLoop has to run before the count is checked, because that check reads loopMilliseconds.
    if (!setFormat(*line, options, error) || !setLoop(*line, options, error)) {
        return std::nullopt;
    }
    if (line->has("count")) {
        const auto count = tools::parseWholeNumber(line->get("count"), kMaxCount);
        // Zero is refused because options.count uses 0 for "no limit"; --count 0 would otherwise
        // loop until interrupted.
        if (!count || *count == 0 || !options.loopMilliseconds) {
            error = "--count takes a number of samples from 1, with --loop";
            return std::nullopt;
        }
        options.count = *count;
    }
    options.fields = commaSeparated(line->all("query"));
    // An empty list stands for the default fields, so "--query ," would otherwise quietly show
    // something the user did not ask for.
    if (line->has("query") && options.fields.empty()) {
        error = "--query needs at least one field (see --list-fields)";
        return std::nullopt;
    }
    options.ids = commaSeparated(line->all("id"));
    // Likewise, an empty list of ids selects every GPU, the opposite of what --id is for.
    if (line->has("id") && options.ids.empty()) {
        error = "--id needs an index or a PCI address";
        return std::nullopt;
    }
    // Only the form of an id is checked here. Whether such a GPU exists is known after the
    // documents are fetched, so selectGpus parses the ids again and reports a missing one with a
    // different exit code.
    for (const std::string& id : options.ids) {
        if (!tools::parseDeviceId(id)) {
            error = "'" + id + "' is neither a GPU index nor a PCI address (0000:03:00.0)";
            return std::nullopt;
        }
    }
    // Set last, so a mistake in the other options is still reported when --list-fields is given.
    options.listFields = line->has("list-fields");
    return options;
}

const char* usageText() {
    // Built on the first call and kept until the program ends, so the pointer stays valid for the
    // caller; a plain local string would be gone on return.
    static const std::string text = usageWithExitStatus();
    return text.c_str();
}

}  // namespace rudovad::query
