// OpenSSL's EVP computes the digest: a published digest is compared with it, so it must come
// from a well-tested implementation, and the tool already runs where libcrypto is installed.
#include "digest.h"

#include <openssl/evp.h>

#include <cctype>
#include <memory>

#include "output.h"

namespace rudovad::flashtool {

namespace {
constexpr size_t kDigestDigits = 64;
}  // namespace

std::string sha256Hex(const std::vector<uint8_t>& bytes) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        return "";  // no digest is shown rather than a wrong one
    }
    return toHex(digest, length);
}

std::optional<std::string> parseSha256(const std::string& text) {
    if (text.size() != kDigestDigits) {
        return std::nullopt;
    }
    std::string digest;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
        digest += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return digest;
}

}  // namespace rudovad::flashtool
