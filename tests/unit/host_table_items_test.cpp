// Items from the vendor and model tables, and the percentage text.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "common/item_reader.h"
#include "host/memory_usage.h"
#include "host/system_items.h"

namespace rudovad {
namespace {

PciFunction deviceOfModel(uint32_t modelRow) {
    PciFunction device;
    device.bdf = "0000:03:00.0";
    device.modelIndex = modelRow;
    return device;
}

// The percentage text, "" where it has no value (the writer then says so).
std::string usagePercent(int32_t used, uint8_t units, uint8_t sizeGb) {
    char text[64] = "not written";
    const bool written = formatUsagePercent(text, sizeof text, used, units, sizeGb);
    EXPECT_EQ(written, text[0] != '\0') << text;
    return text;
}

// An empty model field is still a value: the reader succeeds and no default replaces it.
TEST(HostTableItems, ModelFieldsAreValuesEvenWhenEmpty) {
    struct Case {
        HostItemReader read;
        const char* what;
        std::array<const char*, 4> perModelRow;
    };
    const Case cases[] = {
        {readProcessNode, "process node", {"14", "14", "", "12"}},
        {readMaxFrequency, "max frequency", {"0", "0", "", "1250"}},
        {readPixelFillRate, "pixel fill rate", {"48", "24", "160", "160"}},
        {readDeviceId, "device ID", {"a300", "a310", "a200", "a210"}},
        {readGpuTypeCode, "type code", {"00", "01", "02", "03"}},
    };
    for (const Case& c : cases) {
        for (uint32_t row = 0; row < 4; ++row) {
            const PciFunction device = deviceOfModel(row);
            char out[16] = {'x'};
            EXPECT_TRUE(c.read(out, sizeof out, device)) << c.what << " " << row;
            EXPECT_STREQ(out, c.perModelRow[row]) << c.what << " " << row;
        }
    }
}

// A text longer than the reader's room is cut, never written past it.
TEST(HostTableItems, ReaderStaysInsideItsBuffer) {
    const PciFunction device = deviceOfModel(0);
    char out[8] = {0, 0, 0, 0, 'G', 'G', 'G', 'G'};
    EXPECT_TRUE(readOpenGlVersion(out, 4, device));
    EXPECT_EQ(std::string(out, 8), std::string("Ope\0GGGG", 8));
}

TEST(HostTableItems, UsagePercentHasTwoDecimals) {
    struct Case {
        int32_t used;
        uint8_t units;
        uint8_t sizeGb;
        const char* expected;
    };
    const Case cases[] = {
        {4096, 2, 8, "25.00"}, {0, 2, 8, "0.00"},        {1, 1, 16, "0.01"},
        {1536, 1, 4, "37.50"}, {16384, 1, 16, "100.00"}, {5000, 4, 1, "122.07"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(usagePercent(c.used, c.units, c.sizeGb), c.expected) << c.used;
    }
}

// A share of no memory has no value: never "inf" or "nan".
TEST(HostTableItems, UsagePercentOfAZeroSizedBoardHasNoValue) {
    EXPECT_EQ(usagePercent(100, 0, 8), "");
    EXPECT_EQ(usagePercent(100, 2, 0), "");
    EXPECT_EQ(usagePercent(0, 0, 0), "");
}

}  // namespace
}  // namespace rudovad
