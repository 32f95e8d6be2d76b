// The two JSON value types of the library and the one way it writes JSON text.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace rudovad {

// Objects keep their members in first-insertion order: everything the library builds and keeps.
using OrderedJson = nlohmann::ordered_json;
// Objects hold their members in ascending byte order of their keys: only for reading back.
using SortedJson = nlohmann::json;

// Serialises with raw UTF-8 (no \u escapes). Bytes that are not valid UTF-8 are written as
// U+FFFD, so a stray byte from a driver file or a board never costs the caller the document.
// indent -1 is the compact form.
template <typename Json>
std::string dumpJson(const Json& value, int indent) {
    return value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace rudovad
