// The --listen value: a numeric IPv4 address or a bracketed IPv6 address, a colon and a port.
#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>

namespace rudovad::exporter {

struct ListenAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
    bool ipv6 = false;
};

// Parses "127.0.0.1:9854", "[::1]:9854", "0.0.0.0:0"; names are not looked up, so that what
// the exporter listens on is exactly what the operator wrote. Puts the reason into error.
std::optional<ListenAddress> parseListenAddress(const std::string& text, std::string& error);

// The address and port of a socket address, as parseListenAddress takes them.
std::string formatListenAddress(const sockaddr* address);

}  // namespace rudovad::exporter
