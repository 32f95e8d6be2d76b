// The item catalogue against the documents the real library writes: every key of a section
// is one catalogue row of that section, and every row is one key of its section.
#include "api/item_catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "probe_run.h"
#include "sim/machine.h"

namespace rudovad::test {
namespace {

using Json = nlohmann::ordered_json;

// The members each document element has besides its items.
const std::vector<std::string> kInfoFrame = {"bdf", "vpus", "static", "dynamic", "cores"};
const std::vector<std::string> kSummaryFrame = {"bdf", "gpu_utils"};

std::vector<std::string> catalogueKeys(Section section) {
    std::vector<std::string> keys;
    for (const CatalogueItem& item : itemCatalogue()) {
        if (item.section == section) {
            keys.push_back(item.key);
        }
    }
    return keys;
}

std::vector<std::string> memberKeys(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) {
        keys.push_back(key);
    }
    return keys;
}

std::vector<std::string> sorted(std::vector<std::string> keys) {
    std::sort(keys.begin(), keys.end());
    return keys;
}

TEST(ItemCatalogue, EveryRowHasAReaderAndAKeyOnceInItsSection) {
    std::map<std::pair<Section, std::string>, int> rows;
    for (const CatalogueItem& item : itemCatalogue()) {
        ASSERT_NE(item.key, nullptr);
        // One reader of one shape; a board reader only where the board is read.
        EXPECT_NE(item.read.host == nullptr, item.read.board == nullptr) << item.key;
        if (item.source == ItemSource::HostSystem) {
            EXPECT_NE(item.read.host, nullptr) << item.key;
        }
        ++rows[{item.section, item.key}];
    }
    for (const auto& [row, count] : rows) {
        EXPECT_EQ(count, 1) << row.second;
    }
    EXPECT_EQ(catalogueKeys(Section::Static).size(), 31u);
    EXPECT_EQ(catalogueKeys(Section::Dynamic).size(), 8u);
    EXPECT_EQ(catalogueKeys(Section::Summary).size(), 3u);
}

TEST(ItemCatalogue, EveryDocumentKeyIsOneRowOfItsSection) {
    sim::Machine machine(sim::defaultMachineDesc());
    const ProbeRun run = runProbe(machine, {"info:1048576", "device:1048576"});
    ASSERT_EQ(run.steps.size(), 2u) << run.err;
    ASSERT_EQ(run.steps[0].at("result"), 0);
    ASSERT_EQ(run.steps[1].at("result"), 0);
    const Json info = documentOf(run.steps[0]);
    const Json summary = documentOf(run.steps[1]);
    ASSERT_EQ(info.size(), 2u);
    ASSERT_EQ(summary.size(), 2u);

    for (const Json& gpu : info) {
        EXPECT_EQ(memberKeys(gpu), kInfoFrame);
        // Sections are read back key-sorted, so their order is the keys' order.
        EXPECT_EQ(memberKeys(gpu.at("static")), sorted(catalogueKeys(Section::Static)));
        EXPECT_EQ(memberKeys(gpu.at("dynamic")), sorted(catalogueKeys(Section::Dynamic)));
    }
    // The summary keeps the catalogue's order after its frame.
    std::vector<std::string> summaryKeys = kSummaryFrame;
    for (const std::string& key : catalogueKeys(Section::Summary)) {
        summaryKeys.push_back(key);
    }
    for (const Json& gpu : summary) {
        EXPECT_EQ(memberKeys(gpu), summaryKeys);
    }
}

}  // namespace
}  // namespace rudovad::test
