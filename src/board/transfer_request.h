// The 28-byte mailbox request block: seven big-endian 32-bit words shared with the firmware.
#pragma once

#include <array>
#include <cstdint>

#include "common/firmware_contract.h"

namespace rudovad {

struct TransferRequest {
    uint32_t deviceId = 0;
    uint32_t headerLength = firmware::kRequestBlockSize;
    uint32_t payloadCrc = 0;
    uint32_t payloadLength = 0;
    uint32_t flashOffset = 0;
    uint32_t length = 0;
    uint32_t headerCrc = 0;
};

using TransferRequestBytes = std::array<uint8_t, firmware::kRequestBlockSize>;

// The block's bytes; headerCrc is computed over bytes 0 to 23 as stored (the field's own
// value in request is ignored).
TransferRequestBytes encodeTransferRequest(const TransferRequest& request);

// Reads the seven fields back. headerCrcValid tells whether headerCrc matches bytes 0 to 23.
TransferRequest decodeTransferRequest(const TransferRequestBytes& bytes, bool& headerCrcValid);

// The model's PCI device ID as a number: "a300" gives 0xA300; 0 for a bad model row.
uint32_t modelDeviceId(uint32_t modelIndex);

}  // namespace rudovad
