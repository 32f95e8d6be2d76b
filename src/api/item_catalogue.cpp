#include "api/item_catalogue.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "board/board_items.h"
#include "board/hardware_items.h"
#include "common/bounded.h"
#include "common/failed_reads.h"
#include "common/json.h"
#include "common/text_out.h"
#include "host/driver_version.h"
#include "host/memory_usage.h"
#include "host/pcie_link.h"
#include "host/release_time.h"
#include "host/system_items.h"

namespace rudovad {

namespace {

constexpr Section kStatic = Section::Static;
constexpr Section kDynamic = Section::Dynamic;
constexpr Section kSummary = Section::Summary;
constexpr ItemSource kTelemetry = ItemSource::BoardTelemetry;
constexpr ItemSource kBoardInfo = ItemSource::BoardInformation;
constexpr ItemSource kHost = ItemSource::HostSystem;

// Adding an item is one row here.
constexpr CatalogueItem kCatalogue[] = {
    {kStatic, "GPU_DEVICE_ID", kHost, readDeviceId},
    {kStatic, "GPU_NAME", kHost, readModelName},
    {kStatic, "GPU_VENDOR_ID", kHost, readVendorId},
    {kStatic, "GPU_DRIVER_VERSION", kHost, readDriverVersion},
    {kStatic, "GPU_VIDEO_STORAGE_TYPE", kBoardInfo, readMemoryType},
    {kStatic, "GPU_VIDEO_STORAGE_CHIP", kBoardInfo, readMemoryChip},
    {kStatic, "GPU_CHIPSET_PUBLISH_DATE", kHost, readChipsetDate},
    {kStatic, "GPU_DRIVER_PUBLISH_DATE", kHost, readDriverReleaseTime},
    {kStatic, "GPU_FIRMWARE_PUBLISH_DATE", kHost, readFirmwareReleaseTime},
    {kStatic, "GPU_MANUFACTURER_NAME", kHost, readManufacturer},
    {kStatic, "GPU_SCREEN_INTERFACE_TYPE", kBoardInfo, readDisplayOutputs},
    {kStatic, "GPU_SUPPORT_OPENGL_VERSION", kHost, readOpenGlVersion},
    {kStatic, "GPU_SUPPORT_VULKAN_VERSION", kHost, readVulkanVersion},
    {kStatic, "GPU_SUPPORT_OPENCL_VERSION", kHost, readOpenClVersion},
    {kStatic, "GPU_BUS_INTERFACE_TYPE", kHost, readPcieLink},
    {kStatic, "GPU_GENERATION_PROCESS", kHost, readProcessNode},
    {kStatic, "GPU_VIDEO_STORAGE", kBoardInfo, readMemorySize},
    {kStatic, "GPU_MEMORY_BANDWIDTH", kTelemetry, readMemoryBandwidth},
    {kStatic, "GPU_PIXEL_FILLRATE", kHost, readPixelFillRate},
    {kStatic, "GPU_TEXTURE_FILLRATE", kHost, readTextureFillRate},
    {kStatic, "GPU_MAX_FREQUENCY", kHost, readMaxFrequency},
    {kStatic, "GPU_DDR_NUM", kTelemetry, readDdrCount},
    {kStatic, "GPU_DDR_SINGEL_SIZE", kTelemetry, readDdrSingleSize},
    {kStatic, "GPU_BUS_WIDTH", kTelemetry, readBusWidth},
    {kStatic, "GPU_MEMORY_SPEED", kTelemetry, readMemorySpeed},
    {kStatic, "GPU_FIRMWARE_VERSION", kTelemetry, readFirmwareVersion},
    {kStatic, "GPU_ODM_VERSION", kBoardInfo, readOdmVersion},
    {kStatic, "GPU_SUBSYSTEM_ID", kBoardInfo, readSubsystemId},
    {kStatic, "GPU_SUBSYSTEM_VENDOR", kBoardInfo, readSubsystemVendorId},
    {kStatic, "GPU_PN", kBoardInfo, readProductNumber},
    {kStatic, "GPU_SN", kBoardInfo, readSerialNumber},

    {kDynamic, "GPU_CURRENT_MEM_FREQUENCY", kTelemetry, readCurrentMemoryClock},
    {kDynamic, "GPU_CURRENT_FREQUENCY", kTelemetry, readCurrentCoreClock},
    {kDynamic, "GPU_TEMPERATURE", kTelemetry, readTemperature},
    {kDynamic, "GPU_VDDC", kTelemetry, readCoreVoltage},
    {kDynamic, "GPU_CURRENT_POWER", kTelemetry, readCurrentPower},
    // The driver's use over the board's size: "" when the board is unreachable.
    {kDynamic, "GPU_USAGE_VIDEO_STORAGE_PERCENT", kBoardInfo, readVideoMemoryUsePercent},
    // The driver's file, read as a board information item: "" when the board is unreachable.
    {kDynamic, "GPU_USAGE_VIDEO_STORAGE_SIZE", kBoardInfo, readVramUsage},
    {kDynamic, "GPU_FAN_SPEED", kTelemetry, readFanSpeed},

    // The summary's members after "bdf" and "gpu_utils", in this order.
    {kSummary, "gpu_type", kHost, readGpuTypeCode},
    {kSummary, "firmware_version", kTelemetry, readFirmwareVersion},
    {kSummary, "firmware_publish_date", kHost, readFirmwareReleaseTime},
};

// Board items are read into 1 KiB, host items into 16 KiB (room for a package listing).
constexpr uint32_t kBoardTextSize = 1024;
constexpr uint32_t kHostTextSize = 16384;

// The length of text up to its first zero byte when every byte before it lies in 0x20 to 0x7E;
// nothing when one does not: a board's bytes that are not text must not reach the documents.
std::optional<size_t> printableTextLength(const char* text, uint32_t size) {
    size_t length = 0;
    for (; length < size && text[length] != '\0'; ++length) {
        const auto byte = static_cast<unsigned char>(text[length]);
        if (byte < 0x20 || byte > 0x7E) {
            return std::nullopt;
        }
    }
    return length;
}

// The reader of either shape on the device; false for a board reader without a board.
bool readWith(ItemReader read, char* out, uint32_t outSize, RegisteredDevice& device) {
    if (read.host != nullptr) {
        return read.host(out, outSize, device.pci());
    }
    Board* board = device.board();
    return board != nullptr && read.board(out, outSize, *board);
}

// Room for one host item, allocated once for all the items of a section. It is not cleared:
// every reader ends its text with a zero byte, and the text ends at the room's end anyway.
class HostTextRoom {
  public:
    char* room() { return bytes_.get(); }

