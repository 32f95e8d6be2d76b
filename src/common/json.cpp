#include "common/json.h"

#include <algorithm>

#include "common/text_out.h"

namespace rudovad {

namespace {

bool isAscii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) > 0x7F) {
            return false;
        }
    }
    return true;
}

// One byte of ASCII text as the serializer writes it inside a string.
template <typename Out>
void appendEscaped(Out& out, char c) {
    constexpr const char* kHexDigits = "0123456789abcdef";
    switch (c) {
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        case '\b':
            out += "\\b";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\f':
            out += "\\f";
            return;
        case '\r':
            out += "\\r";
            return;
        default:
            break;
    }
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20) {
        out += "\\u00";
        out += kHexDigits[byte >> 4];
        out += kHexDigits[byte & 0x0F];
        return;
    }
    out += c;
}

bool needsEscape(char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\';
}

// Printable ASCII but the quote and the backslash: the serializer writes these bytes unchanged.
bool standsAsItIs(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7F || c == '"' || c == '\\') {
            return false;
        }
    }
    return true;
}

// Runs of bytes that stand as they are go in whole.
template <typename Out>
void appendAscii(Out& out, std::string_view text) {
    size_t start = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        if (needsEscape(text[at])) {
            out += text.substr(start, at - start);
            appendEscaped(out, text[at]);
            start = at + 1;
        }
    }
    out += text.substr(start);
}

// The place of count more bytes at the text's end; null where they are not written.
char* extended(std::string& out, size_t count) {
    const size_t at = out.size();
    out.resize(at + count);
    return &out[at];
}

char* extended(TextOut& out, size_t count) {
    return out.extend(count);
}

template <typename Out>
void appendJsonStringTo(Out& out, std::string_view first, std::string_view second) {
    if (standsAsItIs(first) && standsAsItIs(second)) {
        // The common case in one piece: the text between its quotes.
        char* place = extended(out, first.size() + second.size() + 2);
        if (place != nullptr) {
            *place++ = '"';
            place = std::copy(first.begin(), first.end(), place);
            place = std::copy(second.begin(), second.end(), place);
            *place = '"';
        }
        return;
    }
    if (isAscii(first) && isAscii(second)) {
        out += '"';
        appendAscii(out, first);
        appendAscii(out, second);
        out += '"';
        return;
    }
    // Bytes above 0x7F: the serializer's own UTF-8 decoding decides which of them stand.
    std::string joined;
    joined.reserve(first.size() + second.size());
    joined.append(first);
    joined.append(second);
    out += dumpJson(OrderedJson(std::move(joined)), -1);
}

}  // namespace

void appendJsonString(std::string& out, std::string_view first, std::string_view second) {
    appendJsonStringTo(out, first, second);
}

void appendJsonString(TextOut& out, std::string_view first, std::string_view second) {
    appendJsonStringTo(out, first, second);
}

}  // namespace rudovad
