/*
 * Builds CSV text: csvRow passes its fields through csvField, which adds quotes where a reader
 * could otherwise split or trim the value.
 */
#include "csv_output.h"

namespace rudovad::query {

std::string csvField(const std::string& text) {
    const bool quoted = text.find_first_of(",\"\r\n") != std::string::npos ||
                        (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    if (!quoted) {
        return text;
    }
    std::string out = "\"";
    for (char c : text) {
        // A quote inside is doubled, so a"b becomes "a""b".
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return out + "\"";
}

std::string csvRow(const std::vector<std::string>& fields) {
    std::string row;
    for (size_t i = 0; i < fields.size(); ++i) {
        row += (i == 0 ? "" : ",") + csvField(fields[i]);
    }
    return row + "\n";
}

}  // namespace rudovad::query
