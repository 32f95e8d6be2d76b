// The table a person reads: one row per GPU, sized to the terminal.
#pragma once

#include <string>
#include <vector>

#include "gpu_fields.h"

namespace rudovad::query {

// The default table: index, address, model, temperature, power, core clock, memory used/total,
// utilisation and fan, in at most `columns` columns (the model name is shortened when even that
// does not fit); further columns (memory clock, voltage, firmware) join when there is room.
// Missing values show as "-".
std::string defaultTable(const std::vector<GpuRecord>& gpus, const Availability& availability,
                         size_t columns);

// A table of the chosen fields, headed by the names given, each value followed by its unit.
std::string fieldTable(const std::vector<GpuRecord>& gpus, const std::vector<Field>& fields,
                       const Availability& availability);

// The fields the default table needs (so the caller knows whether to fetch the summary).
std::vector<Field> defaultTableFields();

}  // namespace rudovad::query
