/*
 * Serves the metrics page over HTTP or HTTPS with libmicrohttpd. start opens the listening
 * sockets, and startGeneration builds a Site and one daemon per socket; reconfigure replaces that
 * generation on the same sockets. A connection passes acceptPolicy, then connectionNotice, then
 * rememberTarget, handleRequest and requestCompleted for a request, and connectionNotice again
 * when it closes. These callbacks run on libmicrohttpd's threads and report to one shared
 * ConnectionGuard, which a watcher thread uses to cut late connections. The watcher and the
 * daemons have to stop before the server's other members go.
 */
#include "http_server.h"

#include <gnutls/gnutls.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>

#include "basic_auth.h"
#include "compression.h"
#include "exposition.h"

namespace rudovad::exporter {

namespace {

constexpr const char* kTextType = "text/plain; charset=utf-8";
constexpr const char* kRealmHeader = "Basic realm=\"rudovad-exporter\", charset=\"UTF-8\"";
constexpr int kListenBacklog = 256;
// How often the deadlines of waiting requests are looked at.
constexpr std::chrono::milliseconds kWatchInterval{200};

struct Reply {
    unsigned int status;
    std::string contentType;
    std::string body;
};

// The per-connection state libmicrohttpd keeps for this server: the request target exactly as
// the client sent it (libmicrohttpd hands the handler a decoded copy, in which "%00" ends the
// path early).
struct ConnectionState {
    int socket = -1;
    std::string rawTarget;
};

// The telemetry path is a setting that lands both in an attribute and in text, so the double quote
// is escaped too.
std::string escapeHtml(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string landingPage(const std::string& telemetryPath) {
    const std::string path = escapeHtml(telemetryPath);
    return "<!DOCTYPE html>\n"
           "<html><head><meta charset=\"utf-8\"><title>rudovad-exporter</title></head>\n"
           "<body><h1>rudovad-exporter</h1>\n"
           "<p>Metrics of the Quorvane Vestral GPUs of this machine: <a href=\"" +
           path + "\">" + path + "</a></p>\n</body></html>\n";
}

std::string addressText(const sockaddr* address) {
    // Clients without a known address share the text "?" and so share one per-address count.
    if (address == nullptr) {
        return "?";
    }
    const std::string text = formatListenAddress(address);
    return text.substr(0, text.rfind(':'));  // the port differs per connection
}

int socketOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    return info != nullptr ? info->connect_fd : -1;
}

ConnectionState* stateOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info != nullptr ? static_cast<ConnectionState*>(info->socket_context) : nullptr;
}

gnutls_session_t tlsSessionOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
    return info != nullptr ? static_cast<gnutls_session_t>(info->tls_session) : nullptr;
}

bool needsClientCertificate(ClientAuth mode) {
    return mode == ClientAuth::RequireAny || mode == ClientAuth::RequireAndVerify;
}

bool verifiesClientCertificate(ClientAuth mode) {
    return mode == ClientAuth::VerifyIfGiven || mode == ClientAuth::RequireAndVerify;
}

// The client's certificate as the configuration asks for it; checked on each request, the
// handshake having asked for it.
bool clientCertificateAccepted(MHD_Connection* connection, ClientAuth mode) {
    if (mode == ClientAuth::None || mode == ClientAuth::Request) {
        return true;
    }
    gnutls_session_t session = tlsSessionOf(connection);
    // Site sets the mode to None without TLS, so a mode that gets this far expects a session, and
    // its absence is a refusal.
    if (session == nullptr) {
        return false;
    }
    unsigned int count = 0;
    const bool given = gnutls_certificate_get_peers(session, &count) != nullptr && count > 0;
    if (!given) {
        return !needsClientCertificate(mode);
    }
    if (!verifiesClientCertificate(mode)) {
        return true;
    }
    unsigned int status = 0;
    // The call can succeed and still report problems with the certificate in the status bits, so
    // both are tested.
    return gnutls_certificate_verify_peers2(session, &status) == GNUTLS_E_SUCCESS && status == 0;
}

