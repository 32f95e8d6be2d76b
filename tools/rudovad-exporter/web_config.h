// The web configuration file that Prometheus exporters share: TLS (certificate, key, client
// certificates and the lowest TLS version) and basic authentication users with bcrypt hashes,
// in YAML:
//
//   tls_server_config:
//     cert_file: server.crt          # relative paths start at the file's folder
//     key_file: server.key
//     client_auth_type: RequireAndVerifyClientCert
//     client_ca_file: clients-ca.crt
//     min_version: TLS12
//   basic_auth_users:
//     prometheus: $2y$10$...
//
// Everything is read and checked when the file is loaded: a running server never meets an
// unreadable key or a malformed hash.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace rudovad::exporter {

enum class ClientAuth {
    None,              // NoClientCert
    Request,           // RequestClientCert: asked for, not checked
    RequireAny,        // RequireAnyClientCert: required, not checked
    VerifyIfGiven,     // VerifyClientCertIfGiven: checked against the client CA when sent
    RequireAndVerify,  // RequireAndVerifyClientCert
};

struct TlsSettings {
    std::string certificatePem;  // the server's chain, as read from cert_file
    std::string keyPem;
    std::string clientCaPem;  // empty without client_ca_file
    ClientAuth clientAuth = ClientAuth::None;
    std::string priorities;  // GnuTLS priority string for the lowest version allowed
};

struct WebConfig {
    std::optional<TlsSettings> tls;
    std::map<std::string, std::string> users;  // name: bcrypt hash; empty: no authentication
};

// The configuration in path, or nothing with one line "PATH:LINE: reason" in error (no line
// number for a file that cannot be read). The reason never quotes a hash or a key.
std::optional<WebConfig> loadWebConfig(const std::string& path, std::string& error);

// True for a bcrypt hash the system's crypt(3) computes: $2a$, $2b$ or $2y$, a cost of 4 to
// 31, and the 53 characters of salt and digest.
bool isBcryptHash(const std::string& hash);

}  // namespace rudovad::exporter
