// Basic authentication against bcrypt hashes. Every check costs one bcrypt computation,
// whether the user exists, the header is missing or malformed, or the password is right, so
// that the time of an answer tells nothing about which user names exist.
#pragma once

#include <map>
#include <string>

namespace rudovad::exporter {

class BasicAuth {
  public:
    // users: name -> bcrypt hash (checked by isBcryptHash). No users: every request passes.
    explicit BasicAuth(std::map<std::string, std::string> users);

    bool required() const { return !users_.empty(); }

    // True when authorization (the Authorization header's value; nullptr when there is none)
    // names a user with the right password.
    bool allows(const char* authorization) const;

  private:
    std::map<std::string, std::string> users_;
    std::string dummyHash_;  // checked for unknown users, at the cost of the known ones
};

// The bytes of standard base64 text (with padding); nothing for anything else.
bool decodeBase64(const std::string& text, std::string& bytes);

// Equal strings, in a time that depends on their lengths only.
bool constantTimeEqual(const std::string& a, const std::string& b);

}  // namespace rudovad::exporter