MHD_Result send(MHD_Connection* connection, const Reply& reply, bool gzip,
                const std::vector<std::pair<const char*, const char*>>& headers) {
    std::optional<std::string> compressed;
    if (gzip) {
        compressed = gzipCompress(reply.body);
    }
    // When compression fails the plain body goes out, and the Content-Encoding header below is
    // left off to match.
    const std::string& body = compressed ? *compressed : reply.body;
    // The copy is needed because libmicrohttpd may send after this function has returned, when
    // compressed and the caller's reply are gone.
    MHD_Response* response = MHD_create_response_from_buffer(
        body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) {
        return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.contentType.c_str());
    if (compressed) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_ENCODING, "gzip");
    }
    for (const auto& [name, value] : headers) {
        MHD_add_response_header(response, name, value);
    }
    const MHD_Result queued = MHD_queue_response(connection, reply.status, response);
    MHD_destroy_response(response);
    return queued;
}

}  // namespace

// What one configuration serves; shared by the server's callbacks while its daemons run.
struct HttpServer::Site {
    HttpServer* server = nullptr;
    std::string telemetryPath;
    std::string landingPage;
    BasicAuth auth;
    std::optional<TlsSettings> tls;
    ClientAuth clientAuth = ClientAuth::None;

    // Copies what it needs, so the caller's web may go. The page depends on the path alone and is
    // built once; the exporter:: prefix is needed because the member hides the function of the
    // same name.
    Site(HttpServer* owner, const std::string& path, const WebConfig& web)
        : server(owner),
          telemetryPath(path),
          landingPage(exporter::landingPage(path)),
          auth(web.users),
          tls(web.tls),
          clientAuth(web.tls ? web.tls->clientAuth : ClientAuth::None) {}

    // With the telemetry path "/metrics", the target "/metrics?a=1" is compared as "/metrics",
    // while "/metrics/" and "/metrics%00" differ from it and get a 404.
    Reply route(const std::string& rawTarget) const {
        // The path as sent, up to a query; any other byte after it is another path.
        const std::string path = rawTarget.substr(0, rawTarget.find('?'));
        // Tested before "/", so a telemetry path of "/" serves the metrics and hides the landing
        // page.
        if (path == telemetryPath) {
            // The handler is called from C code, which an exception must not cross, so a failed
            // build becomes a 500 with its reason.
            try {
                return {MHD_HTTP_OK, kExpositionContentType, server->metrics_()};
            } catch (const std::exception& error) {
                return {MHD_HTTP_INTERNAL_SERVER_ERROR, kTextType,
                        std::string("cannot build the metrics: ") + error.what() + "\n"};
            }
        }
        if (path == "/") {
            return {MHD_HTTP_OK, "text/html; charset=utf-8", landingPage};
        }
        return {MHD_HTTP_NOT_FOUND, kTextType,
                "not found; the metrics are at " + telemetryPath + "\n"};
    }
};

struct HttpServer::Generation {
    std::unique_ptr<Site> site;
    std::vector<MHD_Daemon*> daemons;

    // Stops the daemons in the body, before the members are destroyed: their callbacks use site
    // until MHD_stop_daemon returns.
    ~Generation() {
        for (MHD_Daemon* daemon : daemons) {
            MHD_stop_daemon(daemon);
        }
    }
};

