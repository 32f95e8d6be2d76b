// Live telemetry registers of a board.
#pragma once

#include <cstdint>

#include "common/device_info.h"
#include "common/register_field.h"

namespace rudovad {

// One of the telemetry fields at the device's register block; 0 when it cannot be read.
uint32_t readTelemetryField(const DeviceInfo& device, RegisterField field);

}  // namespace rudovad
