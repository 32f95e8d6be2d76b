// The --web.listen-address value: a host (a name, a numeric IPv4 address or a bracketed IPv6
// address) or nothing for every address, a colon and a port.
#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>
#include <vector>

namespace rudovad::exporter {

struct ListenAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
    bool ipv6 = false;
};

// Parses "127.0.0.1:9854", "[::1]:9854", "localhost:9854", ":9854" (every IPv4 and IPv6
// address) and port 0 (any free port): one socket address for each address the host has.
// Nothing, with the reason in error, for a bad form or a name that does not resolve.
std::optional<std::vector<ListenAddress>> parseListenAddress(const std::string& text,
                                                             std::string& error);

// The address and port of a socket address, as parseListenAddress takes them.
std::string formatListenAddress(const sockaddr* address);

}  // namespace rudovad::exporter
