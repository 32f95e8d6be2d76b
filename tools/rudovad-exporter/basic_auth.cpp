/*
 * Checks an Authorization header against a map of user names and bcrypt hashes. allows() splits
 * the decoded header into a user and a password, picks that user's hash or the dummy one, hashes
 * the password under that hash's own settings and compares the two texts. A request that cannot
 * match still goes through the same hashing, so no early return may come between the parsing and
 * the verdict. The fields are set in the constructor, and allows() only reads them.
 */
#include "basic_auth.h"

#include <crypt.h>

#include <memory>
#include <utility>

namespace rudovad::exporter {

namespace {

constexpr const char* kScheme = "Basic ";
// A fixed salt: the dummy hash only needs to cost what a real one costs.
constexpr const char* kDummySalt = "abcdefghijklmnopqrstuu";
constexpr const char* kDummyCost = "10";

// The hash of password under the settings (salt and cost) of hash; "" when crypt refuses.
std::string bcrypt(const std::string& password, const std::string& hash) {
    // crypt_data is large, so it goes on the heap; make_unique also zeroes it, which crypt_r
    // expects before its first use.
    auto data = std::make_unique<crypt_data>();
    const char* result = crypt_r(password.c_str(), hash.c_str(), data.get());
    // Some crypt libraries answer a bad setting with a text that starts with '*' instead of
    // nullptr.
    if (result == nullptr || result[0] == '*') {
        return {};
    }
    return result;
}

// The cost of the first user's hash ("$2y$12$..." -> "12"), so that an unknown user costs
// what a known one does.
std::string dummyHashFor(const std::map<std::string, std::string>& users) {
    const std::string cost = users.empty() ? kDummyCost : users.begin()->second.substr(4, 2);
    return bcrypt("", "$2b$" + cost + "$" + kDummySalt);
}

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    return c == '+' ? 62 : c == '/' ? 63 : -1;
}

}  // namespace

bool decodeBase64(const std::string& text, std::string& bytes) {
    bytes.clear();
    if (text.size() % 4 != 0) {
        return false;
    }
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Only the last group may be padded: "TQ==" has padding 2, makes the group 0x4D0000 and
        // gives the single byte "M". An '=' in any other place gets -1 from base64Value and fails
        // the decoding.
        const size_t padding = !last ? 0 : text[i + 3] != '=' ? 0 : text[i + 2] != '=' ? 1 : 2;
        unsigned int group = 0;
        for (size_t j = 0; j < 4; ++j) {
            const int value = j >= 4 - padding ? 0 : base64Value(text[i + j]);
            if (value < 0) {
                return false;
            }
            group = (group << 6) | static_cast<unsigned int>(value);
        }
        bytes += static_cast<char>((group >> 16) & 0xFF);
        if (padding < 2) {
            bytes += static_cast<char>((group >> 8) & 0xFF);
        }
        if (padding < 1) {
            bytes += static_cast<char>(group & 0xFF);
        }
    }
    return true;
}

bool constantTimeEqual(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

// users_ is declared before dummyHash_ and so is filled first; dummyHashFor reads the member, as
// the parameter has been moved from.
BasicAuth::BasicAuth(std::map<std::string, std::string> users)
    : users_(std::move(users)), dummyHash_(dummyHashFor(users_)) {}

bool BasicAuth::allows(const char* authorization) const {
    if (users_.empty()) {
        return true;
    }
    std::string user;
    std::string password;
    bool wellFormed = false;
    const std::string header = authorization != nullptr ? authorization : "";
    std::string decoded;
    if (header.rfind(kScheme, 0) == 0 && decodeBase64(header.substr(6), decoded)) {
        // Split at the first colon, so that a password may hold colons: "a:b:c" is user "a" with
        // password "b:c".
        const size_t colon = decoded.find(':');
        if (colon != std::string::npos) {
            user = decoded.substr(0, colon);
            password = decoded.substr(colon + 1);
            // crypt(3) reads up to a NUL: "right\0anything" must not pass as "right".
            wellFormed = password.find('\0') == std::string::npos;
        }
    }
    const auto found = wellFormed ? users_.find(user) : users_.end();
    const bool known = found != users_.end();
    const std::string& hash = known ? found->second : dummyHash_;
    const std::string computed = bcrypt(password, hash);
    // An empty result means that crypt refused, and is no match.
    const bool matches = !computed.empty() && constantTimeEqual(computed, hash);
    return known && matches;
}

}  // namespace rudovad::exporter
