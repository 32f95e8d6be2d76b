#include "options.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <system_error>

#include "listen_address.h"

#ifndef RUDOVAD_VERSION
#define RUDOVAD_VERSION "unknown"
#endif

namespace rudovad::exporter {

namespace {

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

bool takesValue(const std::string& name) {
    return name == "--listen" || name == "--min-interval" || name == "--lib" ||
           name == "--library" || name == "--textfile" || name == "--interval";
}

// Stores one option with its value; returns the error text or "".
std::string apply(Options& options, const std::string& name, const std::string& value) {
    if (name == "--listen") {
        std::string error;
        if (!parseListenAddress(value, error)) {
            return error;
        }
        options.listen = value;
        options.listenGiven = true;
    } else if (name == "--lib" || name == "--library") {
        if (value.empty()) {
            return name + " needs a path";
        }
        options.libraryPath = value;
    } else if (name == "--textfile") {
        if (value.empty()) {
            return "--textfile needs a path";
        }
        options.textfile = value;
    } else if (name == "--min-interval") {
        const std::optional<double> parsed = seconds(value, true);
        if (!parsed) {
            return "--min-interval needs a number of seconds from 0 to 86400, not '" + value + "'";
        }
        options.minIntervalSeconds = *parsed;
    } else if (name == "--interval") {
        const std::optional<double> parsed = seconds(value, false);
        if (!parsed) {
            return "--interval needs a number of seconds above 0, at most 86400, not '" + value +
                   "'";
        }
        options.intervalSeconds = *parsed;
        options.intervalGiven = true;
    }
    return {};
}

std::string checkCombination(const Options& options) {
    if (options.textfile.empty() && (options.once || options.intervalGiven)) {
        return "--once and --interval go with --textfile";
    }
    if (options.once && options.intervalGiven) {
        return "--once and --interval exclude each other";
    }
    if (!options.textfile.empty() && options.listenGiven) {
        return "--textfile writes a file and serves nothing: it excludes --listen";
    }
    return {};
}

}  // namespace

ParsedOptions parseOptions(const std::vector<std::string>& args) {
    ParsedOptions parsed;
    Options& options = parsed.options;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool hasValue = false;
        const size_t equals = name.find('=');
        if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
            hasValue = true;
        }
        if (takesValue(name)) {
            if (!hasValue) {
                if (i + 1 >= args.size()) {
                    parsed.error = name + " needs a value";
                    return parsed;
                }
                value = args[++i];
            }
            parsed.error = apply(options, name, value);
        } else if (hasValue) {
            parsed.error = name + " takes no value";
        } else if (name == "--once") {
            options.once = true;
        } else if (name == "--help" || name == "-h") {
            options.help = true;
        } else if (name == "--version") {
            options.version = true;
        } else {
            parsed.error = "unknown option '" + name + "'";
        }
        if (!parsed.error.empty()) {
            return parsed;
        }
    }
    parsed.error = checkCombination(options);
    return parsed;
}

std::string versionText() {
    return std::string("rudovad-exporter ") + RUDOVAD_VERSION + "\n";
}

std::string usageText() {
    return "Usage: rudovad-exporter [--listen ADDRESS:PORT] [--min-interval SECONDS] [--lib PATH]\n"
           "       rudovad-exporter --textfile PATH [--interval SECONDS | --once] [--lib PATH]\n"
           "\n"
           "Serves what librudovad.so reports about the Quorvane Vestral GPUs of this machine as\n"
           "Prometheus metrics at http://ADDRESS:PORT/metrics, or writes them to a file for the\n"
           "textfile collector of node_exporter.\n"
           "\n"
           "  --listen ADDRESS:PORT  address to serve on (default 127.0.0.1:9854); [::1]:PORT for\n"
           "                         IPv6, 0.0.0.0:PORT for every interface, port 0 for any\n"
           "  --min-interval SECONDS scrapes within this time of the last reading are served\n"
           "                         from it (default 2; 0 reads the library on every scrape)\n"
           "  --lib PATH             load the library from PATH (default: ../lib/librudovad.so.1\n"
           "                         beside this program, then librudovad.so.1 from the system's\n"
           "                         library path)\n"
           "  --textfile PATH        write the metrics to PATH (a new file in the same folder,\n"
           "                         renamed over it) instead of serving them\n"
           "  --interval SECONDS     with --textfile: write every SECONDS (default 15)\n"
           "  --once                 with --textfile: write once and exit\n"
           "  --version              print the version\n"
           "  --help                 print this text\n"
           "\n"
           "SIGTERM or SIGINT stops it. Exit status: 0 done, 1 cannot serve or write the file,\n"
           "2 bad usage.\n"
           "\n"
           "Board readings need the right to open /dev/mem for reading and writing (root or\n"
           "CAP_SYS_RAWIO); core and video-unit load need read access to debugfs. Without them\n"
           "those metrics are left out.\n";
}

}  // namespace rudovad::exporter