  private:
    std::unique_ptr<char[]> bytes_{new char[kHostTextSize]};
};

// Appends the item's text to texts, nothing when it has no value. An item that rests on a read
// that did not happen has no value, whatever its reader made of the rest: a register that was
// not read is not a 0.
void appendItemText(ItemSource source, ItemReader read, RegisteredDevice& device, char* hostRoom,
                    std::string& texts, bool& failed) {
    const FailedReadWatch watch;
    const size_t start = texts.size();
    if (source == ItemSource::HostSystem) {
        hostRoom[0] = '\0';
        if (readWith(read, hostRoom, kHostTextSize, device)) {
            texts.append(hostRoom, strnlen(hostRoom, kHostTextSize));
        }
    } else {
        // Not cleared whole, as the host room is not: every reader ends its text with a zero
        // byte, and the last byte is one whatever the reader wrote.
        char buffer[kBoardTextSize];
        buffer[0] = '\0';
        if (device.board() != nullptr && readWith(read, buffer, kBoardTextSize, device)) {
            buffer[kBoardTextSize - 1] = '\0';
            if (const std::optional<size_t> length = printableTextLength(buffer, kBoardTextSize)) {
                texts.append(buffer, *length);
            }
        }
    }
    failed = watch.seen();
    if (failed) {
        texts.resize(start);
    }
}

std::string readText(ItemSource source, ItemReader read, RegisteredDevice& device,
                     HostTextRoom& room, bool& failed) {
    std::string text;
    appendItemText(source, read, device, room.room(), text, failed);
    return text;
}

std::string readText(ItemSource source, ItemReader read, RegisteredDevice& device,
                     HostTextRoom& room) {
    bool failed = false;
    return readText(source, read, device, room, failed);
}

}  // namespace

Catalogue itemCatalogue() {
    return {kCatalogue, std::size(kCatalogue)};
}

std::string readItemText(ItemSource source, ItemReader read, RegisteredDevice& device) {
    HostTextRoom room;
    return readText(source, read, device, room);
}

void addSectionItems(OrderedJson& object, Section section, RegisteredDevice& device) {
    HostTextRoom room;
    for (const CatalogueItem& item : itemCatalogue()) {
        if (item.section == section) {
            object[item.key] = readText(item.source, item.read, device, room);
        }
    }
}

namespace {

// A section's items in catalogue order, the order they are read in, and each one's place among
// the section's members, which stand in ascending byte order of their keys (as std::string
// compares them): worked out once, not at every call.
struct SectionItems {
    std::vector<const CatalogueItem*> inCatalogueOrder;
    std::vector<size_t> memberIndex;
    std::vector<const char*> keysInMemberOrder;
    // Each member's name as JSON text with its colon, in member order.
    std::vector<std::string> memberNames;
};

SectionItems sectionItemsOf(Section section) {
    SectionItems items;
    for (const CatalogueItem& item : itemCatalogue()) {
        if (item.section == section) {
            items.inCatalogueOrder.push_back(&item);
            items.keysInMemberOrder.push_back(item.key);
        }
    }
    std::sort(items.keysInMemberOrder.begin(), items.keysInMemberOrder.end(),
              [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
    for (const CatalogueItem* item : items.inCatalogueOrder) {
        const auto place =
            std::find_if(items.keysInMemberOrder.begin(), items.keysInMemberOrder.end(),
                         [&](const char* key) { return std::strcmp(key, item->key) == 0; });
        items.memberIndex.push_back(static_cast<size_t>(place - items.keysInMemberOrder.begin()));
    }
    for (const char* key : items.keysInMemberOrder) {
        std::string name;
        appendJsonString(name, key);
        name += ':';
        items.memberNames.push_back(std::move(name));
    }
    return items;
}

static_assert(static_cast<size_t>(Section::Static) == 0 &&
                  static_cast<size_t>(Section::Dynamic) == 1 &&
                  static_cast<size_t>(Section::Summary) == 2,
              "sectionItems keeps the sections in their enumeration order");

const SectionItems& sectionItems(Section section) {
    static const std::array<SectionItems, 3> all = {sectionItemsOf(Section::Static),
                                                    sectionItemsOf(Section::Dynamic),
                                                    sectionItemsOf(Section::Summary)};
    return all[static_cast<size_t>(section)];
}

}  // namespace

void fillSectionByKey(Section section, RegisteredDevice& device, OrderedJson& object,
                      std::vector<size_t>* failedItems) {
    const SectionItems& items = sectionItems(section);
    const size_t count = items.inCatalogueOrder.size();
    HostTextRoom room;
    std::vector<std::string> texts(count);
    for (size_t i = 0; i < count; ++i) {
        const CatalogueItem& item = *items.inCatalogueOrder[i];
        bool failed = false;
        texts[items.memberIndex[i]] = readText(item.source, item.read, device, room, failed);
        if (failed && failedItems != nullptr) {
            failedItems->push_back(i);
        }
    }
    bool sameMembers = object.is_object() && object.size() == count;
    auto member = object.begin();
    for (size_t i = 0; sameMembers && i < count; ++i, ++member) {
        sameMembers = member.key() == items.keysInMemberOrder[i];
    }
    if (!sameMembers) {
        object = OrderedJson::object();
        for (size_t i = 0; i < count; ++i) {
            object.emplace(items.keysInMemberOrder[i], std::move(texts[i]));
        }
        return;
    }
    member = object.begin();
    for (size_t i = 0; i < count; ++i, ++member) {
        setJsonText(member.value(), texts[i]);
    }
}

void readSectionItemsAgain(Section section, RegisteredDevice& device, OrderedJson& object,
                           std::vector<size_t>& failedItems) {
    const SectionItems& items = sectionItems(section);
    HostTextRoom room;
    std::vector<size_t> stillFailed;
    for (const size_t i : failedItems) {
        if (i >= items.inCatalogueOrder.size()) {
            continue;
        }
        const CatalogueItem& item = *items.inCatalogueOrder[i];
        bool failed = false;
        std::string text = readText(item.source, item.read, device, room, failed);
        if (failed) {
            stillFailed.push_back(i);
        }
        setJsonText(object[item.key], text);
    }
    failedItems = std::move(stillFailed);
}

SectionTextScratch::SectionTextScratch() : hostText_(new char[kHostTextSize]) {}

void appendSectionText(Section section, RegisteredDevice& device, SectionTextScratch& scratch,
                       TextOut& out) {
    const SectionItems& items = sectionItems(section);
    const size_t count = items.inCatalogueOrder.size();
    scratch.texts_.clear();
    scratch.spans_.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const CatalogueItem& item = *items.inCatalogueOrder[i];
        const size_t start = scratch.texts_.size();
        bool failed = false;
        appendItemText(item.source, item.read, device, scratch.hostText_.get(), scratch.texts_,
                       failed);
        scratch.spans_[items.memberIndex[i]] = {start, scratch.texts_.size() - start};
    }
    const std::string_view texts = scratch.texts_;
    out += '{';
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) {
            out += ',';
        }
        out += items.memberNames[i];
        appendJsonString(out, texts.substr(scratch.spans_[i].first, scratch.spans_[i].second));
    }
    out += '}';
}

}  // namespace rudovad
