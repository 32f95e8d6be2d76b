/*
 * Reads the YAML file that sets up TLS and basic authentication, and checks all of it before
 * anything is served. loadWebConfig parses the text and hands each section to loadTls or
 * loadUsers, which read the named PEM files, try them out in GnuTLS and collect the settings. Any
 * helper that meets a problem calls refuse, whose exception carries the line number up to
 * loadWebConfig; there it becomes the error text and an empty result. A caller therefore gets a
 * full configuration or none.
 */
#include "web_config.h"

#include <gnutls/gnutls.h>
#include <yaml-cpp/yaml.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <utility>

namespace rudovad::exporter {

namespace {

// Certificates, keys and CA bundles are small; a larger file is a wrong path.
constexpr std::streamsize kLargestPemFile = 1 << 20;

// Ties a client_auth_type value to its setting; needsCa marks the modes that verify a certificate
// and so cannot work without client_ca_file.
struct ClientAuthName {
    const char* name;
    ClientAuth value;
    bool needsCa;
};

constexpr ClientAuthName kClientAuthNames[] = {
    {"NoClientCert", ClientAuth::None, false},
    {"RequestClientCert", ClientAuth::Request, false},
    {"RequireAnyClientCert", ClientAuth::RequireAny, false},
    {"VerifyClientCertIfGiven", ClientAuth::VerifyIfGiven, true},
    {"RequireAndVerifyClientCert", ClientAuth::RequireAndVerify, true},
};

// Ties a min_version value to a GnuTLS priority string. Each string drops all protocol versions
// and adds back those from TLS 1.3 down to the named one, so TLS12 allows 1.3 and 1.2.
struct TlsVersion {
    const char* name;
    const char* priorities;
};

constexpr TlsVersion kTlsVersions[] = {
    {"TLS10", "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:+VERS-TLS1.1:+VERS-TLS1.0"},
    {"TLS11", "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:+VERS-TLS1.1"},
    {"TLS12", "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2"},
    {"TLS13", "NORMAL:-VERS-ALL:+VERS-TLS1.3"},
};
// Must stay one of the names in kTlsVersions, or a file without min_version would match no entry.
constexpr const char* kDefaultTlsVersion = "TLS12";

// A problem at a place in the file, thrown inside the loader and turned into the error line.
struct ConfigProblem {
    int line;  // from 1; 0 when no place applies
    std::string reason;
};

// YAML marks count lines from 0, so a node on the third line has mark 2 and is reported as 3.
[[noreturn]] void refuse(const YAML::Node& node, std::string reason) {
    throw ConfigProblem{node.Mark().line + 1, std::move(reason)};
}

// Keeps the slash so that a name can be appended directly: "/etc/web.yml" gives "/etc/". A bare
// "web.yml" gives "", which leaves relative names to the working directory.
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// A key with nothing after it is null in YAML, not a scalar, and is refused here as well.
std::string scalar(const YAML::Node& node, const std::string& key) {
    if (!node.IsScalar()) {
        refuse(node, key + " needs a single value");
    }
    return node.Scalar();
}

// A file named by the configuration, read whole; relative names start at the configuration's
// folder.
std::string readNamedFile(const YAML::Node& node, const std::string& key,
                          const std::string& configFolder) {
    const std::string name = scalar(node, key);
    if (name.empty()) {
        refuse(node, key + " is empty");
    }
    const std::string path = name.front() == '/' ? name : configFolder + name;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        refuse(node, key + " " + path + " cannot be read");
    }
    std::string text;
    // Room for one byte more than allowed tells a file of exactly 1048576 bytes, which passes,
    // from a larger one without reading the rest of it.
    text.resize(static_cast<size_t>(kLargestPemFile) + 1);
    file.read(text.data(), kLargestPemFile + 1);
    // Reaching the end early sets the fail bit, which is normal for a small file, so only the bad
    // bit and the count are looked at.
    if (file.bad() || file.gcount() > kLargestPemFile) {
        refuse(node, key + " " + path + " cannot be read or is larger than 1 MiB");
    }
    text.resize(static_cast<size_t>(file.gcount()));
    return text;
}

// Points into text without copying, so text must outlive the datum and stay unchanged meanwhile.
// The cast only satisfies the field's type; the size fits because readNamedFile caps it at 1 MiB.
gnutls_datum_t datum(const std::string& text) {
    return {reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
            static_cast<unsigned int>(text.size())};
}

// The certificate and key as GnuTLS will load them when serving: each parses and they belong
// together.
void checkKeyPair(const YAML::Node& certNode, const TlsSettings& tls) {
    gnutls_certificate_credentials_t credentials = nullptr;
    if (gnutls_certificate_allocate_credentials(&credentials) != GNUTLS_E_SUCCESS) {
        refuse(certNode, "cannot prepare the TLS credentials");
    }
    // Frees the credentials on every way out, including the exception from refuse. They serve only
    // for this trial.
    std::unique_ptr<gnutls_certificate_credentials_st,
                    decltype(&gnutls_certificate_free_credentials)>
        owner(credentials, gnutls_certificate_free_credentials);
    const gnutls_datum_t certificate = datum(tls.certificatePem);
    const gnutls_datum_t key = datum(tls.keyPem);
    const int status = gnutls_certificate_set_x509_key_mem2(credentials, &certificate, &key,
                                                            GNUTLS_X509_FMT_PEM, nullptr, 0);
    if (status < 0) {
        refuse(certNode, std::string("cert_file and key_file do not make a usable key pair: ") +
                             gnutls_strerror(status));
    }
}

void checkClientCa(const YAML::Node& node, const std::string& pem) {
    gnutls_certificate_credentials_t credentials = nullptr;
    if (gnutls_certificate_allocate_credentials(&credentials) != GNUTLS_E_SUCCESS) {
        refuse(node, "cannot prepare the TLS credentials");
    }
    std::unique_ptr<gnutls_certificate_credentials_st,
                    decltype(&gnutls_certificate_free_credentials)>
        owner(credentials, gnutls_certificate_free_credentials);
    const gnutls_datum_t ca = datum(pem);
    // The call returns how many certificates it took in, or a negative error; 0 is refused too,
    // because an empty CA list could verify nobody.
    if (gnutls_certificate_set_x509_trust_mem(credentials, &ca, GNUTLS_X509_FMT_PEM) <= 0) {
        refuse(node, "client_ca_file holds no PEM certificate");
    }
}

// Keeps a misspelt key from being ignored, which could leave a setting such as client_auth_type
// silently off. A key that is not a scalar is reported as ''.
void rejectUnknownKeys(const YAML::Node& map, std::initializer_list<const char*> known,
                       const std::string& where) {
    for (const auto& entry : map) {
        const std::string key = entry.first.IsScalar() ? entry.first.Scalar() : "";
        bool found = false;
        for (const char* name : known) {
            found = found || key == name;
        }
        if (!found) {
            refuse(entry.first, "unknown key '" + key + "'" + where);
        }
    }
}

TlsSettings loadTls(const YAML::Node& node, const std::string& configFolder) {
    if (!node.IsMap()) {
        refuse(node, "tls_server_config needs keys such as cert_file and key_file");
    }
    rejectUnknownKeys(
        node, {"cert_file", "key_file", "client_auth_type", "client_ca_file", "min_version"},
        " in tls_server_config");
    if (!node["cert_file"] || !node["key_file"]) {
        refuse(node, "tls_server_config needs both cert_file and key_file");
    }
    TlsSettings tls;
    tls.certificatePem = readNamedFile(node["cert_file"], "cert_file", configFolder);
    tls.keyPem = readNamedFile(node["key_file"], "key_file", configFolder);
    // Comes after both files are read, since the trial needs the two together; a mismatch is
    // reported at the line of cert_file.
    checkKeyPair(node["cert_file"], tls);

    // Without client_auth_type no CA is required, and clientAuth keeps its default.
    bool needsCa = false;
    if (const YAML::Node type = node["client_auth_type"]) {
        const std::string name = scalar(type, "client_auth_type");
        const ClientAuthName* known = nullptr;
        for (const ClientAuthName& entry : kClientAuthNames) {
            known = name == entry.name ? &entry : known;
        }
        if (known == nullptr) {
            refuse(type, "client_auth_type '" + name +
                             "' is none of NoClientCert, RequestClientCert, RequireAnyClientCert, "
                             "VerifyClientCertIfGiven, RequireAndVerifyClientCert");
        }
        tls.clientAuth = known->value;
        needsCa = known->needsCa;
    }
    // A CA file that is given is read and checked whatever the mode, so a broken one is refused
    // even where the mode does not need it.
    if (const YAML::Node ca = node["client_ca_file"]) {
        tls.clientCaPem = readNamedFile(ca, "client_ca_file", configFolder);
        checkClientCa(ca, tls.clientCaPem);
    } else if (needsCa) {
        refuse(node["client_auth_type"],
               "client_auth_type " + node["client_auth_type"].Scalar() + " needs client_ca_file");
    }

    std::string version = kDefaultTlsVersion;
    if (const YAML::Node minimum = node["min_version"]) {
        version = scalar(minimum, "min_version");
    }
    for (const TlsVersion& entry : kTlsVersions) {
        if (version == entry.name) {
            tls.priorities = entry.priorities;
        }
    }
    // No entry matched, which can only come from a min_version in the file while the default is in
    // the table.
    if (tls.priorities.empty()) {
        refuse(node["min_version"],
               "min_version '" + version + "' is none of TLS10, TLS11, TLS12, TLS13");
    }
    return tls;
}

std::map<std::string, std::string> loadUsers(const YAML::Node& node) {
    // The key with nothing under it means no users, whereas an empty tls_server_config is refused
    // for not being a map.
    if (node.IsNull()) {
        return {};
    }
    if (!node.IsMap()) {
        refuse(node, "basic_auth_users needs user: bcrypt-hash pairs");
    }
    std::map<std::string, std::string> users;
    for (const auto& entry : node) {
        const std::string name = scalar(entry.first, "a user name");
        // Basic authentication sends "name:password" and splits at the first colon, so a name
        // holding one could never log in.
        if (name.empty() || name.find(':') != std::string::npos) {
            refuse(entry.first, "a user name must not be empty or hold ':'");
        }
        const std::string hash = scalar(entry.second, "the hash of " + name);
        if (!isBcryptHash(hash)) {
            refuse(entry.second, "the password hash of user '" + name +
                                     "' is not a bcrypt hash ($2b$, $2y$ or $2a$, cost 4 to 31)");
        }
        // The YAML map still yields a repeated key twice; emplace keeps the first and reports the
        // second, so neither hash wins unnoticed.
        if (!users.emplace(name, hash).second) {
            refuse(entry.first, "user '" + name + "' is given twice");
        }
    }
    return users;
}

}  // namespace

