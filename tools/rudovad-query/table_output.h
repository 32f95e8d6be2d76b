// The table a person reads: one row per GPU, sized to the terminal.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "gpu_fields.h"

namespace rudovad::query {

// The narrowest table: a terminal narrower than this gets lines of this width.
constexpr size_t kNarrowestTable = 20;

// The default table: index, address, model, temperature, power, core clock, memory used/total,
// utilisation and fan, in at most `columns` columns; when they do not fit, the model name and the
// address are shortened and columns dropped, the least needed first (fan, core clock, power,
// memory, model, utilisation, temperature). Further columns (memory clock, voltage, firmware)
// join when there is room. Missing values show as "-".
std::string defaultTable(const std::vector<GpuRecord>& gpus, const Availability& availability,
                         size_t columns);

// A table of the chosen fields, headed by the names given, each value followed by its unit, in at
// most `columns` columns: every field stays, the gaps narrow and the widest columns are
// shortened (their cells end in "~"); what is still too wide is cut at the edge.
std::string fieldTable(const std::vector<GpuRecord>& gpus, const std::vector<Field>& fields,
                       const Availability& availability, size_t columns);

// The fields the default table needs (so the caller knows whether to fetch the summary).
std::vector<Field> defaultTableFields();

}  // namespace rudovad::query
