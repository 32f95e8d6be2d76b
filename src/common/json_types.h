// The names of the library's two JSON value types without the JSON library itself, for headers
// that only pass values along; common/json.h is for the code that reads or writes them.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace rudovad {

// Objects keep their members in first-insertion order: everything the library builds and keeps.
using OrderedJson = nlohmann::ordered_json;
// Objects hold their members in ascending byte order of their keys: only for reading back.
using SortedJson = nlohmann::json;

}  // namespace rudovad
