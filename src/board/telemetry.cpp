#include "board/telemetry.h"

#include "board/board_registers.h"

namespace rudovad {

uint32_t readTelemetryField(const DeviceInfo& device, RegisterField field) {
    return readRegisterField(registerBlockBase(device), field);
}

}  // namespace rudovad