namespace {

using Site = HttpServer::Site;

// Decides on a new connection before it is set up. A yes reserves a slot, which connectionNotice
// then turns into an entry through opened(); MHD_NO drops the connection.
MHD_Result acceptPolicy(void* context, const sockaddr* address, socklen_t /*length*/) {
    auto& site = *static_cast<Site*>(context);
    return site.server->guard().admit(addressText(address), ConnectionGuard::Clock::now()) ? MHD_YES
                                                                                           : MHD_NO;
}

// Called at the start and at the end of a connection. The state made at the start belongs to the
// connection through socketContext and is deleted at the end.
void connectionNotice(void* context, MHD_Connection* connection, void** socketContext,
                      MHD_ConnectionNotificationCode code) {
    auto& site = *static_cast<Site*>(context);
    ConnectionGuard& guard = site.server->guard();
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        auto* state = new ConnectionState;
        state->socket = socketOf(connection);
        *socketContext = state;
        const MHD_ConnectionInfo* peer =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        // The address must give the same text as in acceptPolicy, or opened would not find the
        // reservation made there.
        guard.opened(state->socket, addressText(peer != nullptr ? peer->client_addr : nullptr),
                     ConnectionGuard::Clock::now());
        if (gnutls_session_t session = tlsSessionOf(connection)) {
            // Ask for the client's certificate in the handshake itself, and refuse the
            // handshake without one where one is required.
            if (site.clientAuth != ClientAuth::None) {
                gnutls_certificate_server_set_request(
                    session, needsClientCertificate(site.clientAuth) ? GNUTLS_CERT_REQUIRE
                                                                     : GNUTLS_CERT_REQUEST);
            }
            if (verifiesClientCertificate(site.clientAuth)) {
                // With this the handshake itself fails on a certificate that does not verify;
                // nullptr means that no host name is compared.
                gnutls_session_set_verify_cert(session, nullptr, 0);
            }
        }
        return;
    }
    auto* state = static_cast<ConnectionState*>(*socketContext);
    if (state != nullptr) {
        guard.closed(state->socket);
        delete state;
        *socketContext = nullptr;
    }
}

// Gets the target before it is decoded, ahead of handleRequest. A later request on the same
// connection overwrites the text. The nullptr becomes the initial request state, which the other
// callbacks do not use.
void* rememberTarget(void* /*context*/, const char* target, MHD_Connection* connection) {
    if (ConnectionState* state = stateOf(connection)) {
        state->rawTarget = target != nullptr ? target : "";
    }
    return nullptr;
}

void requestCompleted(void* context, MHD_Connection* connection, void** /*requestState*/,
                      MHD_RequestTerminationCode /*code*/) {
    auto& site = *static_cast<Site*>(context);
    if (const ConnectionState* state = stateOf(connection)) {
        // Starts the wait for the next request on a connection that is kept alive; if it closes
        // instead, connectionNotice removes the entry.
        site.server->guard().replyDone(state->socket, ConnectionGuard::Clock::now());
    }
}

// libmicrohttpd calls this once the request line and headers are in (a body is never read:
// no path takes one). HEAD gets GET's headers without the body from libmicrohttpd itself.
MHD_Result handleRequest(void* context, MHD_Connection* connection, const char* /*url*/,
                         const char* method, const char* /*version*/, const char* /*upload*/,
                         size_t* /*uploadSize*/, void** /*requestState*/) {
    const auto& site = *static_cast<const Site*>(context);
    const ConnectionState* state = stateOf(connection);
    if (state == nullptr) {
        return MHD_NO;
    }
    // Comes first, so that the time spent on the password or the metrics does not count against
    // the header deadline.
    site.server->guard().headersDone(state->socket);
    if (!clientCertificateAccepted(connection, site.clientAuth)) {
        return MHD_NO;  // closes the connection, as a refused handshake would
    }
    const char* authorization =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
    // Checked before the method and the path, so a client without valid credentials gets the same
    // 401 for existing and unknown paths.
    if (!site.auth.allows(authorization)) {
        return send(connection, {MHD_HTTP_UNAUTHORIZED, kTextType, "unauthorized\n"}, false,
                    {{MHD_HTTP_HEADER_WWW_AUTHENTICATE, kRealmHeader}});
    }
    if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 &&
        std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0) {
        return send(
            connection,
            {MHD_HTTP_METHOD_NOT_ALLOWED, kTextType, "method not allowed; use GET or HEAD\n"},
            false, {{MHD_HTTP_HEADER_ALLOW, "GET, HEAD"}});
    }
    const Reply reply = site.route(state->rawTarget);
    // Errors go out uncompressed. Vary goes with plain replies too, because a cache must know that
    // the body depends on Accept-Encoding.
    const bool gzip = reply.status == MHD_HTTP_OK &&
                      acceptsGzip(MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                              MHD_HTTP_HEADER_ACCEPT_ENCODING));
    return send(connection, reply, gzip, {{MHD_HTTP_HEADER_VARY, "Accept-Encoding"}});
}

