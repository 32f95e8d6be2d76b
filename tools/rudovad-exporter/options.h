// The exporter's command line, on the option parser every rudovad tool shares.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace rudovad::exporter {

constexpr const char* kDefaultListen = "127.0.0.1:9854";
constexpr const char* kDefaultTelemetryPath = "/metrics";
constexpr double kDefaultMinIntervalSeconds = 2;
constexpr double kDefaultTextfileIntervalSeconds = 15;
// Longer waits than a day are a mistake in the command line, not a wish.
constexpr double kLongestIntervalSeconds = 86400;

struct Options {
    std::vector<std::string> listen;  // each checked by parseListenAddress; empty: the default
    std::string telemetryPath = kDefaultTelemetryPath;
    std::string webConfigFile;  // empty: plain HTTP without authentication
    double minIntervalSeconds = kDefaultMinIntervalSeconds;
    std::string libraryPath;  // empty: the default candidates of the library loader
    std::string textfile;     // set: textfile mode, no HTTP server
    double intervalSeconds = kDefaultTextfileIntervalSeconds;
    bool intervalGiven = false;
    bool once = false;
    bool help = false;
    bool version = false;
};

// The options, or nothing with one line naming the mistake in error.
std::optional<Options> parseOptions(const std::vector<std::string>& args, std::string& error);

std::string usageText();

// "rudovad-exporter VERSION" and a line feed.
std::string versionText();

}  // namespace rudovad::exporter
