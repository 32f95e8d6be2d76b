// rudovad-exporter: what librudovad.so reports, as Prometheus metrics over HTTP or in a file
// for node_exporter's textfile collector.
#include <signal.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <string>
#include <vector>

#include "http_server.h"
#include "listen_address.h"
#include "options.h"
#include "sampler.h"
#include "textfile.h"

namespace {

using namespace rudovad::exporter;

enum ExitCode : int {
    kExitOk = 0,
    kExitFailed = 1,
    kExitUsage = 2,
};

constexpr const char* kProgram = "rudovad-exporter";

int fail(int code, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    return code;
}

// The stop signals, blocked in every thread (the server's threads inherit the mask) so that
// only the main thread takes them, synchronously, and stops in order.
sigset_t stopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    return signals;
}

// Waits up to seconds (forever when negative); true when a stop signal came.
bool waitForStop(const sigset_t& signals, double seconds) {
    if (seconds < 0) {
        int signal = 0;
        return sigwait(&signals, &signal) == 0;
    }
    timespec timeout{};
    timeout.tv_sec = static_cast<time_t>(seconds);
    timeout.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
    return sigtimedwait(&signals, nullptr, &timeout) > 0;
}

int serve(const Options& options, const sigset_t& signals) {
    std::string error;
    const std::optional<ListenAddress> address = parseListenAddress(options.listen, error);
    if (!address) {
        return fail(kExitUsage, error);
    }
    Sampler sampler(SamplerConfig{options.libraryPath, options.minIntervalSeconds});
    std::unique_ptr<HttpServer> server = HttpServer::start(
        *address, [&sampler] { return sampler.metrics(); }, {}, error);
    if (!server) {
        return fail(kExitFailed, error);
    }
    std::fprintf(stderr, "%s: listening on %s\n", kProgram, server->boundAddress().c_str());
    std::fflush(stderr);
    while (!waitForStop(signals, -1)) {
    }
    server.reset();
    std::fprintf(stderr, "%s: stopped\n", kProgram);
    return kExitOk;
}

int writeTextfile(const Options& options, const sigset_t& signals) {
    Sampler sampler(SamplerConfig{options.libraryPath, 0});
    for (;;) {
        std::string error;
        if (!replaceFile(options.textfile, sampler.metrics(), error)) {
            if (options.once) {
                return fail(kExitFailed, error);
            }
            std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        }
        if (options.once || waitForStop(signals, options.intervalSeconds)) {
            return kExitOk;
        }
    }
}

int run(int argc, char** argv) {
    const ParsedOptions parsed = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "%s: %s\n%s", kProgram, parsed.error.c_str(), usageText().c_str());
        return kExitUsage;
    }
    const Options& options = parsed.options;
    if (options.help) {
        std::fputs(usageText().c_str(), stdout);
        return kExitOk;
    }
    if (options.version) {
        std::fputs(versionText().c_str(), stdout);
        return kExitOk;
    }
    const sigset_t signals = stopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A client that goes away mid-reply must not end the program.
    signal(SIGPIPE, SIG_IGN);
    return options.textfile.empty() ? serve(options, signals) : writeTextfile(options, signals);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        return fail(kExitFailed, error.what());
    }
}
