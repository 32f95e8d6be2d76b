// Unit tests of rudovad-exporter's parts that the simulated machine cannot reach: label values
// the library's tables never hold, documents with odd values, number formatting, and the
// textfile writer's failure path.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "exposition.h"
#include "gpu_metrics.h"
#include "listen_address.h"
#include "textfile.h"

namespace rudovad::exporter {
namespace {

using Json = nlohmann::json;

// Label values get backslash, double quote and newline escaped, while help text gets only
// backslash and newline, so the quotes round x in the help case must come out untouched. A raw
// newline in either would split the line and break the text format for whoever reads it.
TEST(ExporterExposition, EscapesLabelValuesAndHelp) {
    EXPECT_EQ(escapeLabelValue("a\\b\"c\nd"), "a\\\\b\\\"c\\nd");
    EXPECT_EQ(escapeHelp("say \"x\"\\\n"), "say \"x\"\\\\\\n");
    // The labels are given as serial, then bdf, and must be printed in that order: the renderer
    // keeps the caller's order and does not sort by name. The serial holds a quote, a backslash
    // and a newline, which shows that rendering runs label values through the escaping.
    const std::string text = renderExposition(
        {{"m_info", "h", MetricType::Gauge, {{{{"serial", "Q\"1\\\n"}, {"bdf", "b"}}, 1}}}});
    EXPECT_EQ(
        text,
        "# HELP m_info h\n# TYPE m_info gauge\nm_info{serial=\"Q\\\"1\\\\\\n\",bdf=\"b\"} 1\n");
}

// A family without samples disappears together with its HELP and TYPE lines, so callers may pass
// families they could not fill. The second family has one sample with an empty label list, which
// prints the bare name without braces.
TEST(ExporterExposition, LeavesOutFamiliesWithoutSamples) {
    EXPECT_EQ(renderExposition({{"empty", "h", MetricType::Gauge, {}},
                                {"c_total", "h", MetricType::Counter, {{{}, 3}}}}),
              "# HELP c_total h\n# TYPE c_total counter\nc_total 3\n");
}

TEST(ExporterExposition, FormatsValues) {
    // Values print as the shortest text that reads back as the same double: 0.85 stays short,
    // while 0.1 + 0.2 needs all 17 digits. Whole numbers such as 1.8e9 appear as plain digits, and
    // 1e300 falls back to an exponent. Infinities and NaN use the spellings of the Prometheus text
    // format.
    const std::pair<double, const char*> cases[] = {
        {0, "0"},
        {52, "52"},
        {-10, "-10"},
        {0.85, "0.85"},
        {1.8e9, "1800000000"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e300, "1e+300"},
        {INFINITY, "+Inf"},
        {-INFINITY, "-Inf"},
        {NAN, "NaN"},
    };
    for (const auto& [value, text] : cases) {
        // Comparing the texts rather than the numbers lets the NaN row work, since NaN equals
        // nothing, itself included.
        EXPECT_EQ(formatValue(value), text) << value;
    }
}

// One GPU whose items are given; everything else missing.
Json gpu(Json dynamic, Json staticSection = Json::object(), Json cores = Json::array(),
         Json vpus = Json::array()) {
    // nlohmann::json reads a braced list of name and value pairs as an object, so this is an array
    // with one GPU object. Json::array is spelled out because a document holds a list of GPUs even
    // when there is just one.
    return Json::array({{{"bdf", "0000:03:00.0"},
                         {"static", staticSection},
                         {"dynamic", dynamic},
                         {"cores", cores},
                         {"vpus", vpus}}});
}

// The value of the family's only sample; NaN when it has none.
double only(const std::vector<MetricFamily>& families, const std::string& name) {
    for (const MetricFamily& family : families) {
        if (family.name == name) {
            // Several samples give NaN just as none do, so a test that gets a number back has also
            // shown that exactly one sample survived.
            return family.samples.size() == 1 ? family.samples[0].value : NAN;
        }
    }
    return NAN;
}

TEST(ExporterGpuMetrics, LeavesOutValuesThatAreNoReading) {
    struct Case {
        Json value;
        bool kept;
    };
    // Readings arrive as strings, and the whole string must be a finite number. The JSON number 52
    // is therefore refused while the string "52" is kept, and so are a unit behind the digits, a
    // space before them, and "nan" or "inf", which strtod would take. A negative temperature is a
    // valid reading.
    const Case cases[] = {
        {"52", true}, {"-10", true},  {"", false},    {"52C", false},   {" 52", false},
        {52, false},  {"nan", false}, {"inf", false}, {nullptr, false},
    };
    for (const Case& c : cases) {
        const auto families = gpuFamilies(gpu({{"GPU_TEMPERATURE", c.value}}), AccessRights{});
        EXPECT_EQ(!std::isnan(only(families, "rudovad_gpu_temperature_celsius")), c.kept)
            << c.value.dump();
    }
}

// Percentages become ratios by dividing by 100, and both ends of the range are checked before
// that: 101, -1 and the fan's -128 give no sample.
TEST(ExporterGpuMetrics, RatiosOutsideAHundredPercentAreNoReading) {
    // Three of the four cores must drop out, two for their usage and one for its empty RENDER_ID,
    // although 5 percent would be a valid reading. Only renderD130 is left, and its 100 becomes
    // 1.0; one survivor too many would turn the result of only() into NaN.
    const Json cores = Json::array({{{"RENDER_ID", "renderD128"}, {"GPU_USAGE", "101"}},
                                    {{"RENDER_ID", "renderD129"}, {"GPU_USAGE", "-1"}},
                                    {{"RENDER_ID", ""}, {"GPU_USAGE", "5"}},
                                    {{"RENDER_ID", "renderD130"}, {"GPU_USAGE", "100"}}});
    const auto families =
        gpuFamilies(gpu({{"GPU_FAN_SPEED", "-128"}}, Json::object(), cores), AccessRights{});
    EXPECT_TRUE(std::isnan(only(families, "rudovad_gpu_fan_speed_ratio")));
    EXPECT_EQ(only(families, "rudovad_gpu_utilization_ratio"), 1.0);
}

// A zero read without the needed rights can't be told from a real zero, so temperature and VPU
// usage are left out when both flags are false. The same document read with default rights must
// give them as 0.0.
TEST(ExporterGpuMetrics, WithoutRightsTheirReadingsAreLeftOut) {
    const Json vpus = Json::array({{{"VPU_ID", "vpu0"}, {"VPU_USAGE", "0"}}});
    const Json info =
        gpu({{"GPU_TEMPERATURE", "0"}, {"GPU_USAGE_VIDEO_STORAGE_SIZE", "3"}},
            {{"GPU_FIRMWARE_VERSION", "0.0.0-firmware_hw--_cm-"}}, Json::array(), vpus);
    const auto families = gpuFamilies(info, AccessRights{false, false});
    EXPECT_TRUE(std::isnan(only(families, "rudovad_gpu_temperature_celsius")));
    EXPECT_TRUE(std::isnan(only(families, "rudovad_gpu_vpu_utilization_ratio")));
    // Memory use doesn't depend on the rights. The document counts it in MiB, so 3 becomes 3145728
    // bytes.
    EXPECT_EQ(only(families, "rudovad_gpu_memory_used_bytes"), 3.0 * 1024 * 1024);
    const auto withRights = gpuFamilies(info, AccessRights{});
    EXPECT_EQ(only(withRights, "rudovad_gpu_temperature_celsius"), 0.0);
    EXPECT_EQ(only(withRights, "rudovad_gpu_vpu_utilization_ratio"), 0.0);
}

TEST(ExporterGpuMetrics, OddDocumentsGiveNoSeries) {
    // The texts cover an object where the list belongs, list entries that are no objects, a GPU
    // with no bdf, and sections of the wrong JSON type. None may throw, as an exception would fail
    // the test too.
    for (const char* text : {"{}", "[1, \"x\", null]", "[{\"static\": {}}]",
                             "[{\"bdf\": \"b\", \"static\": 3, \"dynamic\": [], \"cores\": {}}]"}) {
        size_t gpuSamples = 0;
        for (const MetricFamily& family : gpuFamilies(Json::parse(text), AccessRights{})) {
            // Info samples are not counted, so the test leaves open whether an odd entry still
            // gets one; every other family must stay empty.
            gpuSamples += family.name == "rudovad_gpu_info" ? 0 : family.samples.size();
        }
        EXPECT_EQ(gpuSamples, 0u) << text;
    }
}

TEST(ExporterGpuMetrics, PcieLinkOnlyFromTheLibrarysSpelling) {
    // The first entry names its pair type because the element type of a braced list can't be
    // deduced from nested braces alone; the later entries convert to it. A missing generation
    // digit or a single trailing space is enough to refuse the text, so the match covers the whole
    // string.
    for (const auto& [text, kept] : {std::pair<const char*, bool>{"PCIe Gen4 x16", true},
                                     {"PCIe Gen x16", false},
                                     {"PCIe Gen4 x16 ", false},
                                     {"", false}}) {
        const auto families =
            gpuFamilies(gpu(Json::object(), {{"GPU_BUS_INTERFACE_TYPE", text}}), AccessRights{});
        EXPECT_EQ(!std::isnan(only(families, "rudovad_gpu_pcie_link_info")), kept) << text;
    }
}

TEST(ExporterListenAddress, ParsesAddressesPortsAndNames) {
    struct Case {
        const char* text;
        std::vector<std::string> bound;  // empty: refused
    };
    // IPv6 addresses need brackets, or the port could not be told from the last group, and
    // brackets take no host name. Ports run from 0 to 65535 and consist of digits only. A missing
    // host means all interfaces, which gives one address for each IP family. The .invalid domain
    // is reserved, so that lookup has to fail.
    const Case cases[] = {
        {"127.0.0.1:9854", {"127.0.0.1:9854"}},
        {"[::1]:0", {"[::1]:0"}},
        {"0.0.0.0:65535", {"0.0.0.0:65535"}},
        {"localhost:9854", {"127.0.0.1:9854"}},
        {":9854", {"0.0.0.0:9854", "[::]:9854"}},
        {"127.0.0.1:", {}},
        {"127.0.0.1", {}},
        {"::1:9854", {}},
        {"[localhost]:9854", {}},
        {"1.2.3.4:99999", {}},
        {"1.2.3.4:-1", {}},
        {"1.2.3.4:1x", {}},
        {"no-such-host.invalid:9854", {}},
    };
    for (const Case& test : cases) {
        std::string error;
        const auto addresses = parseListenAddress(test.text, error);
        EXPECT_EQ(addresses.has_value(), !test.bound.empty()) << test.text;
        // Result and error text must agree: an accepted address leaves the error empty, and a
        // refused one sets it.
        EXPECT_EQ(error.empty(), !test.bound.empty()) << test.text << ": " << error;
        if (!addresses) {
            continue;
        }
        std::vector<std::string> bound;
        for (const ListenAddress& address : *addresses) {
            bound.push_back(
                formatListenAddress(reinterpret_cast<const sockaddr*>(&address.address)));
        }
        std::sort(bound.begin(), bound.end());
        // A name may have an IPv6 address besides; the IPv4 one must be among them.
        if (std::string(test.text).rfind("localhost", 0) == 0) {
            EXPECT_NE(std::find(bound.begin(), bound.end(), test.bound[0]), bound.end());
        } else {
            EXPECT_EQ(bound, test.bound) << test.text;
        }
    }
}

TEST(ExporterTextfile, FailedWriteLeavesTheOldFileAndNoTemporary) {
    // The process id in the name keeps test runs that go on at the same time out of each other's
    // folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("rudovad-textfile-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "gpu.prom").string();
    std::string error;
    ASSERT_TRUE(replaceFile(path, "old 1\n", error)) << error;
    // A folder in the file's place is refused, and nothing is left beside it.
    const std::string blocked = (folder / "blocked.prom").string();
    // A folder in the way stops the write even for root, whom file permissions would not hold
    // back.
    std::filesystem::create_directories(folder / "blocked.prom" / "inside");
    EXPECT_FALSE(replaceFile(blocked, "new 1\n", error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    // A temporary file left behind would fail twice, by its name and by the count. The count of
    // two also shows that neither existing entry was removed.
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        entries += 1;
        EXPECT_TRUE(entry.path().filename() == "gpu.prom" ||
                    entry.path().filename() == "blocked.prom")
            << entry.path();
    }
    EXPECT_EQ(entries, 2u);
    std::ifstream old(path);
    // Reading through istreambuf_iterator keeps white space, so the final newline is compared as
    // well.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "old 1\n");
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace rudovad::exporter
