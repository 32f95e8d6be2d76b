#include "http_server.h"

#include <microhttpd.h>
#include <sys/socket.h>

#include <cstring>
#include <exception>

#include "exposition.h"

namespace rudovad::exporter {

namespace {

constexpr const char* kIndexPage =
    "<!DOCTYPE html>\n"
    "<html><head><meta charset=\"utf-8\"><title>rudovad-exporter</title></head>\n"
    "<body><h1>rudovad-exporter</h1>\n"
    "<p>Metrics of the Quorvane Vestral GPUs of this machine: <a href=\"/metrics\">/metrics</a>"
    "</p>\n</body></html>\n";

struct Reply {
    unsigned int status;
    std::string contentType;
    std::string body;
};

MHD_Result send(MHD_Connection* connection, const Reply& reply, bool allowHeader) {
    MHD_Response* response = MHD_create_response_from_buffer(
        reply.body.size(), const_cast<char*>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) {
        return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.contentType.c_str());
    if (allowHeader) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    }
    const MHD_Result queued = MHD_queue_response(connection, reply.status, response);
    MHD_destroy_response(response);
    return queued;
}

Reply route(const HttpServer& server, const std::string& path) {
    if (path == "/metrics") {
        try {
            return {MHD_HTTP_OK, kExpositionContentType, server.metricsSource()()};
        } catch (const std::exception& error) {
            return {MHD_HTTP_INTERNAL_SERVER_ERROR, "text/plain; charset=utf-8",
                    std::string("cannot build the metrics: ") + error.what() + "\n"};
        }
    }
    if (path == "/") {
        return {MHD_HTTP_OK, "text/html; charset=utf-8", kIndexPage};
    }
    return {MHD_HTTP_NOT_FOUND, "text/plain; charset=utf-8",
            "not found; the metrics are at /metrics\n"};
}

// libmicrohttpd calls this once the request line and headers are in (a body is never read:
// no path takes one). HEAD gets GET's headers without the body from libmicrohttpd itself.
MHD_Result handleRequest(void* context, MHD_Connection* connection, const char* url,
                         const char* method, const char* /*version*/, const char* /*upload*/,
                         size_t* /*uploadSize*/, void** /*requestState*/) {
    const auto& server = *static_cast<const HttpServer*>(context);
    if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 &&
        std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0) {
        return send(connection,
                    {MHD_HTTP_METHOD_NOT_ALLOWED, "text/plain; charset=utf-8",
                     "method not allowed; use GET or HEAD\n"},
                    true);
    }
    return send(connection, route(server, url != nullptr ? url : ""), false);
}

std::string socketAddress(MHD_Daemon* daemon) {
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_LISTEN_FD);
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (info == nullptr ||
        getsockname(info->listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return "?";
    }
    return formatListenAddress(reinterpret_cast<const sockaddr*>(&address));
}

}  // namespace

std::unique_ptr<HttpServer> HttpServer::start(const ListenAddress& address, MetricsSource metrics,
                                              const ServerLimits& limits, std::string& error) {
    std::unique_ptr<HttpServer> server(new HttpServer(std::move(metrics)));
    unsigned int flags = MHD_USE_AUTO_INTERNAL_THREAD | MHD_USE_ERROR_LOG;
    if (address.ipv6) {
        flags |= MHD_USE_IPv6;
    }
    server->daemon_ = MHD_start_daemon(
        flags, 0, nullptr, nullptr, handleRequest, server.get(), MHD_OPTION_SOCK_ADDR,
        reinterpret_cast<const sockaddr*>(&address.address), MHD_OPTION_CONNECTION_LIMIT,
        limits.connections, MHD_OPTION_CONNECTION_TIMEOUT, limits.idleSeconds,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits.connectionMemory, MHD_OPTION_THREAD_POOL_SIZE,
        limits.threads, MHD_OPTION_END);
    if (server->daemon_ == nullptr) {
        error = "cannot serve on " +
                formatListenAddress(reinterpret_cast<const sockaddr*>(&address.address)) +
                " (address in use or not on this machine?)";
        return nullptr;
    }
    server->boundAddress_ = socketAddress(server->daemon_);
    return server;
}

HttpServer::~HttpServer() {
    if (daemon_ != nullptr) {
        MHD_stop_daemon(daemon_);
    }
}

}  // namespace rudovad::exporter
