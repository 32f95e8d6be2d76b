/*
 * Maps the field names a user asks for to values in the library's JSON documents. resolveField
 * turns a name into a Field once, using the table in knownFields for short names and their
 * document keys; fieldValue then reads that Field from a GpuRecord. Lookups report a missing or
 * unusable value as nullopt, and fieldValue ends with the same answer for an empty text.
 * Availability is consulted before the documents, because the library fills in defaults where it
 * lacks access.
 */
#include "gpu_fields.h"

#include <cstdio>
#include <cstdlib>

#include "model_names.h"

namespace rudovad::query {

namespace {

constexpr double kMibPerGib = 1024;
// Both dots belong to the mark; positionIn relies on that when it cuts the pattern at mark + 1 and
// mark + 2.
constexpr const char* kElementMark = ".N.";
// Six digits end at 999999, which keeps std::stoul in positionIn from overflowing.
constexpr size_t kLongestPosition = 6;  // digits of an element's position

// Keys of the summary's own members (the rest of the summary repeats the information document).
const char* const kSummaryKeys[] = {"gpu_type", "firmware_version", "firmware_publish_date",
                                    "gpu_utils"};
// The lists of a GPU's element whose members are keyed values.
const char* const kLists[] = {"cores", "vpus"};
// Keys of the lists' elements, besides those of the short names.
const char* const kListKeys[] = {"RENDER_ID", "VPU_ID"};

bool isSummaryKey(const std::string& key) {
    for (const char* summaryKey : kSummaryKeys) {
        if (key == summaryKey) {
            return true;
        }
    }
    return false;
}

// A member that is a number, null or a list counts as missing, so callers get text or nothing and
// need no type check of their own.
std::optional<std::string> textMember(const Document& object, const std::string& key) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

// The pointer leads into gpu.info and is valid as long as that record lives unchanged. A missing
// list and a member that is no array both give nullptr.
const Document* listOf(const GpuRecord& gpu, const std::string& list) {
    if (!gpu.info.is_object()) {
        return nullptr;
    }
    auto found = gpu.info.find(list);
    return found != gpu.info.end() && found->is_array() ? &*found : nullptr;
}

// A key of the lists' elements: the values of every element that has it, joined by commas.
std::optional<std::string> listValues(const std::string& key, const GpuRecord& gpu) {
    std::optional<std::string> joined;
    // Cores come before video units. Values "a" and "b" give "a,b"; elements without the key leave
    // no gap, so a position in the result need not be the element's position.
    for (const char* list : kLists) {
        const Document* elements = listOf(gpu, list);
        for (size_t i = 0; elements != nullptr && i < elements->size(); ++i) {
            if (auto value = textMember(elements->at(i), key)) {
                joined = joined ? *joined + "," + *value : *value;
            }
        }
    }
    return joined;
}

// A document key in the GPU's element of the information document (its sections), its summary,
// or its lists.
std::optional<std::string> documentValue(const std::string& key, const GpuRecord& gpu) {
    // The first hit wins: static, dynamic, the element itself, the summary, then the lists. An
    // empty text is a hit too and ends the search.
    for (const char* section : {"static", "dynamic"}) {
        // at() throws on a missing section, so its presence is tested first.
        if (gpu.info.is_object() && gpu.info.contains(section)) {
            if (auto value = textMember(gpu.info.at(section), key)) {
                return value;
            }
        }
    }
    if (auto value = textMember(gpu.info, key)) {
        return value;
    }
    if (auto value = textMember(gpu.summary, key)) {
        return value;
    }
    return listValues(key, gpu);
}

std::optional<double> number(const std::string& text) {
    // strtod reads nothing from an empty text and leaves end on the terminator, which would pass
    // the test below as 0.
    if (text.empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The whole text must be a number: "45" gives 45, while "45 W" is refused.
    return *end == '\0' ? std::optional<double>(value) : std::nullopt;
}

// Rounds to a whole number, so 50.33 becomes "50" and 50.67 becomes "51".
std::string formatNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

// The mean of key over the list's elements; nothing when the list is empty or an element's
// value is not a number.
std::optional<std::string> listMean(const Field& field, const GpuRecord& gpu) {
    const Document* elements = listOf(gpu, field.list);
    // The test for an empty list also protects the division below.
    if (elements == nullptr || elements->empty()) {
        return std::nullopt;
    }
    double sum = 0;
    for (const Document& element : *elements) {
        const auto text = textMember(element, field.key);
        const auto value = text ? number(*text) : std::nullopt;
        // One unreadable element drops the mean, since an average of the rest would pass for the
        // whole GPU. Readable values of 40, 50 and 61 sum to 151 and give "50".
        if (!value) {
            return std::nullopt;
        }
        sum += *value;
    }
    return formatNumber(sum / static_cast<double>(elements->size()));
}

std::optional<std::string> listElement(const Field& field, const GpuRecord& gpu) {
    const Document* elements = listOf(gpu, field.list);
    // resolveField cannot know how many elements a GPU has, so the position is checked here. On a
    // GPU with 4 cores, core.4.util is a known name without a value.
    if (elements == nullptr || field.element >= elements->size()) {
        return std::nullopt;
    }
    return textMember(elements->at(field.element), field.key);
}

// A missing gpu_type is looked up as an empty text, and an empty name from the lookup becomes
// nothing.
std::optional<std::string> modelName(const GpuRecord& gpu) {
    const std::string model = modelNameOfType(textMember(gpu.summary, "gpu_type").value_or(""));
    return model.empty() ? std::nullopt : std::optional<std::string>(model);
}

// "16" gives "16384". A missing size turns into an empty text, which number refuses, and a size of
// zero is treated as unknown.
std::optional<std::string> memoryTotal(const GpuRecord& gpu) {
    const auto gib = number(documentValue("GPU_VIDEO_STORAGE", gpu).value_or(""));
    return gib && *gib > 0 ? std::optional<std::string>(formatNumber(*gib * kMibPerGib))
                           : std::nullopt;
}

// The position in "core.12.util" for the pattern "core.N.util"; nothing when name does not
// follow it.
std::optional<size_t> positionIn(const std::string& name, const std::string& pattern) {
    const size_t mark = pattern.find(kElementMark);
    if (mark == std::string::npos) {
        return std::nullopt;
    }
    // For "core.N.util" the mark is at 4, so the prefix is "core." and the suffix ".util"; the N
    // itself falls between them.
    const std::string prefix = pattern.substr(0, mark + 1);
    const std::string suffix = pattern.substr(mark + 2);
    // The name must be longer than both ends together. That leaves at least one digit and keeps
    // prefix and suffix from overlapping: "core..util" has 10 characters, 5 + 5, and is refused.
    if (name.size() <= prefix.size() + suffix.size() ||
        name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return std::nullopt;
    }
    const std::string digits =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // With up to six characters, all of them digits, std::stoul cannot throw. Signs and blanks,
    // which it would accept, are refused here; leading zeros pass, so "007" gives 7.
    if (digits.size() > kLongestPosition ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return static_cast<size_t>(std::stoul(digits));
}

// The name comes separately from the row because they can differ: the row may hold the pattern
// "core.N.util" while the user asked for "core.12.util", or the name may be a document key.
Field fieldOf(const std::string& name, const FieldRow& row, size_t element) {
    Field field;
    field.name = name;
    field.kind = row.kind;
    field.list = row.list;
    field.element = element;
    field.key = row.key;
    field.unit = row.unit;
    field.source = row.source;
    // A Model row has an empty key, yet its value is worked out from the summary's gpu_type, so
    // the kind has to be tested as well.
    field.fromSummary = isSummaryKey(field.key) || row.kind == FieldKind::Model;
    // A unit marks a value as numeric; the index is a number without a unit. Codes such as the
    // serial number therefore stay text.
    field.numeric = *row.unit != '\0' || row.kind == FieldKind::Index;
    return field;
}

std::optional<Field> shortNamed(const std::string& name) {
    for (const FieldRow& row : knownFields()) {
        if (name == row.name) {
            return fieldOf(name, row, 0);
        }
        // Patterns are tried for element rows alone, and the position found in the name becomes
        // the Field's element.
        if (row.kind == FieldKind::ListElement) {
            if (const auto position = positionIn(name, row.name)) {
                return fieldOf(name, row, *position);
            }
        }
    }
    return std::nullopt;
}

// A short name's field for its document key (GPU_TEMPERATURE is temperature, GPU_USAGE the mean
// core load), so the key gets the short name's unit and source.
std::optional<Field> ofDocumentKey(const std::string& key) {
    for (const FieldRow& row : knownFields()) {
        // Element rows are left out because they share keys with the means: GPU_USAGE has to
        // become the mean over the cores, not the load of one. RENDER_ID has element rows alone,
        // so it finds nothing here and resolveField passes it on as a plain key.
        const bool whole = row.kind == FieldKind::Document || row.kind == FieldKind::ListMean;
        if (whole && key == row.key) {
            return fieldOf(key, row, 0);
        }
    }
    return std::nullopt;
}

// The prefixes admit keys that the table does not know. A misspelt GPU_ key therefore resolves
// without an error and later has no value.
bool looksLikeDocumentKey(const std::string& key) {
    for (const char* listKey : kListKeys) {
        if (key == listKey) {
            return true;
        }
    }
    return key == "bdf" || key.rfind("GPU_", 0) == 0 || key.rfind("VPU_", 0) == 0 ||
           isSummaryKey(key);
}

}  // namespace

// The table is built on the first call and lives until the program ends, so references to its rows
// stay valid. Columns are name, kind, list, key, unit, source and description. Giving a row a unit
// also makes fieldOf mark it numeric, and its source decides when fieldValue withholds it. A row
// whose kind needs a list must name one that the documents hold as an array.
const std::vector<FieldRow>& knownFields() {
    using K = FieldKind;
    using S = ValueSource;
    static const std::vector<FieldRow> fields = {
        {"index", K::Index, "", "", "", S::Host, "position in the library's order, for --id"},
        {"bdf", K::Document, "", "bdf", "", S::Host, "PCI address"},
        {"name", K::Model, "", "", "", S::Host, "model name (from the summary's gpu_type)"},
        {"gpu_type", K::Document, "", "gpu_type", "", S::Host,
         "the library's vendor and model code"},
        {"temperature", K::Document, "", "GPU_TEMPERATURE", "C", S::Board, "GPU temperature"},
        {"power", K::Document, "", "GPU_CURRENT_POWER", "W", S::Board, "board power"},
        {"clock.core", K::Document, "", "GPU_CURRENT_FREQUENCY", "MHz", S::Board, "core clock"},
        {"clock.memory", K::Document, "", "GPU_CURRENT_MEM_FREQUENCY", "MHz", S::Board,
         "memory clock"},
        {"clock.max", K::Document, "", "GPU_MAX_FREQUENCY", "MHz", S::Host,
         "highest core clock, as the library gives it"},
        {"voltage", K::Document, "", "GPU_VDDC", "V", S::Board, "core voltage"},
        {"fan", K::Document, "", "GPU_FAN_SPEED", "%", S::Board, "fan speed"},
        {"memory.used", K::Document, "", "GPU_USAGE_VIDEO_STORAGE_SIZE", "MiB", S::Host,
         "video memory in use"},
        {"memory.total", K::MemoryTotal, "", "", "MiB", S::Board,
         "video memory size (GPU_VIDEO_STORAGE, in GiB, times 1024)"},
        {"memory.used_percent", K::Document, "", "GPU_USAGE_VIDEO_STORAGE_PERCENT", "%", S::Host,
         "video memory in use, of the size"},
        {"memory.type", K::Document, "", "GPU_VIDEO_STORAGE_TYPE", "", S::Board,
         "video memory type"},
        {"utilization", K::ListMean, "cores", "GPU_USAGE", "%", S::Debugfs,
         "mean load of the GPU's cores"},
        {"core.N.util", K::ListElement, "cores", "GPU_USAGE", "%", S::Debugfs,
         "load of core N (from 0)"},
        {"core.N.render", K::ListElement, "cores", "RENDER_ID", "", S::Host,
         "render node of core N"},
        {"vpu.utilization", K::ListMean, "vpus", "VPU_USAGE", "%", S::Debugfs,
         "mean load of the GPU's video units"},
        {"vpu.N.util", K::ListElement, "vpus", "VPU_USAGE", "%", S::Debugfs,
         "load of video unit N (from 0)"},
        {"vpu.N.id", K::ListElement, "vpus", "VPU_ID", "", S::Host, "name of video unit N"},
        {"pcie", K::Document, "", "GPU_BUS_INTERFACE_TYPE", "", S::Host, "PCIe link"},
        {"driver_version", K::Document, "", "GPU_DRIVER_VERSION", "", S::Host,
         "GPU driver version"},
        {"firmware_version", K::Document, "", "firmware_version", "", S::Board,
         "board firmware version"},
        {"serial", K::Document, "", "GPU_SN", "", S::Board, "board serial number"},
        {"part_number", K::Document, "", "GPU_PN", "", S::Board, "board part number"},
    };
    return fields;
}

// utilization gives "cores[].GPU_USAGE" and core.N.util gives "cores[N].GPU_USAGE". The index, the
// model name and the memory total are worked out rather than copied, so they have no place to
// name.
std::string documentPlaceOf(const FieldRow& field) {
    switch (field.kind) {
        case FieldKind::Document:
            return field.key;
        case FieldKind::ListMean:
            return std::string(field.list) + "[]." + field.key;
        case FieldKind::ListElement:
            return std::string(field.list) + "[N]." + field.key;
        case FieldKind::Index:
        case FieldKind::Model:
        case FieldKind::MemoryTotal:
            break;
    }
    return "";
}

std::optional<Field> resolveField(const std::string& name, std::string& error) {
    // Short names go first, so a name that is also a document key, such as bdf or gpu_type, takes
    // its table row.
    if (auto field = shortNamed(name)) {
        return field;
    }
    if (looksLikeDocumentKey(name)) {
        // GPU_TEMPERATURE keeps that name but gets the unit and the source of temperature, so it
        // is withheld under the same conditions.
        if (auto field = ofDocumentKey(name)) {
            return field;
        }
        // A document key without a short name: shown as the library gives it.
        Field field;
        // Members not set here keep the defaults of Field, as the table has no unit or source for
        // this key.
        field.name = name;
        field.key = name;
        field.fromSummary = isSummaryKey(name);
        return field;
    }
    error = "unknown field " + name + " (see --list-fields)";
    return std::nullopt;
}

std::optional<std::string> fieldValue(const Field& field, const GpuRecord& gpu,
                                      const Availability& availability) {
    // With availability.board false, power gives nothing even though the document holds a text for
    // it. Host fields pass whatever the availability.
    if ((field.source == ValueSource::Board && !availability.board) ||
        (field.source == ValueSource::Debugfs && !availability.debugfs)) {
        return std::nullopt;  // the library's "0" here is not a reading
    }
    std::optional<std::string> value;
    switch (field.kind) {
        case FieldKind::Document:
            value = documentValue(field.key, gpu);
            break;
        case FieldKind::Index:
            value = std::to_string(gpu.index);
            break;
        case FieldKind::Model:
            value = modelName(gpu);
            break;
        case FieldKind::MemoryTotal:
            value = memoryTotal(gpu);
            break;
        case FieldKind::ListMean:
            value = listMean(field, gpu);
            break;
        case FieldKind::ListElement:
            value = listElement(field, gpu);
            break;
    }
    // An empty text is treated like a missing one, so the caller has a single case to test.
    if (!value || value->empty()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace rudovad::query