// A listening socket of the server's own, so that a new configuration serves on the same one.
int listenOn(const ListenAddress& address, std::string& error) {
    const int family = address.ipv6 ? AF_INET6 : AF_INET;
    const int socketFd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    // The steps run in order and stop at the first that fails. SO_REUSEADDR lets a restarted
    // exporter bind while old connections are still in TIME_WAIT; IPV6_V6ONLY keeps an IPv6 socket
    // off IPv4, so that both families can listen on the same port.
    const bool ready =
        socketFd >= 0 && setsockopt(socketFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
        (!address.ipv6 || setsockopt(socketFd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) == 0) &&
        bind(socketFd, reinterpret_cast<const sockaddr*>(&address.address), address.length) == 0 &&
        listen(socketFd, kListenBacklog) == 0;
    if (!ready) {
        error = "cannot serve on " +
                formatListenAddress(reinterpret_cast<const sockaddr*>(&address.address)) + ": " +
                std::strerror(errno) + " (address in use or not on this machine?)";
        if (socketFd >= 0) {
            close(socketFd);
        }
        return -1;
    }
    return socketFd;
}

// Asks the kernel for the address instead of repeating the setting, so that a configured port 0
// shows as the port really given.
std::string socketAddress(int socketFd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(socketFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return "?";
    }
    return formatListenAddress(reinterpret_cast<const sockaddr*>(&address));
}

MHD_OptionItem option(MHD_OPTION name, intptr_t value, void* pointer = nullptr) {
    return MHD_OptionItem{name, value, pointer};
}

template <typename Function>
intptr_t functionValue(Function* function) {
    // libmicrohttpd takes a callback in the integer field of an option and its context in the
    // pointer field.
    return reinterpret_cast<intptr_t>(function);
}

}  // namespace

// Cutting uses shutdown and not close: the descriptor stays with libmicrohttpd, so a cut does not
// free its number for another connection.
HttpServer::HttpServer(const ServerSettings& settings, MetricsSource metrics)
    : settings_(settings),
      metrics_(std::move(metrics)),
      guard_(settings.limits.guard, [](int socketFd) { shutdown(socketFd, SHUT_RDWR); }) {}

