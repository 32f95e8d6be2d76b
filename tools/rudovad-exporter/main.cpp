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

#include "exit_codes.h"
#include "exposition.h"
#include "http_server.h"
#include "listen_address.h"
#include "options.h"
#include "process_metrics.h"
#include "sampler.h"
#include "textfile.h"
#include "web_config.h"

namespace {

using namespace rudovad::exporter;
using rudovad::tools::kExitFailure;
using rudovad::tools::kExitOk;
using rudovad::tools::kExitUsage;

constexpr const char* kProgram = "rudovad-exporter";

int fail(int code, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    return code;
}

// The stop signals and SIGHUP, blocked in every thread (the server's threads inherit the mask)
// so that only the main thread takes them, synchronously, and acts on them in order.
sigset_t handledSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    return signals;
}

// Waits up to seconds (forever when negative); the signal that came, or 0.
int waitForSignal(const sigset_t& signals, double seconds) {
    if (seconds < 0) {
        int signal = 0;
        return sigwait(&signals, &signal) == 0 ? signal : 0;
    }
    timespec timeout{};
    timeout.tv_sec = static_cast<time_t>(seconds);
    // The fraction becomes nanoseconds: 2.75 gives tv_sec 2 and tv_nsec 750000000.
    timeout.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
    // A timeout or an interrupted wait returns -1, which callers get as 0, as if the time had
    // passed.
    const int signal = sigtimedwait(&signals, nullptr, &timeout);
    return signal > 0 ? signal : 0;
}

bool isStop(int signal) {
    return signal == SIGTERM || signal == SIGINT;
}

// SIGHUP: the web configuration file again; a bad one leaves the one in use.
void reloadWebConfig(const Options& options, HttpServer& server) {
    if (options.webConfigFile.empty()) {
        std::fprintf(stderr, "%s: SIGHUP: no --web.config.file to read again\n", kProgram);
        return;
    }
    std::string error;
    // The file is read into a new object, and the server is touched only once that has succeeded.
    // The other options stay as the command line gave them.
    const std::optional<WebConfig> web = loadWebConfig(options.webConfigFile, error);
    if (!web) {
        std::fprintf(stderr, "%s: %s; keeping the configuration in use\n", kProgram, error.c_str());
        return;
    }
    if (!server.reconfigure(*web, error)) {
        std::fprintf(stderr, "%s: %s; keeping the configuration in use\n", kProgram, error.c_str());
        return;
    }
    std::fprintf(stderr, "%s: read %s again\n", kProgram, options.webConfigFile.c_str());
}

// Runs until a stop signal. An address that cannot be parsed ends in kExitUsage, a bad
// configuration file or a failed start in kExitFailure. The signals must already be blocked, as
// the server's threads start in here.
int serve(const Options& options, const sigset_t& signals) {
    std::string error;
    ServerSettings settings;
    settings.telemetryPath = options.telemetryPath;
    for (const std::string& text : options.listen) {
        const std::optional<std::vector<ListenAddress>> addresses = parseListenAddress(text, error);
        if (!addresses) {
            return fail(kExitUsage, error);
        }
        // One text can stand for several addresses, as :9854 does for IPv4 and IPv6.
        settings.addresses.insert(settings.addresses.end(), addresses->begin(), addresses->end());
    }
    WebConfig web;
    if (!options.webConfigFile.empty()) {
        const std::optional<WebConfig> loaded = loadWebConfig(options.webConfigFile, error);
        if (!loaded) {
            return fail(kExitFailure, error);
        }
        web = *loaded;
    }
    // Declared before the server because the callback below holds a reference to it: locals are
    // destroyed in reverse order, so the server's threads have ended before the sampler goes, on
    // an early return or an exception too.
    Sampler sampler(SamplerConfig{options.libraryPath, options.minIntervalSeconds});
    std::unique_ptr<HttpServer> server = HttpServer::start(
        settings, web,
        [&sampler] { return sampler.metrics() + renderExposition(processFamilies()); }, error);
    if (!server) {
        return fail(kExitFailure, error);
    }
    for (const std::string& address : server->boundAddresses()) {
        std::fprintf(stderr, "%s: listening on %s (%s)\n", kProgram, address.c_str(),
                     web.tls ? "https" : "http");
    }
    std::fflush(stderr);
    for (;;) {
        // A wait that fails gives 0, which is neither a stop nor SIGHUP, and the loop waits again.
        const int signal = waitForSignal(signals, -1);
        if (isStop(signal)) {
            break;
        }
        if (signal == SIGHUP) {
            reloadWebConfig(options, *server);
            std::fflush(stderr);
        }
    }
    // Destroyed by hand so that the last message is printed only after the threads have ended and
    // the connections are closed.
    server.reset();
    std::fprintf(stderr, "%s: stopped\n", kProgram);
    return kExitOk;
}

// Writes at once, then after each interval, until a stop signal. A failed write ends the program
// only with --once; otherwise it is reported and the next round tries again.
int writeTextfile(const Options& options, const sigset_t& signals) {
    // A minimum interval of 0 asks for a new reading at every write.
    Sampler sampler(SamplerConfig{options.libraryPath, 0});
    for (;;) {
        std::string error;
        if (!replaceFile(options.textfile, sampler.metrics(), error)) {
            if (options.once) {
                return fail(kExitFailure, error);
            }
            std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        }
        if (options.once) {
            return kExitOk;
        }
        int signal = waitForSignal(signals, options.intervalSeconds);
        while (signal == SIGHUP) {
            // SIGHUP starts the interval anew: with 15 seconds, one that arrives 10 seconds after
            // a write puts the next write at 25.
            signal = waitForSignal(signals, options.intervalSeconds);  // nothing to read again
        }
        if (isStop(signal)) {
            return kExitOk;
        }
    }
}

int run(int argc, char** argv) {
    std::string error;
    const std::optional<Options> parsed =
        parseOptions(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!parsed) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram,
                     error.c_str(), kProgram);
        return kExitUsage;
    }
    const Options& options = *parsed;
    if (options.help) {
        std::fputs(usageText().c_str(), stdout);
        return kExitOk;
    }
    if (options.version) {
        std::fputs(versionText().c_str(), stdout);
        return kExitOk;
    }
    // Must come before the server starts, since a thread takes the mask of its creator. A thread
    // with SIGTERM unblocked could receive it, and the default action would end the whole program
    // without the orderly stop in serve.
    const sigset_t signals = handledSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A client that goes away mid-reply must not end the program.
    signal(SIGPIPE, SIG_IGN);
    return options.textfile.empty() ? serve(options, signals) : writeTextfile(options, signals);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // An exception on the main thread unwinds through serve, which stops the server, before it
        // becomes a message and an exit code.
        return run(argc, argv);
    } catch (const std::exception& error) {
        return fail(kExitFailure, error.what());
    }
}
