// System item slots that no item of the documents shows, and the percentage text.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "host/memory_usage.h"
#include "host/system_items.h"

namespace rudovad {
namespace {

DeviceInfo deviceOfModel(uint32_t modelRow) {
    DeviceInfo device;
    device.bdf = "0000:03:00.0";
    device.modelIndex = modelRow;
    return device;
}

TEST(HostTableItems, SlotsWithoutAnItemKey) {
    // Slot 8 carries the model's modelText1, slot 11 never has a value.
    const char* modelText1[] = {"15", "15", "", "30"};
    for (uint32_t row = 0; row < 4; ++row) {
        DeviceInfo device = deviceOfModel(row);
        EXPECT_EQ(getSystemItem(device, 8), modelText1[row]) << row;
        EXPECT_EQ(getSystemItem(device, 11), "") << row;
    }
    char scratch[kSystemScratchSize] = {};
    char output[16] = {};
    DeviceInfo device = deviceOfModel(0);
    EXPECT_FALSE(systemItemSlots[11].provider(scratch, output, sizeof output, device));
    // An empty table field is still a value, not the slot's default.
    DeviceInfo row2 = deviceOfModel(2);
    EXPECT_TRUE(systemItemSlots[8].provider(scratch, output, sizeof output, row2));
    EXPECT_STREQ(output, "");
}

TEST(HostTableItems, SlotOutsideTheTableIsEmpty) {
    DeviceInfo device = deviceOfModel(0);
    EXPECT_EQ(getSystemItem(device, kSystemItemSlotCount), "");
    EXPECT_EQ(getSystemItem(device, 0xFFFFFFFFu), "");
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
        EXPECT_EQ(usagePercentText(c.used, c.units, c.sizeGb), c.expected) << c.used;
    }
}

// A share of no memory has no value: never "inf" or "nan".
TEST(HostTableItems, UsagePercentOfAZeroSizedBoardHasNoValue) {
    EXPECT_EQ(usagePercentText(100, 0, 8), "");
    EXPECT_EQ(usagePercentText(100, 2, 0), "");
    EXPECT_EQ(usagePercentText(0, 0, 0), "");
}

}  // namespace
}  // namespace rudovad
