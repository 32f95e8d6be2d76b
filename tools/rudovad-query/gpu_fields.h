// The fields rudovad-query can show for a GPU: short names for people and scripts, or any key of
// the two documents, with their units and where the library reads them from.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace rudovad::query {

using Document = nlohmann::ordered_json;

// Where the library reads a value: a board value comes out as "0" when /dev/mem cannot be used,
// utilisation as "0" without debugfs, so the source says when such a value is not a reading.
enum class ValueSource { kHost, kBoard, kDebugfs };

struct FieldSpec {
    const char* name;  // the short name
    const char* key;   // the document key it comes from ("" for values the tool works out)
    const char* unit;  // "" for text
    ValueSource source;
    const char* description;
};

// Every short name, in the order --list-fields shows them.
const std::vector<FieldSpec>& knownFields();

// One GPU's part of both documents.
struct GpuRecord {
    size_t index = 0;  // position in the library's order
    Document info;     // its element of the information document
    Document summary;  // its element of the device summary; null when not fetched
};

struct Availability {
    bool board = true;    // /dev/mem usable
    bool debugfs = true;  // debugfs readable
};

struct Field {
    std::string name;  // as the user wrote it
    std::string key;   // the document key, or the short name of a worked-out value
    std::string unit;
    ValueSource source = ValueSource::kHost;
    bool fromSummary = false;  // needs the device summary
};

// A short name or a document key; nothing (and error) for a name that is neither.
std::optional<Field> resolveField(const std::string& name, std::string& error);

// The value of field for gpu as text without unit; nothing when the library could not read it.
std::optional<std::string> fieldValue(const Field& field, const GpuRecord& gpu,
                                      const Availability& availability);

}  // namespace rudovad::query
