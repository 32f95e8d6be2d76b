// Turns a document as the library returns it into the text rudovad-query prints.
#pragma once

#include <optional>
#include <string>

namespace rudovad::query {

// raw: the text unchanged. Otherwise the JSON indented by 4 with member order kept and
// non-ASCII characters unescaped; nothing when the text is not valid JSON (error says why).
std::optional<std::string> formatDocument(const std::string& text, bool raw, std::string& error);

}  // namespace rudovad::query
