/*
 * Converts the mailbox request between its struct and its stored bytes, with encoding and decoding
 * each walking a field list whose position i is the word at byte 4 * i, so both lists must keep
 * the same order.
 */
#include "board/transfer_request.h"

#include "board/byte_fields.h"
#include "board/crc.h"
#include "common/vendor_tables.h"

namespace rudovad {

namespace {
constexpr uint32_t kHeaderCrcCovered = firmware::kRequestHeaderCrcAt;
}  // namespace

TransferRequestBytes encodeTransferRequest(const TransferRequest& request) {
    TransferRequestBytes bytes{};
    // Entry 4, flashOffset, lands at byte 16; headerCrc is absent because it depends on these six
    // words.
    const uint32_t fields[] = {request.deviceId,      request.headerLength, request.payloadCrc,
                               request.payloadLength, request.flashOffset,  request.length};
    for (size_t i = 0; i < sizeof(fields) / sizeof(fields[0]); ++i) {
        writeBigEndian(bytes.data(), bytes.size(), 4 * i, 4, fields[i]);
    }
    // Must follow the loop, as the checksum covers the big-endian bytes already written and stops
    // before its own word at 24.
    uint32_t headerCrc = boardCrc32(bytes.data(), static_cast<int32_t>(kHeaderCrcCovered));
    writeBigEndian(bytes.data(), bytes.size(), firmware::kRequestHeaderCrcAt, 4, headerCrc);
    return bytes;
}

TransferRequest decodeTransferRequest(const TransferRequestBytes& bytes, bool& headerCrcValid) {
    ByteSpan span{bytes.data(), bytes.size()};
    TransferRequest request;
    uint32_t* fields[] = {&request.deviceId,      &request.headerLength, &request.payloadCrc,
                          &request.payloadLength, &request.flashOffset,  &request.length,
                          &request.headerCrc};
    for (size_t i = 0; i < sizeof(fields) / sizeof(fields[0]); ++i) {
        readBigEndian(span, 4 * i, 4, *fields[i]);
    }
    // A mismatch does not stop decoding: the fields are returned either way, so the caller must
    // test the flag.
    headerCrcValid =
        request.headerCrc == boardCrc32(bytes.data(), static_cast<int32_t>(kHeaderCrcCovered));
    return request;
}

uint32_t modelDeviceId(uint32_t modelIndex) {
    // Keeps the index inside kModels.
    if (modelIndex >= kModelCount) {
        return 0;
    }
    return deviceIdNumber(kModels[modelIndex]);
}

}  // namespace rudovad
