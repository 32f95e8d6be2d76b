// rudovad-query: shows what librudovad.so reports about the GPUs of this machine.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "access_check.h"
#include "csv_output.h"
#include "exit_codes.h"
#include "gpu_records.h"
#include "json_fields.h"
#include "library_loader.h"
#include "options.h"
#include "program_check.h"
#include "stop_signals.h"
#include "table_output.h"
#include "terminal.h"

namespace {

using namespace rudovad::query;
using namespace rudovad::tools;

constexpr const char* kProgram = "rudovad-query";

// Hands code back, so that a caller can report and leave in one statement. Messages go to standard
// error, which keeps standard output to data alone.
int fail(int code, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    return code;
}

// "2024-05-01T12:00:00.250Z": UTC, to the millisecond.
std::string timestampNow() {
    // Both parts come from this one reading of the clock; two readings could straddle a second and
    // pair the old second with the new milliseconds. 1714564800250 ms since the epoch splits into
    // 1714564800 s and 250 ms.
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    // strftime returns the 19 characters it wrote, not counting the closing null, so the
    // milliseconds go on from there: ".250Z" makes 24 in all, well within the 40 bytes.
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + length, sizeof text - length, ".%03lldZ",
                  static_cast<long long>(milliseconds));
    return text;
}

// Works from the built-in field table alone, so it needs neither the library nor a GPU. An empty
// place or unit is shown as "-" to keep the columns readable.
void printFieldList() {
    std::printf("%-20s %-32s %-5s %s\n", "FIELD", "DOCUMENT KEY", "UNIT", "MEANING");
    for (const FieldRow& field : knownFields()) {
        const std::string place = documentPlaceOf(field);
        std::printf("%-20s %-32s %-5s %s\n", field.name, place.empty() ? "-" : place.c_str(),
                    *field.unit != '\0' ? field.unit : "-", field.description);
    }
    std::printf(
        "\nN is a position from 0 (core.0.util). Any other key of the two documents (GPU_...,\n"
        "RENDER_ID, VPU_ID, gpu_utils, ...) may be queried as it is; a key of the cores or video\n"
        "units gives every element's value, joined by commas.\n");
}

// What stays the same from sample to sample, worked out before the first one. Only csvHeaderDone
// changes while the loop runs.
struct Run {
    QueryOptions options;
    // Empty for JSON without --query, which printSample takes as the sign to print a whole
    // document.
    std::vector<Field> fields;  // of the table or CSV
    bool withSummary = false;
    Availability availability;
    bool loop = false;
    bool csvHeaderDone = false;
};