// On false, generation holds the daemons started so far, and dropping it stops them.
bool HttpServer::startGeneration(const WebConfig& web, std::unique_ptr<Generation>& generation,
                                 std::string& error) {
    generation = std::make_unique<Generation>();
    generation->site = std::make_unique<Site>(this, settings_.telemetryPath, web);
    // The callbacks keep this raw pointer; the Site is on the heap, so it stays in place when
    // generations are swapped.
    Site* site = generation->site.get();
    const ServerLimits& limits = settings_.limits;
    for (size_t i = 0; i < listenSockets_.size(); ++i) {
        // MHD_USE_ITC gives a daemon a way to be woken by another thread, which MHD_quiesce_daemon
        // in reconfigure needs.
        unsigned int flags = MHD_USE_AUTO_INTERNAL_THREAD | MHD_USE_ERROR_LOG | MHD_USE_ITC;
        if (settings_.addresses[i].ipv6) {
            flags |= MHD_USE_IPv6;
        }
        // The guard keeps the real limit; libmicrohttpd's own leaves room for connections that
        // are cut but not yet closed.
        const auto connectionLimit = static_cast<intptr_t>(limits.guard.connections * 2);
        std::vector<MHD_OptionItem> options = {
            option(MHD_OPTION_LISTEN_SOCKET, listenSockets_[i]),
            option(MHD_OPTION_CONNECTION_LIMIT, connectionLimit),
            option(MHD_OPTION_CONNECTION_TIMEOUT, limits.idleSeconds),
            option(MHD_OPTION_CONNECTION_MEMORY_LIMIT,
                   static_cast<intptr_t>(limits.connectionMemory)),
            option(MHD_OPTION_THREAD_POOL_SIZE, limits.threads),
            option(MHD_OPTION_NOTIFY_CONNECTION, functionValue(&connectionNotice), site),
            option(MHD_OPTION_NOTIFY_COMPLETED, functionValue(&requestCompleted), site),
            option(MHD_OPTION_URI_LOG_CALLBACK, functionValue(&rememberTarget), site),
        };
        if (site->tls) {
            flags |= MHD_USE_TLS;
            // These strings are passed as pointers and belong to the Site, which outlives the
            // daemon.
            options.push_back(option(MHD_OPTION_HTTPS_MEM_CERT, 0,
                                     const_cast<char*>(site->tls->certificatePem.c_str())));
            options.push_back(
                option(MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(site->tls->keyPem.c_str())));
            options.push_back(option(MHD_OPTION_HTTPS_PRIORITIES, 0,
                                     const_cast<char*>(site->tls->priorities.c_str())));
            if (!site->tls->clientCaPem.empty()) {
                options.push_back(option(MHD_OPTION_HTTPS_MEM_TRUST, 0,
                                         const_cast<char*>(site->tls->clientCaPem.c_str())));
            }
        }
        options.push_back(option(MHD_OPTION_END, 0));
        MHD_Daemon* daemon = MHD_start_daemon(flags, 0, acceptPolicy, site, handleRequest, site,
                                              MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
        if (daemon == nullptr) {
            error = "cannot start serving on " + boundAddresses_[i] +
                    (site->tls ? " with TLS (see libmicrohttpd's message above)" : "");
            return false;
        }
        generation->daemons.push_back(daemon);
    }
    return true;
}

std::unique_ptr<HttpServer> HttpServer::start(const ServerSettings& settings, const WebConfig& web,
                                              MetricsSource metrics, std::string& error) {
    std::unique_ptr<HttpServer> server(new HttpServer(settings, std::move(metrics)));
    for (const ListenAddress& address : settings.addresses) {
        const int socketFd = listenOn(address, error);
        if (socketFd < 0) {
            return nullptr;
        }
        // Stored at once, so that the destructor closes it if a later step fails.
        server->listenSockets_.push_back(socketFd);
        server->boundAddresses_.push_back(socketAddress(socketFd));
    }
    if (!server->startGeneration(web, server->current_, error)) {
        return nullptr;
    }
    server->web_ = web;
    // The raw pointer stays valid when the unique_ptr is moved, and the destructor joins the
    // thread before the object goes.
    server->watcher_ = std::thread([raw = server.get()] { raw->watchDeadlines(); });
    return server;
}

// Returns false when web could not be put in use, even if the old configuration is serving again;
// error then tells why web failed.
bool HttpServer::reconfigure(const WebConfig& web, std::string& error) {
    // The running daemons stop accepting first, so that the new ones alone take the sockets.
    for (MHD_Daemon* daemon : current_->daemons) {
        // The sockets stay open and listening, so clients that connect now wait in the kernel's
        // queue for the next daemons.
        MHD_quiesce_daemon(daemon);
    }
    std::unique_ptr<Generation> next;
    if (startGeneration(web, next, error)) {
        // After the swap next holds the old generation, so the new one is already serving when the
        // old one is stopped.
        current_.swap(next);
        next.reset();  // closes the connections of the old configuration
        web_ = web;
        return true;
    }
    next.reset();
    // The configuration in use, started afresh on the same sockets.
    std::string again;
    // A failure here goes to again, so that error keeps the first reason.
    if (startGeneration(web_, next, again)) {
        current_.swap(next);
    }
    return false;
}

void HttpServer::watchDeadlines() {
    std::unique_lock<std::mutex> lock(watchMutex_);
    // wait_for returns stopping_: false after 200 ms without a stop, which runs a check, and true
    // once the destructor has set it. A 10 s deadline thus takes effect after 10 to about 10.2 s.
    while (!watchWake_.wait_for(lock, kWatchInterval, [this] { return stopping_; })) {
        guard_.cutOverdue(ConnectionGuard::Clock::now());
    }
}

HttpServer::~HttpServer() {
    {
        // The flag is set under the mutex, so that the watcher cannot miss it between testing it
        // and going to sleep.
        std::lock_guard<std::mutex> lock(watchMutex_);
        stopping_ = true;
    }
    watchWake_.notify_all();
    if (watcher_.joinable()) {
        watcher_.join();
    }
    // The daemons go before guard_ and metrics_, which their callbacks use, are destroyed.
    current_.reset();
    for (const int socketFd : listenSockets_) {
        close(socketFd);
    }
}

}  // namespace rudovad::exporter
