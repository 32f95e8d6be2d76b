// The two JSON value types of the library and the one way it writes JSON text.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/json_types.h"

namespace rudovad {

class TextOut;

// Serialises with raw UTF-8 (no \u escapes). Bytes that are not valid UTF-8 are written as
// U+FFFD, so a stray byte from a driver file or a board never costs the caller the document.
// indent -1 is the compact form.
template <typename Json>
std::string dumpJson(const Json& value, int indent) {
    return value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// Appends first and second, joined, as one JSON string, exactly as dumpJson writes that string:
// the quote, the backslash and the control bytes escaped as the serializer escapes them, other
// ASCII unchanged, and text with bytes above 0x7F handed to the serializer itself, whose UTF-8
// decoding decides which bytes stand (U+FFFD for stray ones). For a document written piece by
// piece: ASCII text, the common case, allocates nothing.
void appendJsonString(std::string& out, std::string_view first, std::string_view second = {});
void appendJsonString(TextOut& out, std::string_view first, std::string_view second = {});

// Refreshing a kept document in place: where a value keeps its shape from call to call, its
// strings keep their storage and nothing is allocated again.

// slot becomes a string holding text.
inline void setJsonText(OrderedJson& slot, const std::string& text) {
    if (slot.is_string()) {
        slot.get_ref<std::string&>() = text;
    } else {
        slot = text;
    }
}

}  // namespace rudovad
