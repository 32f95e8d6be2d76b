/*
 * Produces the whole exposition text from one pass over the library, and keeps it for callers that
 * come soon after. metrics holds the mutex from the age check to the return, so the library
 * handle, error counters and cached text are touched by one thread at a time. A pass checks the
 * access rights, makes sure the library is loaded and lspci is there, then fetches the summary and
 * information documents in that order. A failure at any of these steps still gives a complete
 * text, with rudovad_up at 0 and a reason.
 */
#include "sampler.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "document_fetch.h"
#include "exposition.h"
#include "gpu_metrics.h"
#include "host/program_path.h"
#include "process_metrics.h"

namespace rudovad::exporter {

namespace {

using Json = nlohmann::json;

// These names are the keys of errors_ and the values of the call label, so changing one renames a
// published series.
constexpr const char* kLoadCall = "load";
constexpr const char* kDeviceCall = "idev_get_device";
constexpr const char* kInfoCall = "idev_get_info";

// Why the exporter could not look for GPUs, as rudovad_up's reason label says it.
constexpr const char* kNoLibrary = "library cannot be loaded";
constexpr const char* kNoLspci = "lspci missing";
constexpr const char* kLibraryError = "library error";

// A document fetched and parsed; nothing when the library gave an error or no JSON. A library
// that finds no GPU answers with result 1, which reads as an empty list.
std::optional<Json> fetchJson(query::DocumentFunction function) {
    const query::FetchResult fetched = query::fetchDocument(function);
    if (fetched.status == query::FetchStatus::NoGpu) {
        return Json::array();
    }
    if (fetched.status != query::FetchStatus::Done) {
        return std::nullopt;
    }
    // With exceptions off, malformed text comes back as a discarded value, which the next check
    // treats like a document of the wrong shape.
    Json parsed = Json::parse(fetched.text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_array()) {
        return std::nullopt;
    }
    return parsed;
}

MetricFamily gauge(const char* name, const char* help, std::vector<Sample> samples) {
    return MetricFamily{name, help, MetricType::Gauge, std::move(samples)};
}

double flag(bool value) {
    return value ? 1 : 0;
}

}  // namespace

bool programFound(const std::string& name) {
    std::string storage;
    return !findProgram(name, hostSearchRules(storage)).path.empty();
}

// What one pass found out. The defaults describe a pass that got nowhere; gpus stays empty when
// the number is unknown, which differs from a known 0.
struct Sampler::Reading {
    bool up = false;
    std::string downReason;
    std::string protocolVersion;
    std::optional<size_t> gpus;
    AccessRights rights;
    double seconds = 0;
    std::vector<MetricFamily> gpuFamilies;
};

Sampler::Sampler(SamplerConfig config) : config_(std::move(config)) {
    // Seeding the counters with 0 makes every call's series appear from the first text on, so a
    // first failure shows as a step from 0 to 1 and not as a new series.
    for (const char* call : {kLoadCall, kDeviceCall, kInfoCall}) {
        errors_[call] = 0;
    }
}

std::string Sampler::metrics() {
    // Held during the reading as well: callers arriving meanwhile wait, and then take the fresh
    // text if it is still young enough.
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = Clock::now();
    const std::chrono::duration<double> minInterval(config_.minIntervalSeconds);
    // The age counts from the start of the last reading. With an interval of 2 seconds, a call 1.9
    // seconds later gets the cached text and one at 2.0 reads again; an interval of 0 reads on
    // every call.
    if (!readAt_ || now - *readAt_ >= minInterval) {
        cached_ = takeReading();
        // Set after the reading, so a reading that throws leaves the old time in place and the
        // next call tries again.
        readAt_ = now;
    }
    return cached_;
}

std::string Sampler::libraryPath() const {
    if (!config_.libraryPath.empty()) {
        return config_.libraryPath;
    }
    return query::chooseDefaultLibrary(query::defaultLibraryCandidates(query::programDirectory()));
}

// Loads the library on first use, and again on later readings while it cannot be loaded, so
// that an exporter started before the library was installed recovers by itself.
bool Sampler::ensureLibrary() {
    if (library_) {
        return true;
    }
    std::string error;
    library_ = query::loadLibrary(libraryPath(), error);
    if (library_) {
        lastLoadError_.clear();
        return true;
    }
    // Each failed attempt counts, but the message is printed only when it differs from the
    // previous one; otherwise every scrape would repeat the same line on stderr.
    errors_[kLoadCall] += 1;
    if (error != lastLoadError_) {
        std::fprintf(stderr, "rudovad-exporter: %s\n", error.c_str());
        lastLoadError_ = error;
    }
    return false;
}

// Runs with mutex_ held by metrics, as it and ensureLibrary change the library handle and the
// counters without locking.
std::string Sampler::takeReading() {
    const Clock::time_point start = Clock::now();
    Reading reading;
    // Asked anew for each reading, so a change in rights shows without a restart.
    reading.rights = config_.rights();
    if (!ensureLibrary()) {
        reading.downReason = kNoLibrary;
    } else if (!config_.lspciFound()) {
        // The library would find no GPU, which must not read as a machine without any.
        reading.downReason = kNoLspci;
        const char* version = library_->functions().protocolVersion();
        reading.protocolVersion = version != nullptr ? version : "";
    } else {
        const query::LibraryFunctions& library = library_->functions();
        const char* version = library.protocolVersion();
        reading.protocolVersion = version != nullptr ? version : "";
        // The summary call discovers the GPUs afresh, so a GPU that is gone drops out of the
        // information document read right after it.
        const std::optional<Json> summary = fetchJson(library.getDevice);
        // Fetched even when the summary failed, so that each call's errors are counted on their
        // own.
        const std::optional<Json> info = fetchJson(library.getInfo);
        if (!summary) {
            errors_[kDeviceCall] += 1;
        }
        if (!info) {
            errors_[kInfoCall] += 1;
        }
        // Both documents are needed. If the summary lists 2 GPUs but the information fails, up is
        // 0 and neither the number nor any GPU family is given. Two empty lists still make up 1,
        // with 0 GPUs.
        reading.up = summary && info;
        if (reading.up) {
            reading.gpus = summary->size();
            reading.gpuFamilies = gpuFamilies(*info, reading.rights);
        } else {
            reading.downReason = kLibraryError;
        }
    }
    // Taken before the text is rendered; it covers the rights check and any attempt to load the
    // library too.
    reading.seconds = std::chrono::duration<double>(Clock::now() - start).count();

    std::vector<Sample> errorSamples;
    // Copied after the calls above, so a failure in this reading is already counted in its own
    // text.
    for (const auto& [call, count] : errors_) {
        errorSamples.push_back({{{"call", call}}, count});
    }
    std::vector<MetricFamily> families{
        gauge("rudovad_up",
              "1 when the exporter could look for GPUs at the last reading (librudovad.so loaded, "
              "lspci there, both documents returned), else 0 with the reason: \"library cannot "
              "be loaded\", \"lspci missing\" or \"library error\".",
              {reading.up ? Sample{{}, 1} : Sample{{{"reason", reading.downReason}}, 0}}),
        buildInfoFamily(reading.protocolVersion),
        gauge("rudovad_library_info",
              "The loaded librudovad.so, value 1: its calling protocol version.",
              library_ ? std::vector<Sample>{{{{"protocol_version", reading.protocolVersion}}, 1}}
                       : std::vector<Sample>{}),
        gauge("rudovad_exporter_gpus",
              "Number of supported GPUs the library found at the last reading.",
              reading.gpus ? std::vector<Sample>{{{}, static_cast<double>(*reading.gpus)}}
                           : std::vector<Sample>{}),
        gauge("rudovad_exporter_board_access",
              "1 when the exporter can open /dev/mem for reading and writing (root or "
              "CAP_SYS_RAWIO); without it the board readings are left out.",
              {{{}, flag(reading.rights.board)}}),
        gauge("rudovad_exporter_debugfs_access",
              "1 when the exporter can read debugfs; without it video unit load is left out.",
              {{{}, flag(reading.rights.debugfs)}}),
        gauge("rudovad_exporter_scrape_duration_seconds",
              "Time in seconds the last reading of the library took.", {{{}, reading.seconds}}),
        MetricFamily{"rudovad_exporter_library_errors_total",
                     "Failures since the exporter started, per call: load (librudovad.so cannot "
                     "be loaded or lacks a function), idev_get_device and idev_get_info (an "
                     "error result or a document that is not a JSON array).",
                     MetricType::Counter, errorSamples},
    };
    for (MetricFamily& family : reading.gpuFamilies) {
        families.push_back(std::move(family));
    }
    return renderExposition(families);
}

}  // namespace rudovad::exporter
