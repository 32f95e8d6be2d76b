#include "common/json.h"

namespace rudovad {

namespace {

// Printable ASCII other than the quote and the backslash: the serializer writes these bytes
// unchanged.
bool isPlainText(const std::string& text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E || byte == '"' || byte == '\\') {
            return false;
        }
    }
    return true;
}

}  // namespace

CompactJsonWriter::CompactJsonWriter(std::string& out)
    : out_(out),
      serializer_(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                  nlohmann::detail::error_handler_t::replace) {}

void CompactJsonWriter::write(const OrderedJson& value) {
    switch (value.type()) {
        case OrderedJson::value_t::object: {
            out_ += '{';
            bool first = true;
            for (auto member = value.begin(); member != value.end(); ++member) {
                if (!first) {
                    out_ += ',';
                }
                first = false;
                writeString(member.key());
                out_ += ':';
                write(member.value());
            }
            out_ += '}';
            return;
        }
        case OrderedJson::value_t::array: {
            out_ += '[';
            bool first = true;
            for (const OrderedJson& element : value) {
                if (!first) {
                    out_ += ',';
                }
                first = false;
                write(element);
            }
            out_ += ']';
            return;
        }
        case OrderedJson::value_t::string:
            writeString(value.get_ref<const std::string&>());
            return;
        default:
            serializer_.dump(value, false, false, 0);
            return;
    }
}

void CompactJsonWriter::writeString(const std::string& text) {
    if (!isPlainText(text)) {
        serializer_.dump(OrderedJson(text), false, false, 0);
        return;
    }
    out_ += '"';
    out_ += text;
    out_ += '"';
}

}  // namespace rudovad
