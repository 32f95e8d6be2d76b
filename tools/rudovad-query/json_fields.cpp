#include "json_fields.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace rudovad::query {

namespace {

// A key name cannot hold "%" comfortably in every tool that reads it (jq paths, column names).
std::string unitWord(const std::string& unit) {
    return unit == "%" ? "percent" : unit;
}

bool isWholeNumber(const std::string& text) {
    const size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
    return text.size() > start && text.find_first_not_of("0123456789", start) == std::string::npos;
}

// The text as a JSON number when all of it is one; a text that is not stays text, as the
// library gave it.
Document typedValue(const std::string& text) {
    errno = 0;
    char* end = nullptr;
    if (isWholeNumber(text)) {
        const long long whole = std::strtoll(text.c_str(), &end, 10);
        if (errno == 0 && *end == '\0') {
            return whole;
        }
    }
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (!text.empty() && errno == 0 && *end == '\0' && std::isfinite(value) &&
        text.find_first_not_of("0123456789.-") == std::string::npos) {
        return value;
    }
    return text;
}

}  // namespace

std::string jsonKeyOf(const Field& field) {
    return field.unit.empty() ? field.name : field.name + "_" + unitWord(field.unit);
}

Document typedRecords(const std::vector<GpuRecord>& gpus, const std::vector<Field>& fields,
                      const Availability& availability) {
    Document records = Document::array();
    for (const GpuRecord& gpu : gpus) {
        Document record = Document::object();
        for (const Field& field : fields) {
            const std::optional<std::string> value = fieldValue(field, gpu, availability);
            if (!value) {
                record[jsonKeyOf(field)] = nullptr;
            } else {
                record[jsonKeyOf(field)] = field.numeric ? typedValue(*value) : Document(*value);
            }
        }
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace rudovad::query