// Prints one sample in the chosen format; returns the exit code of a failed sample, or kExitOk.
int printSample(const LibraryFunctions& library, Run& run) {
    Sample sample;
    std::string error;
    const SampleStatus status = takeSample(library, run.withSummary, sample, error);
    if (status == SampleStatus::NoGpu) {
        // The library sees no GPU also when it cannot list the PCI devices at all.
        const std::string problem = programProblem(kGpuLister);
        // The problem of the listing program, when there is one, replaces the message from
        // takeSample and changes the exit code; an empty problem leaves the plain "no supported
        // GPU found".
        return problem.empty() ? fail(kExitNoDevice, error) : fail(kExitNoAccess, problem);
    }
    if (status != SampleStatus::Done) {
        return fail(kExitNoDevice, error);
    }
    const auto selected = selectGpus(run.options.ids, sample.info, error);
    if (!selected) {
        return fail(kExitNoDevice, error);
    }
    const bool everyGpu = run.options.ids.empty();
    // Taken once per sample, so that the CSV rows of all GPUs in it carry the same time and can be
    // grouped by it.
    const std::string stamp = timestampNow();
    switch (run.options.format) {
        case OutputFormat::Json: {
            if (!run.fields.empty()) {
                // The indent of -1 keeps the JSON on one line, and the replace handler puts a
                // substitute character in place of invalid UTF-8, where the default handler would
                // throw and end the program.
                std::string shown =
                    typedRecords(recordsOf(sample, *selected), run.fields, run.availability)
                        .dump(-1, ' ', false, Document::error_handler_t::replace);
                if (run.loop) {
                    shown = "{\"timestamp\":\"" + stamp + "\",\"gpus\":" + shown + "}";
                }
                std::printf("%s\n", shown.c_str());
                break;
            }
            const bool summary = run.options.document == DocumentChoice::Summary;
            const std::string& text = summary ? sample.summaryText : sample.infoText;
            // Unchanged: the library's own text when every GPU is shown.
            std::string shown =
                everyGpu ? text
                         : selectedElements(summary ? sample.summary : sample.info, *selected)
                               .dump(-1, ' ', false, Document::error_handler_t::replace);
            // The shown text is already JSON, so it is put into the wrapper as it is, without
            // quotes: {"timestamp":"...","info":[...]}.
            if (run.loop) {
                shown = "{\"timestamp\":\"" + stamp + "\",\"" + (summary ? "summary" : "info") +
                        "\":" + shown + "}";
            }
            std::printf("%s\n", shown.c_str());
            break;
        }
        case OutputFormat::Csv: {
            const std::vector<GpuRecord> gpus = recordsOf(sample, *selected);
            // The flag lives in Run and not here, so a loop prints the header before the first
            // sample's rows and not again.
            if (run.options.header && !run.csvHeaderDone) {
                std::vector<std::string> header;
                if (run.loop) {
                    header.push_back("timestamp");
                }
                for (const Field& field : run.fields) {
                    // The unit goes into the header, as in "name [unit]", because the cells below
                    // carry bare values.
                    header.push_back(field.unit.empty() ? field.name
                                                        : field.name + " [" + field.unit + "]");
                }
                std::fputs(csvRow(header).c_str(), stdout);
                run.csvHeaderDone = true;
            }
            for (const GpuRecord& gpu : gpus) {
                std::vector<std::string> row;
                if (run.loop) {
                    row.push_back(stamp);
                }
                for (const Field& field : run.fields) {
                    // A missing value becomes an empty cell; leaving the cell out would shift the
                    // later columns of the row.
                    row.push_back(fieldValue(field, gpu, run.availability).value_or(""));
                }
                std::fputs(csvRow(row).c_str(), stdout);
            }
            break;
        }
        case OutputFormat::Table: {
            const std::vector<GpuRecord> gpus = recordsOf(sample, *selected);
            if (run.loop) {
                std::printf("%s\n", stamp.c_str());
            }
            // defaultTable is not given run.fields: without --query they serve only to decide
            // whether the summary is fetched. The width is asked for anew with each sample, so a
            // resized terminal takes effect in a loop.
            const std::string table =
                run.options.fields.empty()
                    ? defaultTable(gpus, run.availability, terminalColumns(STDOUT_FILENO))
                    : fieldTable(gpus, run.fields, run.availability,
                                 terminalColumns(STDOUT_FILENO));
            std::fputs(table.c_str(), stdout);
            if (run.loop) {
                std::fputs("\n", stdout);
            }
            break;
        }
    }
    // Output to a pipe or file is buffered in blocks; without the flush a reader of a loop would
    // get its samples late and in lumps.
    std::fflush(stdout);
    return kExitOk;
}

// The tool's own version is printed before the library is loaded, so it appears even when loading
// fails and the exit code is kExitNoAccess.
int printVersion(const std::string& path) {
    std::printf("%s %s\n", kProgram, RUDOVAD_TOOL_VERSION);
    std::string error;
    const std::optional<LoadedLibrary> library = loadLibrary(path, error);
    if (!library) {
        return fail(kExitNoAccess, error);
    }
    const char* protocol = library->functions().protocolVersion();
    std::printf("library protocol %s (%s)\n", protocol != nullptr ? protocol : "?", path.c_str());
    return kExitOk;
}

