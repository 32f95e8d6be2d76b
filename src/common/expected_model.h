// Which models a blob check accepts: one row of the model table, or any known model.
#pragma once

#include <cstdint>
#include <optional>

namespace rudovad {

// A row of the model table (common/vendor_tables.h), or nothing for any known model.
using ExpectedModel = std::optional<uint32_t>;

inline constexpr ExpectedModel kAnyModel = std::nullopt;

}  // namespace rudovad
