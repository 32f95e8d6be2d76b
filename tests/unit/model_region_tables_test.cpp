// The model and region tables walked row by row: every row consistent with itself and with the
// other rows, so a new row that breaks a rule the code relies on fails here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "common/firmware_contract.h"
#include "common/vendor_tables.h"

namespace rudovad {
namespace {

using firmware::BoardRegion;
using firmware::RegionKind;
using firmware::RegionRow;

// A 4-byte tag field: some text, then only NUL bytes, at least one.
bool isTagField(const std::array<char, 4>& tag) {
    // strnlen stops at the field's size, so a field without a NUL is not read past its end; its
    // length then comes out as 4 and is refused, as is a field that starts with NUL.
    const size_t length = strnlen(tag.data(), tag.size());
    if (length == 0 || length == tag.size()) {
        return false;
    }
    // Nothing may follow the first NUL: the bytes A, B, NUL, C give length 2, and the loop refuses
    // them at index 3.
    for (size_t i = length; i < tag.size(); ++i) {
        if (tag[i] != '\0') {
            return false;
        }
    }
    return true;
}

// Upper case digits are refused too. The empty check is needed because find_first_not_of also
// answers npos for an empty text.
bool isLowerHex(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Uniqueness is checked with sets that live across the rows: insert reports false in second when
// an earlier row already used the value, so the later row of a pair is the one reported.
TEST(ModelTable, EveryRowNamesItsModelOnce) {
    std::set<std::string> deviceIds;
    std::set<std::string> typeCodes;
    // The set starts with the universal tag, so a model that reuses it fails at the insert below
    // just like a model that reuses another model's tag.
    std::set<std::string> tags = {std::string(vendorTable[0].universalImageTag.data())};
    ASSERT_TRUE(isTagField(vendorTable[0].universalImageTag));
    for (uint32_t row = 0; row < kModelCount; ++row) {
        SCOPED_TRACE(row);
        const ModelRow& model = kModels[row];
        EXPECT_TRUE(isLowerHex(model.deviceId)) << model.deviceId;
        EXPECT_EQ(std::strlen(model.deviceId), 4u);
        EXPECT_TRUE(deviceIds.insert(model.deviceId).second) << model.deviceId;
        // The number must be the text read in base 16: an id of 00ff has to give 255.
        EXPECT_EQ(deviceIdNumber(model), std::strtoul(model.deviceId, nullptr, 16));
        EXPECT_NE(std::strlen(model.name), 0u);
        EXPECT_NE(std::strlen(model.chipsetDate), 0u);
        EXPECT_TRUE(typeCodes.insert(model.typeCode).second) << model.typeCode;
        // An image tag suits one model: the universal tag and every model's are distinct.
        EXPECT_TRUE(isTagField(model.imageTag));
        EXPECT_TRUE(tags.insert(model.imageTag.data()).second) << model.imageTag.data();
        EXPECT_GT(model.vpuCount, 0u);
    }
}

// The first loop wants at least one GPU_TYPE value per model, the second counts the models each
// value names. A value that names no model passes; a value shared by two would leave the model
// undecided and fails.
TEST(ModelTable, EachGpuTypeValueStandsForAtMostOneModel) {
    for (uint32_t row = 0; row < kModelCount; ++row) {
        EXPECT_NE(kModels[row].gpuTypeValues, 0u) << "model row " << row << " has no GPU_TYPE";
    }
    // Only the values 0 to 39 are tried, so a table that goes beyond them needs a higher bound
    // here.
    for (uint32_t value = 0; value < 40; ++value) {
        uint32_t models = 0;
        for (const ModelRow& model : kModels) {
            models += gpuTypeNamesModel(value, model) ? 1 : 0;
        }
        EXPECT_LE(models, 1u) << "GPU_TYPE " << value;
    }
}

TEST(ModelTable, RegistersAndWindowsOfEveryModelFitTheirBlocks) {
    for (uint32_t row = 0; row < kModelCount; ++row) {
        SCOPED_TRACE(row);
        const ModelRow& model = kModels[row];
        // A field has to lie within one aligned 32-bit register of the block. Shift 24 with width
        // 8 ends at bit 32 and passes, width 9 there fails; the offset must be a multiple of 4
        // with all four bytes inside the span.
        for (const RegisterField& field : model.controlFields) {
            EXPECT_GE(field.width, 1u);
            EXPECT_LE(field.shift + field.width, 32u);
            EXPECT_EQ(field.offset % 4, 0u);
            EXPECT_LE(field.offset + 4u, firmware::kRegisterBlockSpan);
        }
        // No two windows of the second region overlap.
        for (size_t a = 0; a < model.windowLayout.size(); ++a) {
            const WindowSpan& first = model.windowLayout[a];
            EXPECT_GT(first.size, 0u) << "window " << a;
            // Starting at a + 1 compares each pair once. The windows may stand in either order in
            // the table, and may touch: one at 0 of size 0x1000 and one at 0x1000 pass, since
            // 0x1000 <= 0x1000.
            for (size_t b = a + 1; b < model.windowLayout.size(); ++b) {
                const WindowSpan& second = model.windowLayout[b];
                EXPECT_TRUE(first.offset + first.size <= second.offset ||
                            second.offset + second.size <= first.offset)
                    << "windows " << a << " and " << b;
            }
        }
        // The transfer windows hold a request block and its read data.
        EXPECT_GT(model.windowLayout[firmware::kTransferWindow].size,
                  uint64_t{firmware::kReadDataPos});
    }
}

TEST(ModelTable, AModelIndexOutsideTheTableReadsRowZero) {
    for (uint32_t row = 0; row < kModelCount; ++row) {
        // Comparing addresses demands the table's own row, not merely an equal one.
        EXPECT_EQ(&modelOf(row), &kModels[row]);
    }
    // The first index past the table, the one after it and the largest 32-bit value must all fall
    // back to row 0.
    for (uint32_t outside : {kModelCount, kModelCount + 1, 0xFFFFFFFFu}) {
        EXPECT_EQ(&modelOf(outside), &kModels[0]) << outside;
        EXPECT_EQ(knownModelRow(outside), 0u) << outside;
    }
}

TEST(RegionTable, EveryRowIsTheRegionOfItsNumberAndNamedOnce) {
    std::set<std::string> names;
    for (uint32_t number = 0; number < firmware::kRegionCount; ++number) {
        SCOPED_TRACE(number);
        const RegionRow& row = firmware::kRegions[number];
        // A row's place in the table is its region number, so a row inserted in the wrong place
        // fails here. The assertion ends the test at once, because the checks after it rest on
        // this match.
        ASSERT_EQ(firmware::regionFromNumber(number), row.region);
        EXPECT_EQ(&firmware::regionRow(row.region), &row);
        EXPECT_NE(std::strlen(row.name), 0u);
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
    }
    // The number one past the last row gives no region, and the same number forced into the enum
    // must be neither an information block nor an image.
    EXPECT_FALSE(firmware::regionFromNumber(firmware::kRegionCount));
    const auto outside = static_cast<BoardRegion>(firmware::kRegionCount);
    EXPECT_FALSE(firmware::isInfoBlockRegion(outside));
    EXPECT_FALSE(firmware::isImageRegion(outside));
}

TEST(RegionTable, EveryRegionLiesInsideTheFlash) {
    for (const RegionRow& row : firmware::kRegions) {
        SCOPED_TRACE(row.name);
        EXPECT_GT(row.size, 0u);
        // The sum is made in 64 bits so that it cannot wrap: in 32 bits, offset 0xFFFFF000 plus
        // size 0x2000 would come out as 0x1000 and pass.
        EXPECT_LE(uint64_t{row.flashOffset} + row.size, uint64_t{firmware::kFlashSize});
    }
}

TEST(RegionTable, TheFlashImageHoldsItsPartsWithoutOverlap) {
    const RegionRow& image = firmware::regionRow(BoardRegion::FlashImage);
    EXPECT_EQ(image.kind, RegionKind::FlashImage);
    uint32_t parts = 0;
    uint64_t covered = 0;
    for (const RegionRow& part : firmware::kRegions) {
        if (!firmware::isFlashImagePart(part)) {
            continue;
        }
        SCOPED_TRACE(part.name);
        ++parts;
        // The sizes are added up for the check after the loop, which allows gaps between the parts
        // but not more bytes than the image has.
        covered += part.size;
        EXPECT_GE(part.flashOffset, image.flashOffset);
        EXPECT_LE(uint64_t{part.flashOffset} + part.size, uint64_t{image.flashOffset} + image.size);
        for (const RegionRow& other : firmware::kRegions) {
            // The address comparison keeps a part from being tested against itself. Each pair is
            // met twice, once from either side, and parts that only touch pass.
            if (&other != &part && firmware::isFlashImagePart(other)) {
                EXPECT_TRUE(part.flashOffset + part.size <= other.flashOffset ||
                            other.flashOffset + other.size <= part.flashOffset)
                    << other.name;
            }
        }
    }
    // Without the count, a table in which no row qualified as a part would skip the loop body and
    // pass. Adding or removing a part means changing this number.
    EXPECT_EQ(parts, 4u);
    EXPECT_LE(covered, uint64_t{image.size});
}

TEST(RegionTable, WindowsOfEveryRegionHoldItOnEveryModel) {
    for (const RegionRow& row : firmware::kRegions) {
        SCOPED_TRACE(row.name);
        // The information blocks and only they are mirrored into a window of their own.
        EXPECT_EQ(row.informationWindow.has_value(), row.kind == RegionKind::InfoBlock);
        for (uint32_t model = 0; model < kModelCount; ++model) {
            SCOPED_TRACE(model);
            const auto& windows = kModels[model].windowLayout;
            if (row.informationWindow) {
                // The information window is model specific, so the region's size is held against
                // the layout of each model in turn.
                EXPECT_GE(windows[*row.informationWindow].size, uint64_t{row.size});
            }
            const uint64_t transferSize = windows[row.transferWindow].size;
            // This has to hold for the next check to mean anything: the subtraction there is
            // unsigned, and a read position beyond the window would wrap to a huge room that any
            // region fits.
            EXPECT_LT(row.readDataAt, transferSize);
            // A read of the whole region fits the window's read data room.
            EXPECT_LE(uint64_t{row.size}, transferSize - row.readDataAt);
        }
    }
}

}  // namespace
}  // namespace rudovad