bool isBcryptHash(const std::string& hash) {
    // The whole string must match: the variant, a two-digit cost from 04 to 31, and 53 characters
    // of salt and checksum, 60 in all. "$2b$12$" plus 53 characters passes, while cost 03 or a
    // trailing space does not. The pattern is static so that it is compiled once.
    static const std::regex kBcrypt(R"(\$2[aby]\$(0[4-9]|[12][0-9]|3[01])\$[./A-Za-z0-9]{53})");
    return std::regex_match(hash, kBcrypt);
}

std::optional<WebConfig> loadWebConfig(const std::string& path, std::string& error) {
    std::ifstream file(path);
    if (!file) {
        error = path + ": cannot be read";
        return std::nullopt;
    }
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    try {
        const YAML::Node root = YAML::Load(text);
        WebConfig config;
        if (root.IsNull()) {
            return config;  // an empty file: plain HTTP, no users
        }
        if (!root.IsMap()) {
            refuse(root, "the file needs the keys tls_server_config and basic_auth_users");
        }
        rejectUnknownKeys(root, {"tls_server_config", "basic_auth_users"}, "");
        if (const YAML::Node tls = root["tls_server_config"]) {
            // The path's own folder goes along so that relative PEM names do not depend on where
            // the program was started.
            config.tls = loadTls(tls, folderOf(path));
        }
        if (const YAML::Node users = root["basic_auth_users"]) {
            config.users = loadUsers(users);
        }
        return config;
    } catch (const ConfigProblem& problem) {
        // Gives a line such as "web.yml:3: unknown key 'x'".
        error = path + ":" + std::to_string(problem.line) + ": " + problem.reason;
    } catch (const YAML::Exception& yamlError) {
        // Syntax errors from the parser end up here, with their mark shifted to count from 1 in
        // the same way.
        error = path + ":" + std::to_string(yamlError.mark.line + 1) +
                ": not valid YAML: " + yamlError.msg;
    }
    return std::nullopt;
}

}  // namespace rudovad::exporter
