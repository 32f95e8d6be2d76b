// Every item of both documents: its key, its section, where its value comes from and the
// reader that gives it. The reading rules (which buffer, when a board item has no value, the
// printable-text check, the default) are applied here, once, for every item.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "board/board.h"
#include "common/item_reader.h"
#include "common/json_types.h"
#include "common/text_out.h"
#include "registry/device_registry.h"

namespace rudovad {

enum class Section { Static, Dynamic, Summary };

// Where a value comes from; it decides the rules the value is read under.
enum class ItemSource {
    BoardTelemetry,    // the firmware's registers (board/board_items.h)
    BoardInformation,  // the board information blocks (board/hardware_items.h)
    HostSystem,        // tables, the driver's files, lspci, the package manager
};

// A reader of either shape: a host reader is given the PCI function, a board reader the board.
// A row names its reader alone, so either converts to this.
struct ItemReader {
    constexpr ItemReader(HostItemReader reader) : host(reader) {}
    constexpr ItemReader(BoardItemReader reader) : board(reader) {}
    HostItemReader host = nullptr;
    BoardItemReader board = nullptr;
};

struct CatalogueItem {
    Section section;
    const char* key;  // part of the output format, spelling included
    ItemSource source;
    ItemReader read;
};

struct Catalogue {
    const CatalogueItem* first;
    size_t count;
    const CatalogueItem* begin() const { return first; }
    const CatalogueItem* end() const { return first + count; }
};

// In the order the items are read: a section's members are set in this order.
Catalogue itemCatalogue();

// The item's text under its source's rules; "" when it has no value. Never fails.
std::string readItemText(ItemSource source, ItemReader read, RegisteredDevice& device);

// Sets every item of the section in object, in catalogue order.
void addSectionItems(OrderedJson& object, Section section, RegisteredDevice& device);

// Makes object the section's items, members in ascending byte order of their keys as the
// information document shows them; an object that already holds those members has only its
// values replaced. The items are read in catalogue order.
// The items read in catalogue order. failedItems, when given, receives the position (in
// catalogue order within the section) of every item whose read did not happen
// (common/failed_reads.h); such an item is "".
void fillSectionByKey(Section section, RegisteredDevice& device, OrderedJson& object,
                      std::vector<size_t>* failedItems = nullptr);

// Reads the items at the positions failedItems holds into object again, which fillSectionByKey
// made, and leaves in failedItems those whose read did not happen this time either.
void readSectionItemsAgain(Section section, RegisteredDevice& device, OrderedJson& object,
                           std::vector<size_t>& failedItems);

// The room and the texts of a section's items while it is written, kept from one call to the
// next: once the texts have been as long before, writing a section allocates nothing.
class SectionTextScratch {
  public:
    SectionTextScratch();

  private:
    friend void appendSectionText(Section section, RegisteredDevice& device,
                                  SectionTextScratch& scratch, TextOut& out);
    std::unique_ptr<char[]> hostText_;
    std::string texts_;
    std::vector<std::pair<size_t, size_t>> spans_;  // each member's text within texts_
};

// Appends the section as compact JSON text, as dumpJson writes the object fillSectionByKey
// makes: the items read in catalogue order, the members in key order.
void appendSectionText(Section section, RegisteredDevice& device, SectionTextScratch& scratch,
                       TextOut& out);

}  // namespace rudovad
