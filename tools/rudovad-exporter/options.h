// The exporter's command line.
#pragma once

#include <string>
#include <vector>

namespace rudovad::exporter {

constexpr const char* kDefaultListen = "127.0.0.1:9854";
constexpr double kDefaultMinIntervalSeconds = 2;
constexpr double kDefaultTextfileIntervalSeconds = 15;
// Longer waits than a day are a mistake in the command line, not a wish.
constexpr double kLongestIntervalSeconds = 86400;

struct Options {
    std::string listen = kDefaultListen;  // checked by parseListenAddress
    bool listenGiven = false;
    double minIntervalSeconds = kDefaultMinIntervalSeconds;
    std::string libraryPath;  // empty: the default candidates of the library loader
    std::string textfile;     // set: textfile mode, no HTTP server
    double intervalSeconds = kDefaultTextfileIntervalSeconds;
    bool intervalGiven = false;
    bool once = false;
    bool help = false;
    bool version = false;
};

struct ParsedOptions {
    Options options;
    std::string error;  // empty when the command line is good
};

// Accepts "--name VALUE" and "--name=VALUE".
ParsedOptions parseOptions(const std::vector<std::string>& args);

std::string usageText();

// "rudovad-exporter VERSION" and a line feed.
std::string versionText();

}  // namespace rudovad::exporter