// Fills run.fields and run.withSummary from the options. It returns false only for a name from
// --query that resolveField does not know, with error set.
bool prepareFields(Run& run, std::string& error) {
    if (run.options.format == OutputFormat::Json && run.options.fields.empty()) {
        run.withSummary = run.options.document == DocumentChoice::Summary;
        return true;
    }
    if (run.options.fields.empty()) {
        // Table and CSV each have a default set of fields; a --query list replaces it, since this
        // branch is entered only when that list is empty.
        run.fields =
            run.options.format == OutputFormat::Table ? defaultTableFields() : std::vector<Field>{};
        if (run.options.format == OutputFormat::Csv) {
            for (const char* name : {"index", "bdf", "name", "temperature", "power", "clock.core",
                                     "memory.used", "memory.total", "utilization", "fan"}) {
                // The result is used without a check, so each name in this list has to be one that
                // resolveField knows; renaming a short name means changing it here too.
                run.fields.push_back(*resolveField(name, error));
            }
        }
    }
    for (const std::string& name : run.options.fields) {
        const std::optional<Field> field = resolveField(name, error);
        if (!field) {
            return false;
        }
        run.fields.push_back(*field);
    }
    // One field from the summary is enough to have it fetched; otherwise each sample saves the
    // second library call.
    for (const Field& field : run.fields) {
        run.withSummary = run.withSummary || field.fromSummary;
    }
    return true;
}

int run(const std::vector<std::string>& args) {
    std::string error;
    const std::optional<QueryOptions> options = parseOptions(args, error);
    if (!options) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram,
                     error.c_str(), kProgram);
        return kExitUsage;
    }
    if (options->help) {
        std::printf("%s", usageText());
        return kExitOk;
    }
    if (options->listFields) {
        printFieldList();
        return kExitOk;
    }
    Run run;
    run.options = *options;
    run.loop = options->loopMilliseconds.has_value();
    // Names are resolved before the library is loaded, so a mistyped field is reported as bad
    // usage even on a machine without the library.
    if (!prepareFields(run, error)) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram,
                     error.c_str(), kProgram);
        return kExitUsage;
    }
    const std::string path =
        options->libraryPath.empty()
            ? chooseDefaultLibrary(defaultLibraryCandidates(programDirectory()))
            : options->libraryPath;
    // Comes before the access checks, so --version prints no warnings about rights.
    if (options->version) {
        return printVersion(path);
    }
    const std::optional<LoadedLibrary> library = loadLibrary(path, error);
    if (!library) {
        return fail(kExitNoAccess, error);
    }
    std::string reason;
    // Checked once, before the first sample; rights gained or lost during a loop do not change
    // which values count as missing.
    run.availability.board = canUsePhysicalMemory(reason);
    run.availability.debugfs = canReadDebugfs(reason);
    std::vector<std::string> warnings = missingRightsWarnings();
    for (const std::string& warning : packageManagerWarnings()) {
        warnings.push_back(warning);
    }
    for (const std::string& warning : warnings) {
        std::fprintf(stderr, "%s: %s\n", kProgram, warning.c_str());
    }
    // Caught only for a loop, where a signal has to end the wait with status 0. A single sample
    // keeps the default action of the signals.
    if (run.loop && !catchStopSignals()) {
        return fail(kExitFailure, "cannot catch SIGINT and SIGTERM");
    }
    // A failed sample ends the loop at once with its exit code, also after earlier samples were
    // printed.
    for (uint64_t samples = 0;;) {
        const int code = printSample(library->functions(), run);
        if (code != kExitOk) {
            return code;
        }
        ++samples;
        const bool enough = run.options.count != 0 && samples >= run.options.count;
        // The order matters: without a loop loopMilliseconds is empty and must not be read, and
        // after the last sample there is no wait. With --count 3 the tool prints three times and
        // waits twice.
        if (!run.loop || enough || waitOrStop(*run.options.loopMilliseconds)) {
            return kExitOk;
        }
    }
}

}  // namespace

// What escapes run() is a fault of this tool, not something the user can act on from its
// wording: a plain message, never the internal text of the exception.
int main(int argc, char** argv) {
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::bad_alloc&) {
        return fail(kExitFailure, "out of memory");
    } catch (...) {
        return fail(kExitFailure, "internal error; please report it with the command line used");
    }
}
