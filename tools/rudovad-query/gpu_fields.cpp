#include "gpu_fields.h"

#include <cstdio>
#include <cstdlib>

#include "model_names.h"

namespace rudovad::query {

namespace {

constexpr const char* kIndex = "index";
constexpr const char* kModelName = "name";
constexpr const char* kMemoryTotal = "memory.total";
constexpr const char* kUtilisation = "utilization";
constexpr double kMibPerGib = 1024;

// Keys of the summary's own members (the rest of the summary repeats the information document).
const char* const kSummaryKeys[] = {"gpu_type", "firmware_version", "firmware_publish_date",
                                    "gpu_utils"};

bool isSummaryKey(const std::string& key) {
    for (const char* summaryKey : kSummaryKeys) {
        if (key == summaryKey) {
            return true;
        }
    }
    return false;
}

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

// A document key in the GPU's element of the information document (its sections) or summary.
std::optional<std::string> documentValue(const std::string& key, const GpuRecord& gpu) {
    for (const char* section : {"static", "dynamic"}) {
        if (gpu.info.is_object() && gpu.info.contains(section)) {
            if (auto value = textMember(gpu.info.at(section), key)) {
                return value;
            }
        }
    }
    if (auto value = textMember(gpu.info, key)) {
        return value;
    }
    return textMember(gpu.summary, key);
}

std::optional<double> number(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    return *end == '\0' ? std::optional<double>(value) : std::nullopt;
}

std::string formatNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

// The mean load of the GPU's cores; nothing when it has no core listed.
std::optional<std::string> meanCoreLoad(const GpuRecord& gpu) {
    if (!gpu.info.is_object() || !gpu.info.contains("cores") || !gpu.info.at("cores").is_array()) {
        return std::nullopt;
    }
    double sum = 0;
    size_t count = 0;
    for (const Document& core : gpu.info.at("cores")) {
        const auto load = textMember(core, "GPU_USAGE");
        const auto value = load ? number(*load) : std::nullopt;
        if (!value) {
            return std::nullopt;
        }
        sum += *value;
        ++count;
    }
    return count == 0 ? std::nullopt : std::optional<std::string>(formatNumber(sum / count));
}

std::optional<std::string> workedOutValue(const std::string& name, const GpuRecord& gpu) {
    if (name == kIndex) {
        return std::to_string(gpu.index);
    }
    if (name == kModelName) {
        const std::string type = textMember(gpu.summary, "gpu_type").value_or("");
        const std::string model = modelNameOfType(type);
        return model.empty() ? std::nullopt : std::optional<std::string>(model);
    }
    if (name == kMemoryTotal) {
        const auto gib = number(documentValue("GPU_VIDEO_STORAGE", gpu).value_or(""));
        return gib && *gib > 0 ? std::optional<std::string>(formatNumber(*gib * kMibPerGib))
                               : std::nullopt;
    }
    return meanCoreLoad(gpu);
}

const FieldSpec* specNamed(const std::string& name) {
    for (const FieldSpec& field : knownFields()) {
        if (name == field.name) {
            return &field;
        }
    }
    return nullptr;
}

const FieldSpec* specOfKey(const std::string& key) {
    for (const FieldSpec& field : knownFields()) {
        if (key == field.key) {
            return &field;
        }
    }
    return nullptr;
}

bool looksLikeDocumentKey(const std::string& key) {
    return key == "bdf" || key.rfind("GPU_", 0) == 0 || isSummaryKey(key);
}

}  // namespace

const std::vector<FieldSpec>& knownFields() {
    static const std::vector<FieldSpec> fields = {
        {"index", "", "", ValueSource::kHost, "position in the library's order, for --id"},
        {"bdf", "bdf", "", ValueSource::kHost, "PCI address"},
        {"name", "", "", ValueSource::kHost, "model name (from the summary's gpu_type)"},
        {"gpu_type", "gpu_type", "", ValueSource::kHost, "the library's vendor and model code"},
        {"temperature", "GPU_TEMPERATURE", "C", ValueSource::kBoard, "GPU temperature"},
        {"power", "GPU_CURRENT_POWER", "W", ValueSource::kBoard, "board power"},
        {"clock.core", "GPU_CURRENT_FREQUENCY", "MHz", ValueSource::kBoard, "core clock"},
        {"clock.memory", "GPU_CURRENT_MEM_FREQUENCY", "MHz", ValueSource::kBoard, "memory clock"},
        {"clock.max", "GPU_MAX_FREQUENCY", "MHz", ValueSource::kHost, "highest core clock"},
        {"voltage", "GPU_VDDC", "V", ValueSource::kBoard, "core voltage"},
        {"fan", "GPU_FAN_SPEED", "%", ValueSource::kBoard, "fan speed"},
        {"memory.used", "GPU_USAGE_VIDEO_STORAGE_SIZE", "MiB", ValueSource::kHost,
         "video memory in use"},
        {"memory.total", "", "MiB", ValueSource::kBoard,
         "video memory size (GPU_VIDEO_STORAGE, in GiB, times 1024)"},
        {"memory.used_percent", "GPU_USAGE_VIDEO_STORAGE_PERCENT", "%", ValueSource::kHost,
         "video memory in use, of the size"},
        {"memory.type", "GPU_VIDEO_STORAGE_TYPE", "", ValueSource::kBoard, "video memory type"},
        {"utilization", "", "%", ValueSource::kDebugfs, "mean load of the GPU's cores"},
        {"pcie", "GPU_BUS_INTERFACE_TYPE", "", ValueSource::kHost, "PCIe link"},
        {"driver_version", "GPU_DRIVER_VERSION", "", ValueSource::kHost, "GPU driver version"},
        {"firmware_version", "firmware_version", "", ValueSource::kBoard, "board firmware version"},
        {"serial", "GPU_SN", "", ValueSource::kBoard, "board serial number"},
        {"part_number", "GPU_PN", "", ValueSource::kBoard, "board part number"},
    };
    return fields;
}

std::optional<Field> resolveField(const std::string& name, std::string& error) {
    const FieldSpec* field = specNamed(name);
    if (field == nullptr && looksLikeDocumentKey(name)) {
        field = specOfKey(name);
        if (field == nullptr) {
            // A document key without a short name: shown as the library gives it.
            return Field{name, name, "", ValueSource::kHost, isSummaryKey(name)};
        }
        return Field{name, field->key, field->unit, field->source, isSummaryKey(field->key)};
    }
    if (field == nullptr) {
        error = "unknown field " + name + " (see --list-fields)";
        return std::nullopt;
    }
    const std::string key = *field->key != '\0' ? field->key : field->name;
    return Field{name, key, field->unit, field->source, isSummaryKey(key) || key == kModelName};
}

std::optional<std::string> fieldValue(const Field& field, const GpuRecord& gpu,
                                      const Availability& availability) {
    if ((field.source == ValueSource::kBoard && !availability.board) ||
        (field.source == ValueSource::kDebugfs && !availability.debugfs)) {
        return std::nullopt;  // the library's "0" here is not a reading
    }
    const bool workedOut = field.key == kIndex || field.key == kModelName ||
                           field.key == kMemoryTotal || field.key == kUtilisation;
    std::optional<std::string> value =
        workedOut ? workedOutValue(field.key, gpu) : documentValue(field.key, gpu);
    if (!value || value->empty()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace rudovad::query
