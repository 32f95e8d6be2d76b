// Reads the library and turns what it reports into the exposition text. One reading at a time:
// the exporter serialises its calls into the library, and scrapes that come within the minimum
// interval of the last reading are served from it, so that many scrapers cause one reading.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "access_rights.h"
#include "library_loader.h"

namespace rudovad::exporter {

// Looks name up the way the library looks up the programs it runs.
bool programFound(const std::string& name);

struct SamplerConfig {
    std::string libraryPath;  // empty: the loader's default candidates
    double minIntervalSeconds = 0;
    std::function<AccessRights()> rights = [] { return checkAccessRights(); };
    // Whether the program the library finds the GPUs with is there, found as the library
    // finds it.
    std::function<bool()> lspciFound = [] { return programFound("lspci"); };
};

class Sampler {
  public:
    explicit Sampler(SamplerConfig config);

    // The exposition text of the last reading, taken now when it is older than the minimum
    // interval (or there is none). Safe to call from any number of threads.
    std::string metrics();

  private:
    using Clock = std::chrono::steady_clock;

    struct Reading;

    std::string takeReading();
    bool ensureLibrary();
    std::string libraryPath() const;

    SamplerConfig config_;
    std::mutex mutex_;
    std::optional<query::LoadedLibrary> library_;
    std::string lastLoadError_;
    std::map<std::string, double> errors_;  // per call, counted since the start
    std::string cached_;
    std::optional<Clock::time_point> readAt_;
};

}  // namespace rudovad::exporter
