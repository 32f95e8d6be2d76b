/*
 * Turns the text of a listen address into socket addresses ready to bind, and a socket address
 * back into such text. The text is first cut into host and port and checked by hand, so that
 * getaddrinfo gets a port it can use as a number; its results are then narrowed to IPv4 and IPv6
 * and stripped of repeats. A failure comes back as an empty optional with a message in error,
 * which success leaves untouched.
 */
#include "listen_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>

namespace rudovad::exporter {

namespace {

bool samePlace(const ListenAddress& a, const addrinfo& b) {
    return a.length == b.ai_addrlen && std::memcmp(&a.address, b.ai_addr, a.length) == 0;
}

}  // namespace

std::optional<std::vector<ListenAddress>> parseListenAddress(const std::string& text,
                                                             std::string& error) {
    // The last colon is the one before the port, since an IPv6 host has colons too: [::1]:9854
    // splits into [::1] and 9854.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 >= text.size()) {
        error = "--web.listen-address needs [HOST]:PORT, not '" + text + "'";
        return std::nullopt;
    }
    std::string host = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    bool bracketed = false;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        bracketed = true;
    } else if (host.find(':') != std::string::npos) {
        // Without brackets, ::1:9854 could be an address with or without a port, so it is refused.
        error = "--web.listen-address: write an IPv6 address in brackets, as [::1]:9854";
        return std::nullopt;
    }
    // The digit and length checks come first so that stoul cannot throw: 65536 gets as far as the
    // range check, 123456 does not.
    if (port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5 ||
        std::stoul(port) > 65535) {
        error = "--web.listen-address: '" + port + "' is not a port number (0 to 65535)";
        return std::nullopt;
    }
    addrinfo hints{};
    // Brackets admit only a numeric IPv6 address, with no name lookup. For an empty host,
    // AI_PASSIVE makes getaddrinfo return the wildcard addresses.
    hints.ai_family = bracketed ? AF_INET6 : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE | (bracketed ? AI_NUMERICHOST : 0);
    addrinfo* found = nullptr;
    const int status =
        getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
    if (status != 0 || found == nullptr) {
        error = "--web.listen-address: cannot find the address of '" + host +
                "': " + gai_strerror(status);
        return std::nullopt;
    }
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, freeaddrinfo);
    std::vector<ListenAddress> addresses;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        // The size test keeps the memcpy below inside sockaddr_storage.
        if ((entry->ai_family != AF_INET && entry->ai_family != AF_INET6) ||
            entry->ai_addrlen > sizeof(sockaddr_storage)) {
            continue;
        }
        bool seen = false;
        // A host can resolve to the same address twice, and binding it a second time could fail.
        for (const ListenAddress& known : addresses) {
            seen = seen || samePlace(known, *entry);
        }
        if (seen) {
            continue;
        }
        ListenAddress address;
        std::memcpy(&address.address, entry->ai_addr, entry->ai_addrlen);
        address.length = entry->ai_addrlen;
        address.ipv6 = entry->ai_family == AF_INET6;
        addresses.push_back(address);
    }
    if (addresses.empty()) {
        error = "--web.listen-address: '" + host + "' has no IPv4 or IPv6 address";
        return std::nullopt;
    }
    return addresses;
}

// Any family other than AF_INET6 is read as IPv4, so callers must pass one of the two.
std::string formatListenAddress(const sockaddr* address) {
    char host[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
        return "[" + std::string(host) + "]:" + std::to_string(ntohs(v6->sin6_port));
    }
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(v4->sin_port));
}

}  // namespace rudovad::exporter
