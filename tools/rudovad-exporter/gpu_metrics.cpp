/*
 * Maps the JSON information document to metric families. gpuFamilies walks the array of devices
 * and hands each object to addDevice, which calls one helper per group of metrics; the helpers
 * read string values with text, number or ratio and append samples to the shared Families. A
 * reading that is not a finite number comes back as nullopt and adds no sample. The rights decide
 * which groups are skipped, since a "0" cannot be told from a real reading afterwards. The bdf
 * label is in each sample and tells the GPUs apart.
 */
#include "gpu_metrics.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <regex>
#include <string>
#include <system_error>

namespace rudovad::exporter {

namespace {

using Json = nlohmann::json;

// Factors between the document's units and base units: percentages are divided by theirs, the
// other values are multiplied.
constexpr double kMegahertz = 1e6;
constexpr double kPercent = 100.0;
constexpr double kMebibyte = 1024.0 * 1024.0;
constexpr double kGibibyte = 1024.0 * kMebibyte;

// The document's values are strings; anything else, or a missing key, reads as "".
std::string text(const Json& object, const char* key) {
    if (!object.is_object()) {
        return {};
    }
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

// The whole text as a finite number, read without the locale.
std::optional<double> number(const Json& object, const char* key) {
    const std::string value = text(object, key);
    double parsed = 0;
    // from_chars takes no leading space or plus sign and stops at the first character it cannot
    // use, so the end must be reached: "45" gives 45, "45 C" gives nothing. It also reads "inf"
    // and "nan", which isfinite turns away.
    const auto result = std::from_chars(value.data(), value.data() + value.size(), parsed);
    if (value.empty() || result.ec != std::errc() || result.ptr != value.data() + value.size() ||
        !std::isfinite(parsed)) {
        return std::nullopt;
    }
    return parsed;
}

// A percentage as a ratio; values outside 0 to 100 are no reading.
std::optional<double> ratio(const Json& object, const char* key) {
    const std::optional<double> percent = number(object, key);
    // "37" becomes 0.37; both ends, 0 and 100, are valid.
    if (!percent || *percent < 0 || *percent > kPercent) {
        return std::nullopt;
    }
    return *percent / kPercent;
}

// One member per metric, filled device by device. The samples of all GPUs gather in the same
// family, because the format wants a metric's lines in one group under its HELP and TYPE.
struct Families {
    MetricFamily info{"rudovad_gpu_info",
                      "Identity of the GPU, value 1: name and device ID from the vendor tables, "
                      "serial and part number from the board information block, firmware version "
                      "from the board firmware, driver version from the package manager.",
                      MetricType::Gauge,
                      {}};
    MetricFamily pcieLink{"rudovad_gpu_pcie_link_info",
                          "PCIe link as currently trained, value 1: generation and width (lanes), "
                          "from lspci's link status.",
                          MetricType::Gauge,
                          {}};
    MetricFamily pcieWidth{"rudovad_gpu_pcie_link_width_lanes",
                           "PCIe link width as currently trained, in lanes (the width label of "
                           "rudovad_gpu_pcie_link_info as a number, for comparisons).",
                           MetricType::Gauge,
                           {}};
    MetricFamily pcieGeneration{"rudovad_gpu_pcie_link_generation",
                                "PCIe generation of the link as currently trained (the "
                                "generation label of rudovad_gpu_pcie_link_info as a number).",
                                MetricType::Gauge,
                                {}};
    MetricFamily temperature{"rudovad_gpu_temperature_celsius",
                             "GPU temperature in degrees Celsius, from the board firmware's "
                             "telemetry registers.",
                             MetricType::Gauge,
                             {}};
    MetricFamily power{"rudovad_gpu_power_watts",
                       "Board power draw in watts, from the board firmware's telemetry registers.",
                       MetricType::Gauge,
                       {}};
    MetricFamily voltage{"rudovad_gpu_voltage_volts",
                         "GPU core voltage (VDDC) in volts, from the board firmware's telemetry "
                         "registers.",
                         MetricType::Gauge,
                         {}};
    MetricFamily clock{"rudovad_gpu_clock_hertz",
                       "Current clock in hertz: clock=\"core\" the GPU core, clock=\"memory\" the "
                       "video memory; from the board firmware's telemetry registers.",
                       MetricType::Gauge,
                       {}};
    MetricFamily fan{"rudovad_gpu_fan_speed_ratio",
                     "Fan speed as a ratio of full speed (0 to 1), from the board firmware's "
                     "telemetry registers.",
                     MetricType::Gauge,
                     {}};
    MetricFamily memoryTotal{"rudovad_gpu_memory_total_bytes",
                             "Video memory size in bytes, from the board information block.",
                             MetricType::Gauge,
                             {}};
    MetricFamily memoryUsed{"rudovad_gpu_memory_used_bytes",
                            "Video memory in use in bytes, from the GPU driver's "
                            "gpu_dynamic_info file.",
                            MetricType::Gauge,
                            {}};
    MetricFamily utilization{"rudovad_gpu_utilization_ratio",
                             "GPU core utilisation as a ratio (0 to 1) per core (render node), "
                             "from the GPU driver's debugfs status.",
                             MetricType::Gauge,
                             {}};
    MetricFamily vpuUtilization{"rudovad_gpu_vpu_utilization_ratio",
                                "Video unit load as a ratio (0 to 1) per video unit, from the GPU "
                                "driver's debugfs vpu_status files.",
                                MetricType::Gauge,
                                {}};

    // Moves the families out, so it can be called only on an object that is given up, hence the &&
    // qualifier. The order here is the order of the output, and a new member is published only
    // once it is in this list.
    std::vector<MetricFamily> all() && {
        return {std::move(info),           std::move(pcieLink),    std::move(pcieWidth),
                std::move(pcieGeneration), std::move(temperature), std::move(power),
                std::move(voltage),        std::move(clock),       std::move(fan),
                std::move(memoryTotal),    std::move(memoryUsed),  std::move(utilization),
                std::move(vpuUtilization)};
    }
};

// Without a value the family stays as it is, and renderExposition drops a family that ends up
// without samples.
void addScaled(MetricFamily& family, const Labels& labels, std::optional<double> value,
               double scale) {
    if (value) {
        family.samples.push_back({labels, *value * scale});
    }
}

void addInfo(Families& families, const std::string& bdf, const Json& staticSection,
             const AccessRights& rights) {
    // Without the board the library still composes a firmware version, from registers read as 0.
    const std::string firmware = rights.board ? text(staticSection, "GPU_FIRMWARE_VERSION") : "";
    // A device with a bdf gets this sample even when other texts are missing; those labels are
    // then empty, which Prometheus treats as absent.
    families.info.samples.push_back(
        {{{"bdf", bdf},
          {"name", text(staticSection, "GPU_NAME")},
          {"device_id", text(staticSection, "GPU_DEVICE_ID")},
          {"serial", text(staticSection, "GPU_SN")},
          {"part_number", text(staticSection, "GPU_PN")},
          {"firmware_version", firmware},
          {"driver_version", text(staticSection, "GPU_DRIVER_VERSION")}},
         1});
}

void addPcieLink(Families& families, const std::string& bdf, const Json& staticSection) {
    // Up to three digits each, so that the numbers convert without overflow.
    static const std::regex kLink("PCIe Gen([0-9]{1,3}) x([0-9]{1,3})");
    // regex_match wants the whole text: "PCIe Gen4 x16" gives generation "4" and width "16", and a
    // text of another form adds nothing to the three families.
    const std::string link = text(staticSection, "GPU_BUS_INTERFACE_TYPE");
    std::smatch match;
    if (std::regex_match(link, match, kLink)) {
        families.pcieLink.samples.push_back(
            {{{"bdf", bdf}, {"generation", match[1].str()}, {"width", match[2].str()}}, 1});
        families.pcieGeneration.samples.push_back({{{"bdf", bdf}}, std::stod(match[1].str())});
        families.pcieWidth.samples.push_back({{{"bdf", bdf}}, std::stod(match[2].str())});
    }
}

void addBoardReadings(Families& families, const std::string& bdf, const Json& dynamic) {
    const Labels labels{{"bdf", bdf}};
    addScaled(families.temperature, labels, number(dynamic, "GPU_TEMPERATURE"), 1);
    addScaled(families.power, labels, number(dynamic, "GPU_CURRENT_POWER"), 1);
    addScaled(families.voltage, labels, number(dynamic, "GPU_VDDC"), 1);
    // "1500" becomes 1500000000 hertz. Core and memory share one family and differ in the clock
    // label.
    addScaled(families.clock, {{"bdf", bdf}, {"clock", "core"}},
              number(dynamic, "GPU_CURRENT_FREQUENCY"), kMegahertz);
    addScaled(families.clock, {{"bdf", bdf}, {"clock", "memory"}},
              number(dynamic, "GPU_CURRENT_MEM_FREQUENCY"), kMegahertz);
    // The fan speed goes through ratio, so a value above 100 leaves the sample out instead of
    // giving a ratio above 1.
    addScaled(families.fan, labels, ratio(dynamic, "GPU_FAN_SPEED"), 1);
}

void addMemory(Families& families, const std::string& bdf, const Json& staticSection,
               const Json& dynamic) {
    const Labels labels{{"bdf", bdf}};
    // The two sizes come in different units: a total of "16" becomes 17179869184 bytes, and a use
    // of "2048" becomes 2147483648.
    addScaled(families.memoryTotal, labels, number(staticSection, "GPU_VIDEO_STORAGE"), kGibibyte);
    addScaled(families.memoryUsed, labels, number(dynamic, "GPU_USAGE_VIDEO_STORAGE_SIZE"),
              kMebibyte);
}

// Per-core and per-unit lists: an entry without its name or a reading is left out.
void addUnits(MetricFamily& family, const std::string& bdf, const Json& list, const char* label,
              const char* nameKey, const char* usageKey) {
    if (!list.is_array()) {
        return;
    }
    // For an entry that is not an object text returns "", so the name check skips it.
    for (const Json& entry : list) {
        const std::string name = text(entry, nameKey);
        if (!name.empty()) {
            addScaled(family, {{"bdf", bdf}, {label, name}}, ratio(entry, usageKey), 1);
        }
    }
}

void addDevice(Families& families, const Json& device, const AccessRights& rights) {
    const std::string bdf = text(device, "bdf");
    // Without a bdf the samples of two GPUs could carry the same labels, so the device is left out
    // whole.
    if (bdf.empty()) {
        return;
    }
    // The references below may bind to this object, so it has to live as long as they do.
    const Json empty = Json::object();
    // operator[] on a const object requires the key to exist, hence contains first. With the empty
    // object the helpers find no keys and read "".
    const Json& staticSection = device.contains("static") ? device["static"] : empty;
    const Json& dynamic = device.contains("dynamic") ? device["dynamic"] : empty;
    addInfo(families, bdf, staticSection, rights);
    addPcieLink(families, bdf, staticSection);
    // A register read as 0 would pass number() as a temperature or a power. Memory and core load
    // are added below whether or not the board is open.
    if (rights.board) {
        addBoardReadings(families, bdf, dynamic);
    }
    addMemory(families, bdf, staticSection, dynamic);
    // A missing list comes as null, which addUnits ignores because it is no array.
    addUnits(families.utilization, bdf, device.value("cores", Json()), "core", "RENDER_ID",
             "GPU_USAGE");
    // Without debugfs every video unit is listed with load "0".
    if (rights.debugfs) {
        addUnits(families.vpuUtilization, bdf, device.value("vpus", Json()), "vpu", "VPU_ID",
                 "VPU_USAGE");
    }
}

}  // namespace

std::vector<MetricFamily> gpuFamilies(const Json& info, const AccessRights& rights) {
    Families families;
    if (info.is_array()) {
        for (const Json& device : info) {
            // An element of another type is skipped, so that it does not cost the other GPUs their
            // samples.
            if (device.is_object()) {
                addDevice(families, device, rights);
            }
        }
    }
    // The full set of families is returned even when none has samples.
    return std::move(families).all();
}

}  // namespace rudovad::exporter
