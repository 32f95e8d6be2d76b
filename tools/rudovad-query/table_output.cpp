#include "table_output.h"

#include <algorithm>
#include <functional>
#include <numeric>
#include <string>

namespace rudovad::query {

namespace {

constexpr const char* kMissing = "-";
constexpr size_t kWideGap = 2;
constexpr size_t kNarrowGap = 1;
// The least a chosen field's column is shortened to: "12~" still hints at the value.
constexpr size_t kShortestChosenColumn = 3;
constexpr const char* kCommonDomain = "0000:";
constexpr const char* kModelHeader = "Model";
constexpr const char* kBdfHeader = "BDF";

// When the table is too wide for the terminal: the gaps narrow to one blank, the model name
// keeps only its model code, the address loses a common domain 0000, then columns go in this
// order until the rest fits. GPU and BDF always stay; from 20 columns on they fit.
const char* const kDropOrder[] = {"Fan", "Clock", "Power", "Memory", "Model", "Util", "Temp"};

struct Column {
    std::string header;
    std::vector<std::string> cells;  // one per GPU
    size_t width = 0;
};

// Board data reaches a terminal here: control characters become '?', so none can drive it.
std::string printable(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            c = '?';
        }
    }
    return out;
}

Field field(const std::string& name) {
    std::string ignored;
    return *resolveField(name, ignored);
}

std::string withUnit(const std::optional<std::string>& value, const std::string& unit) {
    return value ? printable(*value) + unit : kMissing;
}

Column columnOf(const std::string& header, const std::vector<GpuRecord>& gpus,
                const std::function<std::string(const GpuRecord&)>& cell) {
    Column column{header, {}, header.size()};
    for (const GpuRecord& gpu : gpus) {
        column.cells.push_back(cell(gpu));
        column.width = std::max(column.width, column.cells.back().size());
    }
    return column;
}

Column fieldColumn(const std::string& header, const Field& shown,
                   const std::vector<GpuRecord>& gpus, const Availability& availability) {
    return columnOf(header, gpus, [&](const GpuRecord& gpu) {
        return withUnit(fieldValue(shown, gpu, availability), shown.unit);
    });
}

// "1536/16384MiB": both halves in MiB; either may be missing.
Column memoryColumn(const std::vector<GpuRecord>& gpus, const Availability& availability) {
    const Field used = field("memory.used");
    const Field total = field("memory.total");
    return columnOf("Memory", gpus, [&](const GpuRecord& gpu) {
        const auto usedValue = fieldValue(used, gpu, availability);
        const auto totalValue = fieldValue(total, gpu, availability);
        if (!usedValue && !totalValue) {
            return std::string(kMissing);
        }
        if (!totalValue) {
            return printable(*usedValue) + "MiB/" + kMissing;
        }
        return printable(usedValue.value_or(kMissing)) + "/" + printable(*totalValue) + "MiB";
    });
}

size_t widthOf(const std::vector<Column>& columns, size_t gap) {
    size_t width = 0;
    for (const Column& column : columns) {
        width += column.width;
    }
    return columns.empty() ? 0 : width + gap * (columns.size() - 1);
}

std::string shortened(const std::string& text, size_t width) {
    if (text.size() <= width) {
        return text;
    }
    return width == 0 ? std::string() : text.substr(0, width - 1) + "~";
}

// Every line at most `columns` wide: what still does not fit is cut, never wrapped.
std::string render(const std::vector<Column>& columns, size_t gap, size_t widest) {
    const size_t rows = columns.empty() ? 0 : columns.front().cells.size();
    std::string out;
    for (size_t row = 0; row <= rows; ++row) {
        std::string line;
        for (size_t i = 0; i < columns.size(); ++i) {
            const Column& column = columns[i];
            std::string text =
                shortened(row == 0 ? column.header : column.cells[row - 1], column.width);
            if (i + 1 < columns.size()) {
                text.resize(column.width + gap, ' ');
            }
            line += text;
        }
        out += shortened(line, widest) + "\n";
    }
    return out;
}

// The address without its domain when every GPU is in domain 0000: "03:00.0" still names the
// GPU for --id.
void shortenAddresses(Column& bdf) {
    for (const std::string& cell : bdf.cells) {
        if (cell.rfind(kCommonDomain, 0) != 0) {
            return;
        }
    }
    bdf.width = bdf.header.size();
    for (std::string& cell : bdf.cells) {
        cell = cell.substr(std::char_traits<char>::length(kCommonDomain));
        bdf.width = std::max(bdf.width, cell.size());
    }
}

