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
enum class ValueSource { Host, Board, Debugfs };

// How a value is found in the documents.
enum class FieldKind {
    Document,     // a key of the GPU's element, its static or dynamic section, or its summary
    Index,        // the GPU's position in the library's order
    Model,        // the model name of the summary's gpu_type code
    MemoryTotal,  // GPU_VIDEO_STORAGE (GiB) in MiB
    ListMean,     // the mean of a key over the elements of a list (cores, vpus)
    ListElement,  // a key of one element of a list, by its position
};

struct FieldRow {
    const char* name;  // the short name; "N" stands for an element's position (core.N.util)
    FieldKind kind;
    const char* list;  // "cores" or "vpus" for the list kinds, else ""
    const char* key;   // the document key it comes from ("" for values the tool works out)
    const char* unit;  // "" for text
    ValueSource source;
    const char* description;
};

// Every short name, in the order --list-fields shows them.
const std::vector<FieldRow>& knownFields();

// Where a field's value stands in the documents, as --list-fields shows it: "GPU_TEMPERATURE",
// "cores[].GPU_USAGE" (every element), "cores[N].GPU_USAGE" (one), or "" when worked out.
std::string documentPlaceOf(const FieldRow& field);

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
    FieldKind kind = FieldKind::Document;
    std::string list;    // for the list kinds
    size_t element = 0;  // for kListElement
    std::string key;     // the document key
    std::string unit;
    ValueSource source = ValueSource::Host;
    bool fromSummary = false;  // needs the device summary
    bool numeric = false;      // a number of the unit (or a count), for typed output
};

// A short name, a per-element name (core.0.util) or a document key; nothing (and error) for a
// name that is none of these.
std::optional<Field> resolveField(const std::string& name, std::string& error);

// The value of field for gpu as text without unit; nothing when the library could not read it
// or left it empty.
std::optional<std::string> fieldValue(const Field& field, const GpuRecord& gpu,
                                      const Availability& availability);

}  // namespace rudovad::query
