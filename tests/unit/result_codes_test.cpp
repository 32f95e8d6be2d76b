// The meaning of each result code, in the context of the operations it came from.
#include "common/result_codes.h"

#include <gtest/gtest.h>

#include <string>

namespace rudovad {
namespace {

TEST(ResultCodes, MeaningIsTheContextsOwnElseTheSharedOne) {
    struct Case {
        int32_t code;
        ResultContext context;
        const char* expected;
    };
    const Case cases[] = {
        {kOk, ResultContext::Any, "done"},
        {kNotFound, ResultContext::Entry, "the entry was not stored or not found"},
        {kBadArgument, ResultContext::Board, "invalid argument"},
        {kCommandTooLong, ResultContext::Console, "the command is longer than 1023 characters"},
        {kStreamFilledBuffer, ResultContext::Console, "the buffer filled before the stream ended"},
        {kTooSmall, ResultContext::Blob, "wrong image size, or the output does not fit"},
        {kNoRegionAccepts, ResultContext::Blob, "no region accepts the blob"},
        {kEnableWriteFailed, ResultContext::Board, "writing the PCI enable flag failed"},
        {kBadFlashImageSize, ResultContext::Blob, "the flash image is not 1 MiB (0x100000 bytes)"},
        {kRegionTooSmall, ResultContext::Board,
         "the buffer is smaller than the region, or the data longer than the region"},
        {kDataCrcMismatch, ResultContext::Json, "a data CRC does not match"},
        {kCommandFailed, ResultContext::Any,
         "the program was not found, failed, died of a signal or ran out of time"},
        {9, ResultContext::Board, "unknown result"},
        {-99, ResultContext::Any, "unknown result"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(resultMeaning(c.code, c.context), c.expected) << c.code;
    }
}

// Names of one number in different contexts are the same number: the service tools rely on it.
TEST(ResultCodes, SharedNumbersStayFixed) {
    EXPECT_EQ(kNotFound, 1);
    EXPECT_EQ(kBadImportValue, 1);
    EXPECT_EQ(kStreamFilledBuffer, 2);
    EXPECT_EQ(kNoRegionAccepts, 7);
    EXPECT_EQ(kEnableWriteFailed, 7);
    EXPECT_EQ(kBadFlashImageSize, 10);
    EXPECT_EQ(kCommandFailed, -3);
}

}  // namespace
}  // namespace rudovad