// "A300" for "Vestral II A300": the model code still tells the models apart.
void keepModelCodes(Column& model) {
    model.width = model.header.size();
    for (std::string& cell : model.cells) {
        const size_t blank = cell.rfind(' ');
        if (blank != std::string::npos) {
            cell = cell.substr(blank + 1);
        }
        model.width = std::max(model.width, cell.size());
    }
}

size_t positionOf(const std::vector<Column>& table, const char* header) {
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i].header == header) {
            return i;
        }
    }
    return table.size();
}

// Fits the table into `columns` by the steps of kDropOrder's comment.
void fitInto(std::vector<Column>& table, size_t& gap, size_t columns) {
    if (widthOf(table, gap) > columns) {
        gap = kNarrowGap;
    }
    const size_t model = positionOf(table, kModelHeader);
    if (widthOf(table, gap) > columns && model < table.size()) {
        keepModelCodes(table[model]);
    }
    const size_t bdf = positionOf(table, kBdfHeader);
    if (widthOf(table, gap) > columns && bdf < table.size()) {
        shortenAddresses(table[bdf]);
    }
    for (const char* header : kDropOrder) {
        if (widthOf(table, gap) <= columns) {
            return;
        }
        const size_t position = positionOf(table, header);
        if (position < table.size()) {
            table.erase(table.begin() + static_cast<std::ptrdiff_t>(position));
        }
    }
}

// A chosen field is never dropped: the gaps narrow, then the widest column loses a character at a
// time (its cells end in "~"), none below kShortestChosenColumn.
void shortenChosenColumns(std::vector<Column>& table, size_t& gap, size_t columns) {
    if (widthOf(table, gap) > columns) {
        gap = kNarrowGap;
    }
    while (widthOf(table, gap) > columns) {
        const auto widest = std::max_element(
            table.begin(), table.end(),
            [](const Column& left, const Column& right) { return left.width < right.width; });
        if (widest == table.end() || widest->width <= kShortestChosenColumn) {
            return;
        }
        --widest->width;
    }
}

}  // namespace

std::vector<Field> defaultTableFields() {
    std::vector<Field> fields;
    for (const char* name :
         {"index", "bdf", "name", "temperature", "power", "clock.core", "memory.used",
          "memory.total", "utilization", "fan", "clock.memory", "voltage", "firmware_version"}) {
        fields.push_back(field(name));
    }
    return fields;
}

std::string defaultTable(const std::vector<GpuRecord>& gpus, const Availability& availability,
                         size_t columns) {
    std::vector<Column> table = {
        fieldColumn("GPU", field("index"), gpus, availability),
        fieldColumn("BDF", field("bdf"), gpus, availability),
        fieldColumn("Model", field("name"), gpus, availability),
        fieldColumn("Temp", field("temperature"), gpus, availability),
        fieldColumn("Power", field("power"), gpus, availability),
        fieldColumn("Clock", field("clock.core"), gpus, availability),
        memoryColumn(gpus, availability),
        fieldColumn("Util", field("utilization"), gpus, availability),
        fieldColumn("Fan", field("fan"), gpus, availability),
    };
    columns = std::max(columns, kNarrowestTable);
    size_t gap = kWideGap;
    if (widthOf(table, gap) > columns) {
        fitInto(table, gap, columns);
        return render(table, gap, columns);
    }
    // Room to spare: more columns, as long as each still fits whole.
    const std::vector<Column> extras = {
        fieldColumn("MemClock", field("clock.memory"), gpus, availability),
        fieldColumn("Voltage", field("voltage"), gpus, availability),
        fieldColumn("Firmware", field("firmware_version"), gpus, availability),
    };
    for (const Column& extra : extras) {
        table.push_back(extra);
        if (widthOf(table, gap) > columns) {
            table.pop_back();
            break;
        }
    }
    return render(table, gap, columns);
}

std::string fieldTable(const std::vector<GpuRecord>& gpus, const std::vector<Field>& fields,
                       const Availability& availability, size_t columns) {
    std::vector<Column> table;
    for (const Field& shown : fields) {
        table.push_back(fieldColumn(shown.name, shown, gpus, availability));
    }
    columns = std::max(columns, kNarrowestTable);
    size_t gap = kWideGap;
    shortenChosenColumns(table, gap, columns);
    return render(table, gap, columns);
}

}  // namespace rudovad::query
