/*
 * Checks the 28-byte transfer request: its exact encoding, decoding back to the same fields,
 * refusal of a changed byte, and the device id per model index.
 */
#include <gtest/gtest.h>

#include "board/transfer_request.h"

namespace rudovad {
namespace {

TEST(TransferRequest, ReadRequestOfRegionOne) {
    TransferRequest request;
    request.deviceId = modelDeviceId(0);
    request.flashOffset = 0x7E000;
    request.length = 0x2000;
    // Numbers are stored high byte first: 0x7E000 appears as 00 07 E0 00. Fields left unset are
    // encoded as zero, except the header length, which is 0x1C.
    const TransferRequestBytes expected = {
        0x00, 0x00, 0xA3, 0x00, 0x00, 0x00, 0x00, 0x1C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x07, 0xE0, 0x00, 0x00, 0x00, 0x20, 0x00, 0x3A, 0x24, 0x8E, 0xCE};
    EXPECT_EQ(encodeTransferRequest(request), expected);
}

TEST(TransferRequest, RoundTrip) {
    TransferRequest request;
    request.deviceId = modelDeviceId(3);
    request.payloadCrc = 0x12345678;
    request.payloadLength = 0x60000;
    request.flashOffset = 0;
    request.length = 0x60000;
    TransferRequestBytes bytes = encodeTransferRequest(request);
    bool valid = false;
    TransferRequest back = decodeTransferRequest(bytes, valid);
    EXPECT_TRUE(valid);
    EXPECT_EQ(back.deviceId, 0xA210u);
    EXPECT_EQ(back.headerLength, 28u);
    EXPECT_EQ(back.payloadCrc, request.payloadCrc);
    EXPECT_EQ(back.payloadLength, request.payloadLength);
    EXPECT_EQ(back.flashOffset, request.flashOffset);
    EXPECT_EQ(back.length, request.length);
    // Byte 5 lies in the header length, so the flip turns 28 into 65564 while the closing word
    // stays as encoded.
    bytes[5] ^= 1;
    decodeTransferRequest(bytes, valid);
    EXPECT_FALSE(valid);
}

TEST(TransferRequest, DeviceIds) {
    EXPECT_EQ(modelDeviceId(0), 0xA300u);
    EXPECT_EQ(modelDeviceId(1), 0xA310u);
    EXPECT_EQ(modelDeviceId(2), 0xA200u);
    EXPECT_EQ(modelDeviceId(3), 0xA210u);
    // An index past the four models gives 0.
    EXPECT_EQ(modelDeviceId(4), 0u);
}

}  // namespace
}  // namespace rudovad
