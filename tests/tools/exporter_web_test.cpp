// Unit tests of rudovad-exporter's web side that need no library: the options, the web
// configuration file, basic authentication, gzip negotiation, the connection guard's rules and
// the /proc parsing of the process series.
#include <crypt.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "basic_auth.h"
#include "compression.h"
#include "connection_guard.h"
#include "options.h"
#include "process_metrics.h"
#include "web_config.h"

namespace rudovad::exporter {
namespace {

namespace fs = std::filesystem;

// The setting string consists of the bcrypt prefix, the cost and a fixed salt of 22 characters, so
// one password always gives the same hash. Cost 05 means 2^5 = 32 rounds of key setup, which keeps
// the tests quick. crypt_r returns a pointer into data, and the conversion to std::string copies
// the hash before data goes out of scope.
std::string bcryptOf(const std::string& password, const char* cost = "05") {
    crypt_data data{};
    return crypt_r(password.c_str(),
                   (std::string("$2b$") + cost + "$0123456789abcdefghijkl").c_str(), &data);
}

// Values may follow an equals sign or come as the next argument. The two listen spellings feed one
// list, which adds up over repeated use and keeps the order of the command line.
TEST(ExporterOptions, AcceptsTheExportersCommonNames) {
    std::string error;
    const auto options =
        parseOptions({"--web.listen-address=localhost:1", "--listen", ":2", "--web.telemetry-path",
                      "/gpu", "--web.config.file=w.yml", "-L", "lib.so"},
                     error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->listen, (std::vector<std::string>{"localhost:1", ":2"}));
    EXPECT_EQ(options->telemetryPath, "/gpu");
    EXPECT_EQ(options->webConfigFile, "w.yml");
    EXPECT_EQ(options->libraryPath, "lib.so");
    // An empty command line is valid and yields the defaults. Any listen option replaces the
    // default address instead of adding to it, as the list of two above shows.
    const auto defaults = parseOptions({}, error);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->listen, std::vector<std::string>{kDefaultListen});
    EXPECT_EQ(defaults->telemetryPath, "/metrics");
    // Asking for help does not end the parsing: an unknown option behind -h still makes the whole
    // command line fail.
    EXPECT_TRUE(parseOptions({"-h", "--bogus-later-is-ignored-only-if-known"}, error) ==
                std::nullopt);
    EXPECT_TRUE(parseOptions({"-V"}, error)->version);
    EXPECT_TRUE(parseOptions({"-h"}, error)->help);
}

TEST(ExporterOptions, RefusesWithOneNamedReason) {
    // Aliases count as one option, so --lib followed by --library is a repeat and refused, unlike
    // the listen options, which may be repeated. An option without its value and one with an empty
    // value after the equals sign get different messages. The telemetry path can be neither the
    // root nor contain a percent escape like the one shown.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"--once=yes"}, "unknown option --once or it takes no value"},
        {{"--x=1"}, "unknown option --x or it takes no value"},
        {{"--web.config.file"}, "needs a value"},
        {{"--web.config.file="}, "--web.config.file needs a path"},
        {{"--web.telemetry-path", "/"}, "--web.telemetry-path"},
        {{"--web.telemetry-path", "/m%00"}, "--web.telemetry-path"},
        {{"--textfile", "f", "--web.config.file", "w"}, "excludes --web.config.file"},
        {{"--lib", "a", "--library", "b"}, "--lib is given twice"},
    };
    for (const auto& [args, message] : cases) {
        std::string error;
        EXPECT_FALSE(parseOptions(args, error)) << args[0];
        EXPECT_NE(error.find(message), std::string::npos) << args[0] << ": " << error;
        // The reason has to fit on one line, whatever the arguments were.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

// A folder with a self-signed key pair made by openssl, and the file under test.
class WebConfigFiles : public ::testing::Test {
  protected:
    // Runs once for the whole suite, because making RSA keys is slow. Both pairs are only read
    // afterwards, so the tests can share them.
    static void SetUpTestSuite() {
        folder_ = fs::temp_directory_path() / ("rudovad-web-" + std::to_string(getpid()));
        fs::create_directories(folder_);
        // The second pair has two uses: its certificate serves as a client CA, and its key is a
        // valid one that doesn't belong to server.crt. The && makes the command's status non-zero
        // if either openssl call fails.
        const std::string command =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost -keyout '" +
            (folder_ / "server.key").string() + "' -out '" + (folder_ / "server.crt").string() +
            "' >/dev/null 2>&1 && openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=other"
            " -keyout '" +
            (folder_ / "other.key").string() + "' -out '" + (folder_ / "other.crt").string() +
            "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << "openssl could not make a test key pair";
    }
    static void TearDownTestSuite() { fs::remove_all(folder_); }

    // Each call overwrites the same web.yml, so a text must be loaded before the next one is
    // written. The unnamed stream closes at the end of its statement, which puts the text on disk
    // before the path is returned.
    std::string write(const std::string& text) {
        const std::string path = (folder_ / "web.yml").string();
        std::ofstream(path) << text;
        return path;
    }

    // Static because the suite's set-up and tear-down run without a fixture object, while each
    // test gets a fixture of its own.
    static fs::path folder_;
};

fs::path WebConfigFiles::folder_;

TEST_F(WebConfigFiles, LoadsTlsAndUsers) {
    const std::string hash = bcryptOf("secret");
    std::string error;
    // The certificate is named relative to the configuration file's folder and the key by its full
    // path; both forms must load. The test's working directory is not that folder, so a lookup
    // from there would miss server.crt.
    const auto config = loadWebConfig(write("tls_server_config:\n"
                                            "  cert_file: server.crt\n"
                                            "  key_file: " +
                                            (folder_ / "server.key").string() +
                                            "\n"
                                            "  client_auth_type: RequireAndVerifyClientCert\n"
                                            "  client_ca_file: other.crt\n"
                                            "  min_version: TLS13\n"
                                            "basic_auth_users:\n"
                                            "  alice: " +
                                            hash + "\n"),
                                      error);
    ASSERT_TRUE(config) << error;
    ASSERT_TRUE(config->tls);
    EXPECT_NE(config->tls->certificatePem.find("BEGIN CERTIFICATE"), std::string::npos);
    EXPECT_NE(config->tls->clientCaPem.find("BEGIN CERTIFICATE"), std::string::npos);
    EXPECT_EQ(config->tls->clientAuth, ClientAuth::RequireAndVerify);
    // In GnuTLS priority syntax this removes every protocol version from the normal set and then
    // adds TLS 1.3 alone, which makes 1.3 the minimum.
    EXPECT_EQ(config->tls->priorities, "NORMAL:-VERS-ALL:+VERS-TLS1.3");
    EXPECT_EQ(config->users.at("alice"), hash);
    // An empty file is a valid configuration: no TLS and no users, rather than an error.
    const auto empty = loadWebConfig(write(""), error);
    ASSERT_TRUE(empty) << error;
    EXPECT_FALSE(empty->tls);
    EXPECT_TRUE(empty->users.empty());
}

TEST_F(WebConfigFiles, RefusesBadFilesWithFileLineAndReason) {
    const std::string hash = bcryptOf("secret");
    const std::string tls = "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n";
    const std::pair<std::string, std::string> cases[] = {
        {"basic_auth_users:\n  alice: plain-password\n", ":2: the password hash of user 'alice'"},
        {"basic_auth_users:\n  alice: " + hash.substr(0, 59) + "\n", ":2: the password hash"},
        {"tls_server_config:\n  cert_file: server.crt\n  key_file: missing.key\n",
         ":3: key_file " + (folder_ / "missing.key").string() + " cannot be read"},
        {"tls_server_config:\n  cert_file: server.crt\n  key_file: other.key\n",
         ":2: cert_file and key_file do not make a usable key pair"},
        {"tls_server_config:\n  cert_file: server.crt\n", ":2: tls_server_config needs both"},
        {"tls_server_config:\n  cert_file: [server.crt\n", ": not valid YAML"},
        {"basic_auth_users: {alice: x\n", ": not valid YAML"},
        {"tls_config:\n  cert_file: server.crt\n", ":1: unknown key 'tls_config'"},
        {tls + "  min_version: TLS14\n", ":4: min_version 'TLS14'"},
        {tls + "  client_auth_type: Maybe\n", ":4: client_auth_type 'Maybe'"},
        {tls + "  client_auth_type: RequireAndVerifyClientCert\n",
         ":4: client_auth_type "
         "RequireAndVerifyClientCert "
         "needs client_ca_file"},
        {tls + "  client_ca_file: server.key\n", ":4: client_ca_file holds no PEM certificate"},
        {"- just\n- a list\n", ":1: the file needs the keys"},
    };
    for (const auto& [text, message] : cases) {
        std::string error;
        const std::string path = write(text);
        EXPECT_FALSE(loadWebConfig(path, error)) << text;
        // Finding the prefix at position 0 proves that the message starts with the file's path,
        // not merely that it contains it.
        EXPECT_EQ(error.rfind(path + ":", 0), 0u) << error;
        EXPECT_NE(error.find(message), std::string::npos) << text << "\ngave: " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        // Someone may put a plain password where the hash belongs, so the message names the user
        // and must not repeat the value.
        EXPECT_EQ(error.find("plain-password"), std::string::npos) << error;
    }
    std::string error;
    EXPECT_FALSE(loadWebConfig((folder_ / "absent.yml").string(), error));
    EXPECT_NE(error.find("absent.yml: cannot be read"), std::string::npos) << error;
}

TEST(ExporterBasicAuth, ChecksUsersAndPasswords) {
    const BasicAuth auth({{"alice", bcryptOf("secret")}, {"bob", bcryptOf("other")}});
    EXPECT_TRUE(auth.required());
    // Encodes by itself instead of using the exporter's code, so a mistake in decodeBase64 can't
    // cancel itself out here. Three bytes form 24 bits, taken out as four groups of six. For "a"
    // the bits are 011000 010000 and the rest is padding: indexes 24 and 16, hence "YQ==".
    const auto header = [](const std::string& pair) {
        static const char* alphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        for (size_t i = 0; i < pair.size(); i += 3) {
            unsigned int group = static_cast<unsigned char>(pair[i]) << 16;
            group |= i + 1 < pair.size() ? static_cast<unsigned char>(pair[i + 1]) << 8 : 0;
            group |= i + 2 < pair.size() ? static_cast<unsigned char>(pair[i + 2]) : 0;
            out += alphabet[(group >> 18) & 63];
            out += alphabet[(group >> 12) & 63];
            out += i + 1 < pair.size() ? alphabet[(group >> 6) & 63] : '=';
            out += i + 2 < pair.size() ? alphabet[group & 63] : '=';
        }
        return "Basic " + out;
    };
    EXPECT_TRUE(auth.allows(header("alice:secret").c_str()));
    EXPECT_TRUE(auth.allows(header("bob:other").c_str()));
    // The entry of 14 bytes holds the right password followed by a NUL and an x; a check that
    // stopped at the NUL would let it in. The Bearer entry carries valid credentials under another
    // scheme, with substr(6) cutting off "Basic ". Each user's password must also fail for the
    // other user.
    const std::string refused[] = {
        header("alice:other"),
        header("bob:secret"),
        header("carol:secret"),
        header("alice:"),
        header("alice"),
        header(std::string("alice:secret\0x", 14)),
        "Basic !!!!",
        "Bearer " + header("alice:secret").substr(6),
        "basic",
        "",
    };
    for (const std::string& value : refused) {
        EXPECT_FALSE(auth.allows(value.c_str())) << value;
    }
    // A null pointer stands for a request without the header. It is refused as soon as users are
    // configured, and let through when there are none.
    EXPECT_FALSE(auth.allows(nullptr));
    const BasicAuth open({});
    EXPECT_FALSE(open.required());
    EXPECT_TRUE(open.allows(nullptr));
}

TEST(ExporterBasicAuth, Base64AndComparison) {
    std::string bytes;
    EXPECT_TRUE(decodeBase64("YWxpY2U6c2VjcmV0", bytes));
    EXPECT_EQ(bytes, "alice:secret");
    EXPECT_TRUE(decodeBase64("YQ==", bytes));
    EXPECT_EQ(bytes, "a");
    // In order: a length that is no multiple of four, too much padding, padding before the last
    // character, a character outside the alphabet, and padding at the start.
    for (const char* bad : {"YQ=", "Y===", "YW=j", "YW?j", "=YWj"}) {
        EXPECT_FALSE(decodeBase64(bad, bytes)) << bad;
    }
    EXPECT_TRUE(constantTimeEqual("abc", "abc"));
    EXPECT_FALSE(constantTimeEqual("abc", "abd"));
    EXPECT_FALSE(constantTimeEqual("abc", "ab"));
    EXPECT_TRUE(isBcryptHash(bcryptOf("x")));
    EXPECT_FALSE(isBcryptHash("$1$abc$def"));
    // Positions 4 and 5 hold the cost in "$2b$05$". The lowest cost bcrypt defines is 04, so 03
    // makes the hash invalid although its length and characters are still right.
    EXPECT_FALSE(isBcryptHash(bcryptOf("x").replace(4, 2, "03")));
}

TEST(ExporterCompression, NegotiatesAndCompresses) {
    // The coding's name is compared as a whole and without regard to case, so "gzipx" is no match.
    // A quality of zero means the client refuses gzip, in whatever number of decimals it is
    // written. The wildcard covers gzip too.
    const std::pair<const char*, bool> cases[] = {
        {"gzip", true},   {"GZIP", true},      {"deflate, gzip", true},  {"gzip;q=0.5", true},
        {"*", true},      {"gzip;q=0", false}, {"gzip; q=0.000", false}, {"identity", false},
        {"gzipx", false}, {"", false},
    };
    for (const auto& [header, accepted] : cases) {
        EXPECT_EQ(acceptsGzip(header), accepted) << header;
    }
    EXPECT_FALSE(acceptsGzip(nullptr));
    // Ten thousand equal letters shrink to a tiny fraction, so the limit of 200 bytes leaves ample
    // room for differences between compressor versions. The two bytes checked after that are the
    // mark every gzip stream starts with.
    const std::string text(10000, 'a');
    const auto packed = gzipCompress(text);
    ASSERT_TRUE(packed);
    EXPECT_LT(packed->size(), 200u);
    EXPECT_EQ(static_cast<unsigned char>((*packed)[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>((*packed)[1]), 0x8b);
}

// Limits of three connections in all, two for each address and 1000 milliseconds for the headers
// are small enough to trace by hand. Cutting a socket here only records its number in order; the
// guard learns that a connection is gone when a test calls closed().
class GuardRules : public ::testing::Test {
  protected:
    using Clock = ConnectionGuard::Clock;
    // Declared before the guard, whose callback writes to it, so it is built first and destroyed
    // last.
    std::vector<int> cut;
    Clock::time_point start = Clock::now();
    ConnectionGuard guard{GuardLimits{3, 2, std::chrono::milliseconds(1000)},
                          [this](int socket) { cut.push_back(socket); }};

    // Time is passed in as an argument throughout, so deadlines are tested exactly and without
    // sleeping.
    Clock::time_point at(int milliseconds) {
        return start + std::chrono::milliseconds(milliseconds);
    }
};

TEST_F(GuardRules, CutsHeadersThatMissTheDeadlineWhateverTheyTrickle) {
    guard.opened(10, "a", at(0));
    guard.opened(11, "b", at(500));
    // Socket 10 is due at 0 + 1000 and socket 11 at 500 + 1000. At 999 neither is late; at 1000
    // exactly the first one is, so the deadline itself counts as missed.
    EXPECT_EQ(guard.cutOverdue(at(999)), 0u);
    EXPECT_EQ(guard.cutOverdue(at(1000)), 1u);
    EXPECT_EQ(cut, std::vector<int>{10});
    EXPECT_EQ(guard.cutOverdue(at(1200)), 0u);  // once only
    // Headers in: no deadline while the reply is made; a new one from the reply's end.
    guard.headersDone(11);
    EXPECT_EQ(guard.cutOverdue(at(5000)), 0u);
    // The next wait starts at the end of the reply, not at the opening, so the new deadline is
    // 5000 + 1000 = 6000.
    guard.replyDone(11, at(5000));
    EXPECT_EQ(guard.cutOverdue(at(5999)), 0u);
    EXPECT_EQ(guard.cutOverdue(at(6000)), 1u);
    EXPECT_EQ(cut, (std::vector<int>{10, 11}));
}

// The limit for one address applies even while the total has room: a third client from "a" is
// refused, yet one from "b" gets in at the same moment.
TEST_F(GuardRules, CapsEachAddress) {
    EXPECT_TRUE(guard.admit("a", at(0)));
    guard.opened(10, "a", at(0));
    guard.opened(11, "a", at(0));
    EXPECT_FALSE(guard.admit("a", at(0)));
    EXPECT_TRUE(guard.admit("b", at(0)));
    guard.closed(10);
    // Socket 11, the slot still held for "b" and this client make three, which just meets the
    // total limit, so no one has to be cut.
    EXPECT_TRUE(guard.admit("a", at(0)));
    EXPECT_TRUE(cut.empty());
}

TEST_F(GuardRules, AdmittedClientsHoldTheirSlotsUntilOpened) {
    // Two threads admit two clients of one address before either is reported opened.
    guard.opened(10, "a", at(0));
    // One open connection and the slot held here make two, so the next client from the same
    // address is refused though only one socket has been reported opened.
    EXPECT_TRUE(guard.admit("a", at(0)));
    EXPECT_FALSE(guard.admit("a", at(0)));
    // Opening uses up the held slot, so "a" still stands at two and remains full.
    guard.opened(11, "a", at(1));
    EXPECT_FALSE(guard.admit("a", at(2)));
    // A slot admitted but never opened is free again after a second.
    guard.headersDone(10);
    guard.headersDone(11);
    EXPECT_TRUE(guard.admit("b", at(0)));
    EXPECT_FALSE(guard.admit("c", at(500)));  // 10, 11 and b's slot: the limit, none to cut
    // The slot held for "b" at 0 lapses at exactly 1000, and "c" takes its place.
    EXPECT_TRUE(guard.admit("c", at(1000)));
    EXPECT_TRUE(cut.empty());
}

TEST_F(GuardRules, MakesRoomForANewClientAtTheLimit) {
    guard.opened(10, "a", at(0));
    guard.opened(11, "b", at(100));
    guard.opened(12, "c", at(200));
    // Socket 10 is the oldest, so without this call it would be the one to go. Among those still
    // waiting for headers, 11 is the oldest.
    guard.headersDone(10);  // busy with a reply: never the one cut
    EXPECT_TRUE(guard.admit("d", at(300)));
    EXPECT_EQ(cut, std::vector<int>{11});
    // The cut one is as good as gone: its slot goes to the new client, and the next new
    // client cuts the next oldest waiting one.
    guard.opened(13, "d", at(300));
    // Not counting the cut 11, the guard holds 10, 12 and 13 and is full again. 12 has waited
    // since 200 and 13 since 300, so 12 is cut.
    EXPECT_TRUE(guard.admit("e", at(300)));
    EXPECT_EQ(cut, (std::vector<int>{11, 12}));
    // The cut sockets are reported closed only now. After that 10, 13 and 14 remain, all of them
    // busy.
    guard.closed(11);
    guard.closed(12);
    guard.opened(14, "e", at(300));
    guard.headersDone(13);
    guard.headersDone(14);
    // Every connection busy: no room to make.
    EXPECT_FALSE(guard.admit("f", at(400)));
    EXPECT_EQ(guard.open(), 3u);
}

TEST(ExporterProcessMetrics, ReadsStatFieldsPastTheCommandName) {
    // The command name in parentheses can itself contain spaces and closing parentheses, so fields
    // can be counted only from the last ')'. What follows starts at field 3, hence an index is the
    // field's number less 3: utime, field 14, is at index 11.
    const std::string stat =
        "42 (odd) name)) S 1 42 42 0 -1 4194560 100 0 0 0 250 50 0 0 20 0 4 0 1234 "
        "104857600 2560 18446744073709551615";
    const std::vector<std::string> fields = statFields(stat);
    // Must stop the test on failure, since the highest index read below is 21.
    ASSERT_GE(fields.size(), 22u);
    EXPECT_EQ(fields[0], "S");      // field 3
    EXPECT_EQ(fields[11], "250");   // utime, field 14
    EXPECT_EQ(fields[12], "50");    // stime, field 15
    EXPECT_EQ(fields[19], "1234");  // starttime, field 22
    EXPECT_EQ(fields[21], "2560");  // rss, field 24
    EXPECT_TRUE(statFields("no command name").empty());
    // With neither path present, series drawn from /proc must be left out altogether and not
    // reported as zero.
    const auto families = processFamilies("/nonexistent", "/nonexistent");
    for (const MetricFamily& family : families) {
        EXPECT_EQ(family.name, "process_max_fds");  // the only one not from /proc
    }
}

}  // namespace
}  // namespace rudovad::exporter
