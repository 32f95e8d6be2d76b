// The two JSON value types of the library and the one way it writes JSON text.
#pragma once

#include <array>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

#include "common/json_types.h"

namespace rudovad {

// Serialises with raw UTF-8 (no \u escapes). Bytes that are not valid UTF-8 are written as
// U+FFFD, so a stray byte from a driver file or a board never costs the caller the document.
// indent -1 is the compact form.
template <typename Json>
std::string dumpJson(const Json& value, int indent) {
    return value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// Writes values onto the end of one string, each exactly as dumpJson writes it compactly,
// without a string of its own: for a document written piece by piece. Objects, arrays and
// strings of printable ASCII are written here, as the serializer would write them; every other
// string or value goes through the serializer (escapes, U+FFFD for bytes that are not UTF-8),
// whose byte-by-byte UTF-8 decoding the plain strings of a document do not need. out must
// outlive the writer.
class CompactJsonWriter {
  public:
    explicit CompactJsonWriter(std::string& out);
    void write(const OrderedJson& value);
    // text as a JSON string (an object's member name, say).
    void writeString(const std::string& text);

  private:
    std::string& out_;
    nlohmann::detail::serializer<OrderedJson> serializer_;
};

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

// slot becomes an array of count objects, each with the members keys in that order (their
// values kept when slot already was such an array, null otherwise). Returns slot.
template <size_t N>
OrderedJson& arrayOfRecords(OrderedJson& slot, size_t count,
                            const std::array<const char*, N>& keys) {
    bool kept = slot.is_array() && slot.size() == count;
    for (size_t i = 0; kept && i < count; ++i) {
        const OrderedJson& record = slot[i];
        kept = record.is_object() && record.size() == N;
        size_t k = 0;
        for (auto member = record.begin(); kept && member != record.end(); ++member, ++k) {
            kept = member.key() == keys[k];
        }
    }
    if (!kept) {
        slot = OrderedJson::array();
        for (size_t i = 0; i < count; ++i) {
            OrderedJson record = OrderedJson::object();
            for (const char* key : keys) {
                record[key] = nullptr;
            }
            slot.push_back(std::move(record));
        }
    }
    return slot;
}

}  // namespace rudovad
