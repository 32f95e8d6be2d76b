// The HTTP side: the metrics at the telemetry path in the exposition format (gzip when asked),
// / with a link to them, 404 for any other path (compared byte for byte with the request's own
// spelling), 405 for methods other than GET and HEAD; TLS and basic authentication from the web
// configuration. Served by libmicrohttpd's event loops on a small pool of threads, with bounded
// per-connection memory (so request size) and idle time, and a ConnectionGuard against slow
// and many clients.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connection_guard.h"
#include "listen_address.h"
#include "web_config.h"

struct MHD_Daemon;

namespace rudovad::exporter {

struct ServerLimits {
    GuardLimits guard;
    unsigned int idleSeconds = 10;        // a silent or half-open client is dropped after it
    size_t connectionMemory = 32u << 10;  // request line and headers must fit in this
    unsigned int threads = 4;             // event loops; one busy scrape leaves the others
};

struct ServerSettings {
    std::vector<ListenAddress> addresses;
    std::string telemetryPath = "/metrics";
    ServerLimits limits;
};

class HttpServer {
  public:
    using MetricsSource = std::function<std::string()>;
    struct Site;

    // Binds every address and starts serving; nothing and the reason in error when an address
    // cannot be bound or the server cannot start.
    static std::unique_ptr<HttpServer> start(const ServerSettings& settings, const WebConfig& web,
                                             MetricsSource metrics, std::string& error);
    // Stops accepting, finishes the threads and closes every connection.
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Serves with another web configuration on the same sockets; on failure the one in use
    // stays, and error says why.
    bool reconfigure(const WebConfig& web, std::string& error);

    // The addresses actually bound (with the port the system chose for port 0), in order.
    const std::vector<std::string>& boundAddresses() const { return boundAddresses_; }

    ConnectionGuard& guard() { return guard_; }

  private:
    struct Generation;

    HttpServer(const ServerSettings& settings, MetricsSource metrics);
    bool startGeneration(const WebConfig& web, std::unique_ptr<Generation>& generation,
                         std::string& error);
    void watchDeadlines();

    ServerSettings settings_;
    MetricsSource metrics_;
    ConnectionGuard guard_;
    std::vector<int> listenSockets_;
    std::vector<std::string> boundAddresses_;
    std::unique_ptr<Generation> current_;
    WebConfig web_;  // the configuration current_ serves

    std::mutex watchMutex_;
    std::condition_variable watchWake_;
    bool stopping_ = false;
    std::thread watcher_;
};

}  // namespace rudovad::exporter
