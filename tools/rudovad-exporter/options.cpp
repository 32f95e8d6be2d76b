/*
 * Turns the argument list into a checked Options value, or into nothing and a message for the
 * user. parseOptions has the arguments matched against kOptions, then runs setPaths, setListen and
 * setIntervals, which fill the fields and stop at the first bad value, and last checkCombination,
 * which judges options that are fine alone but not together. An absent option leaves a default or
 * an empty field, while one that takes a value and is given an empty one is an error.
 */
#include "options.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "command_line.h"
#include "exit_codes.h"
#include "listen_address.h"

#ifndef RUDOVAD_VERSION
// Stands in when the build defines no version. A definition has to be something that can be added
// to a std::string, such as a quoted literal, because versionText joins it to one.
#define RUDOVAD_VERSION "unknown"
#endif

namespace rudovad::exporter {

namespace {

using tools::OptionSpec;

// The exporters' common names first; --listen is the same as --web.listen-address.
const std::vector<OptionSpec> kOptions = {
    {"web.listen-address", 0, true, true},
    {"listen", 0, true, true},
    {"web.telemetry-path", 0, true},
    {"web.config.file", 0, true},
    {"min-interval", 0, true},
    {"lib", 'L', true},
    {"library", 0, true},
    {"textfile", 0, true},
    {"interval", 0, true},
    {"once", 0, false},
    {"help", 'h', false},
    {"version", 'V', false},
};

// Accepts value only when the whole of it is a number in range, whatever the locale. from_chars
// reports where it stopped, so 2s is refused because ptr ends before the s, while 0.5 and 1e3
// (1000) pass. It also reads inf and nan, which isfinite then refuses. Zero needs zeroAllowed: as
// a minimum interval it means a reading for every scrape, but as a write interval it would leave
// no pause between writes.
std::optional<double> seconds(const std::string& value, bool zeroAllowed) {
    double parsed = 0;
    const auto result = std::from_chars(value.data(), value.data() + value.size(), parsed);
    if (value.empty() || result.ec != std::errc() || result.ptr != value.data() + value.size() ||
        !std::isfinite(parsed) || parsed < 0 || (parsed == 0 && !zeroAllowed) ||
        parsed > kLongestIntervalSeconds) {
        return std::nullopt;
    }
    return parsed;
}

// A path of its own, so that the landing page and the exact match have one spelling of it.
bool goodTelemetryPath(const std::string& path) {
    // A lone / is refused because the landing page is served there, so the shortest good path is a
    // slash and one more character, such as /m. The path // is long enough for that test and needs
    // its own.
    if (path.size() < 2 || path.front() != '/' || path == "//") {
        return false;
    }
    for (const char c : path) {
        // None of these characters needs escaping in a URL path or in HTML. Others are refused,
        // among them ?, which would begin a query, and %, which would begin an escape.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '/' || c == '-' || c == '_' || c == '.' ||
                           c == '~';
        if (!plain) {
            return false;
        }
    }
    return true;
}

// An empty string from get can mean that the option is absent or that its value is empty, and has
// tells the two apart. Without that check, --textfile with an empty value would start the server
// instead of writing a file.
bool setPaths(const tools::ParsedCommandLine& line, Options& options, std::string& error) {
    // Two names for one setting: giving both is refused, so that neither silently wins over the
    // other.
    if (line.has("lib") && line.has("library")) {
        error = "--lib is given twice";
        return false;
    }
    // With only --library given, the inner get supplies the path.
    options.libraryPath = line.get("lib", line.get("library"));
    if ((line.has("lib") || line.has("library")) && options.libraryPath.empty()) {
        error = "--lib needs a path";
        return false;
    }
    options.textfile = line.get("textfile");
    if (line.has("textfile") && options.textfile.empty()) {
        error = "--textfile needs a path";
        return false;
    }
    options.webConfigFile = line.get("web.config.file");
    if (line.has("web.config.file") && options.webConfigFile.empty()) {
        error = "--web.config.file needs a path";
        return false;
    }
    options.telemetryPath = line.get("web.telemetry-path", kDefaultTelemetryPath);
    if (!goodTelemetryPath(options.telemetryPath)) {
        error =
            "--web.telemetry-path needs a path such as /metrics (letters, digits and / - _ . ~), "
            "not '" +
            options.telemetryPath + "'";
        return false;
    }
    return true;
}

// The values are parsed here only to refuse a bad one as a usage error; the text is what is kept,
// and serve parses it again for the socket addresses. A host name is therefore looked up both
// times. The order follows the two option names, not the command line: --listen :1
// --web.listen-address :2 gives :2, then :1.
bool setListen(const tools::ParsedCommandLine& line, Options& options, std::string& error) {
    for (const char* name : {"web.listen-address", "listen"}) {
        for (const std::string& value : line.all(name)) {
            if (!parseListenAddress(value, error)) {
                return false;
            }
            options.listen.push_back(value);
        }
    }
    return true;
}

// A field whose option is absent keeps the value it has in Options. The messages spell out the
// upper limit as 86400, so a change to kLongestIntervalSeconds has to reach them too.
bool setIntervals(const tools::ParsedCommandLine& line, Options& options, std::string& error) {
    if (line.has("min-interval")) {
        const std::string value = line.get("min-interval");
        const std::optional<double> parsed = seconds(value, true);
        if (!parsed) {
            error = "--min-interval needs a number of seconds from 0 to 86400, not '" + value + "'";
            return false;
        }
        options.minIntervalSeconds = *parsed;
    }
    if (line.has("interval")) {
        const std::string value = line.get("interval");
        const std::optional<double> parsed = seconds(value, false);
        if (!parsed) {
            error =
                "--interval needs a number of seconds above 0, at most 86400, not '" + value + "'";
            return false;
        }
        options.intervalSeconds = *parsed;
        // Lets checkCombination tell an interval the user gave from the default, even when the two
        // are equal.
        options.intervalGiven = true;
    }
    options.once = line.has("once");
    return true;
}

// Returns the reason why the options do not go together, or an empty string. It reads fields that
// setPaths and setIntervals fill, so it must run after them.
std::string checkCombination(const tools::ParsedCommandLine& line, const Options& options) {
    if (options.textfile.empty() && (options.once || options.intervalGiven)) {
        return "--once and --interval go with --textfile";
    }
    if (options.once && options.intervalGiven) {
        return "--once and --interval exclude each other";
    }
    if (!options.textfile.empty()) {
        // The command line is asked here, not the fields, because telemetryPath holds its default
        // even when the user gave none.
        for (const char* served :
             {"listen", "web.listen-address", "web.telemetry-path", "web.config.file"}) {
            if (line.has(served)) {
                return std::string("--textfile writes a file and serves nothing: it excludes --") +
                       served;
            }
        }
    }
    return {};
}

}  // namespace

std::optional<Options> parseOptions(const std::vector<std::string>& args, std::string& error) {
    const std::optional<tools::ParsedCommandLine> line =
        tools::parseCommandLine(args, kOptions, error);
    if (!line) {
        return std::nullopt;
    }
    Options options;
    options.help = line->has("help");
    options.version = line->has("version");
    // Leaving before the value checks means that --help --interval x still prints the help. What
    // parseCommandLine itself refuses has already failed above.
    if (options.help || options.version) {
        return options;  // as in every GNU tool, --help and --version win over everything else
    }
    if (!line->arguments.empty()) {
        error = "unexpected argument " + line->arguments.front();
        return std::nullopt;
    }
    // The chain stops at the first failure, so error keeps the reason for that one.
    if (!setPaths(*line, options, error) || !setListen(*line, options, error) ||
        !setIntervals(*line, options, error)) {
        return std::nullopt;
    }
    error = checkCombination(*line, options);
    if (!error.empty()) {
        return std::nullopt;
    }
    // This happens with --textfile too, where writeTextfile does not look at the list.
    if (options.listen.empty()) {
        options.listen.push_back(kDefaultListen);
    }
    return options;
}

std::string versionText() {
    return std::string("rudovad-exporter ") + RUDOVAD_VERSION + "\n";
}

std::string usageText() {
    return std::string(
               "Usage: rudovad-exporter [--web.listen-address [HOST]:PORT]... "
               "[--web.config.file FILE]\n"
               "                        [--web.telemetry-path PATH] [--min-interval SECONDS] "
               "[--lib PATH]\n"
               "       rudovad-exporter --textfile PATH [--interval SECONDS | --once] "
               "[--lib PATH]\n"
               "\n"
               "Serves what librudovad.so reports about the Quorvane Vestral GPUs of this "
               "machine as\n"
               "Prometheus metrics at http(s)://HOST:PORT/metrics, or writes them to a file for "
               "the\n"
               "textfile collector of node_exporter.\n"
               "\n"
               "      --web.listen-address [HOST]:PORT\n"
               "                        address to serve on, may be given more than once "
               "(default\n"
               "                        127.0.0.1:9854): a name or a numeric address, [::1]:PORT "
               "for\n"
               "                        IPv6, :PORT for every address, port 0 for any free port\n"
               "      --listen [HOST]:PORT  the same\n"
               "      --web.config.file FILE\n"
               "                        TLS and basic authentication (YAML: tls_server_config, "
               "and\n"
               "                        basic_auth_users with bcrypt hashes); read again on "
               "SIGHUP\n"
               "      --web.telemetry-path PATH\n"
               "                        the path of the metrics (default /metrics)\n"
               "      --min-interval SECONDS\n"
               "                        scrapes within this time of the last reading are served "
               "from\n"
               "                        it (default 2; 0 reads the library on every scrape)\n"
               "  -L, --lib PATH        load the library from PATH (default: "
               "../lib/librudovad.so.1\n"
               "                        beside this program, then librudovad.so.1 from the "
               "system's\n"
               "                        library path)\n"
               "      --textfile PATH   write the metrics to PATH (a new file in the same "
               "folder,\n"
               "                        renamed over it) instead of serving them\n"
               "      --interval SECONDS  with --textfile: write every SECONDS (default 15)\n"
               "      --once            with --textfile: write once and exit\n"
               "  -V, --version         print the version\n"
               "  -h, --help            print this text\n"
               "\n"
               "SIGTERM or SIGINT stops it; SIGHUP reads the web configuration file again (a bad "
               "file\n"
               "keeps the one in use).\n"
               "\n"
               "Board readings need the right to open /dev/mem for reading and writing (root or\n"
               "CAP_SYS_RAWIO); core and video-unit load need read access to debugfs. Without "
               "them\n"
               "those metrics are left out.\n"
               "\n") +
           tools::kExitStatusHelp;
}

}  // namespace rudovad::exporter
