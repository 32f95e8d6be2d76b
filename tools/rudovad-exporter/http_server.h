// The HTTP side: /metrics in the exposition format, / with a link to it, 404 for any other
// path, 405 for methods other than GET and HEAD. Served by libmicrohttpd's event loops on a
// small pool of threads, with bounded connections, per-connection memory (so request size)
// and idle time.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "listen_address.h"

struct MHD_Daemon;

namespace rudovad::exporter {

struct ServerLimits {
    unsigned int connections = 64;
    unsigned int idleSeconds = 10;        // a silent or half-open client is dropped after it
    size_t connectionMemory = 32u << 10;  // request line and headers must fit in this
    unsigned int threads = 4;             // event loops; one busy scrape leaves the others
};

class HttpServer {
  public:
    using MetricsSource = std::function<std::string()>;

    // Starts serving at once; nothing and the reason in error when the address cannot be
    // bound or the server cannot start.
    static std::unique_ptr<HttpServer> start(const ListenAddress& address, MetricsSource metrics,
                                             const ServerLimits& limits, std::string& error);
    // Stops accepting, finishes the threads and closes every connection.
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // The address actually bound (with the port the system chose for port 0).
    const std::string& boundAddress() const { return boundAddress_; }

    // Called from the server's threads.
    const MetricsSource& metricsSource() const { return metrics_; }

  private:
    explicit HttpServer(MetricsSource metrics) : metrics_(std::move(metrics)) {}

    MetricsSource metrics_;
    MHD_Daemon* daemon_ = nullptr;
    std::string boundAddress_;
};

}  // namespace rudovad::exporter
