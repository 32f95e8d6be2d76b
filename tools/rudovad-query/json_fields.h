// Chosen fields as JSON for scripts: one object per GPU, values typed (numbers as numbers, null
// for what the library could not read) and units in the key names.
#pragma once

#include <string>
#include <vector>

#include "gpu_fields.h"

namespace rudovad::query {

// The field's name with its unit: "temperature_C", "fan_percent"; the name alone for text.
std::string jsonKeyOf(const Field& field);

// One object per GPU, the fields in the order given.
Document typedRecords(const std::vector<GpuRecord>& gpus, const std::vector<Field>& fields,
                      const Availability& availability);

}  // namespace rudovad::query
