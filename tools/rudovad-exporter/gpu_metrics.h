// The GPU metrics of one information document: one series per GPU (per core, per video unit
// where the item is), in base units. Items the library leaves empty, that are not numbers, or
// that the process lacks the rights for are left out: a missing value is not a zero.
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "access_rights.h"
#include "exposition.h"

namespace rudovad::exporter {

// The families for the GPUs of info (the library's information document, an array of device
// objects); anything else gives families without samples.
std::vector<MetricFamily> gpuFamilies(const nlohmann::json& info, const AccessRights& rights);

}  // namespace rudovad::exporter
