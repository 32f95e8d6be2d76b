// Each family's table of results: every value has a text, the numbers are the ones the
// interface gives, and a number means one thing within its family.
#include "common/result_codes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace rudovad {
namespace {

template <typename Family>
std::set<int32_t> numbersOf() {
    std::set<int32_t> numbers;
    for (const ResultRow<Family>& row : ResultTable<Family>::kRows) {
        numbers.insert(numberOf(row.value));
    }
    return numbers;
}

// Every row has a text of its own, meaningOf finds it, and no number is in the family twice.
template <typename Family>
void expectEveryValueHasOneText(const char* family) {
    SCOPED_TRACE(family);
    std::set<int32_t> seen;
    for (const ResultRow<Family>& row : ResultTable<Family>::kRows) {
        const int32_t number = numberOf(row.value);
        EXPECT_TRUE(seen.insert(number).second) << number << " is in the family twice";
        ASSERT_NE(row.meaning, nullptr) << number;
        EXPECT_NE(std::string(row.meaning), "") << number;
        EXPECT_STREQ(meaningOf(row.value), row.meaning) << number;
    }
}

TEST(ResultCodes, EveryValueOfEveryFamilyHasOneText) {
    expectEveryValueHasOneText<BoardResult>("board");
    expectEveryValueHasOneText<BlobResult>("blob");
    expectEveryValueHasOneText<EntryResult>("entry");
    expectEveryValueHasOneText<JsonImportResult>("json import");
    expectEveryValueHasOneText<ConsoleResult>("console");
    expectEveryValueHasOneText<CommandResult>("command");
}

// The numbers each family gives, as the service tools were written against them.
TEST(ResultCodes, FamiliesHoldTheNumbersOfTheInterface) {
    const std::set<int32_t> board = {0,  1,  3,  4,  39, 40, 5,  10, 11, 12, 6,
                                     7,  13, 20, 21, 22, 23, 25, 26, 27, 28, 29,
                                     30, 34, 35, 8,  32, 33, 41, 36, 37, 38, 42};
    const std::set<int32_t> blob = {0,  1,  2,  7,  10, 20, 21, 22, 23,
                                    25, 26, 27, 28, 29, 30, 34, 35, 8};
    const std::set<int32_t> entry = {0,  1,  3,  4,  39, 40, 5,  10, 11, 12, 20, 21, 22,
                                     23, 25, 26, 27, 28, 29, 30, 34, 35, 8,  32, 33, 41};
    const std::set<int32_t> jsonImport = {0,  1,  20, 21, 22, 23, 25, 26, 27,
                                          28, 29, 30, 34, 35, 8,  32, 33, 41};
    const std::set<int32_t> console = {0, 1, 2, 3, 4, 39, 40};
    const std::set<int32_t> command = {0, -1, -2, -3, -4};
    EXPECT_EQ(numbersOf<BoardResult>(), board);
    EXPECT_EQ(numbersOf<BlobResult>(), blob);
    EXPECT_EQ(numbersOf<EntryResult>(), entry);
    EXPECT_EQ(numbersOf<JsonImportResult>(), jsonImport);
    EXPECT_EQ(numbersOf<ConsoleResult>(), console);
    EXPECT_EQ(numbersOf<CommandResult>(), command);
}

// The numbers that mean one thing in one family and another in the next, with the texts the
// tools print for them; a number a family does not have is unknown there.
TEST(ResultCodes, SharedNumbersMeanWhatTheirFamilySays) {
    struct Case {
        const char* meaning;
        const char* expected;
    };
    const Case cases[] = {
        {meaningOf(BoardResult::BadArgument), "invalid argument"},
        {meaningOf(BlobResult::UnknownRegionOrNoVersion),
         "no version text exists for this region, or the region is unknown"},
        {meaningOf(EntryResult::NotFound), "the entry was not stored or not found"},
        {meaningOf(JsonImportResult::BadImportValue),
         "a value is not 2 x len hexadecimal digits, or len is above 255"},
        {meaningOf(ConsoleResult::CommandTooLong), "the command is longer than 1023 characters"},
        {meaningOf(ConsoleResult::StreamFilledBuffer), "the buffer filled before the stream ended"},
        {meaningOf(BlobResult::TooSmall), "wrong image size, or the output does not fit"},
        {meaningOf(BlobResult::NoRegionAccepts), "no region accepts the blob"},
        {meaningOf(BoardResult::EnableWriteFailed), "writing the PCI enable flag failed"},
        {meaningOf(BlobResult::BadFlashImageSize), "the flash image is not 1 MiB (0x100000 bytes)"},
        {meaningOf(BoardResult::RegionTooSmall),
         "the buffer is smaller than the region, or the data longer than the region"},
        {meaningOf(JsonImportResult::DataCrcMismatch), "a data CRC does not match"},
        {meaningOf(CommandResult::Failed),
         "the program was not found, failed, died of a signal or ran out of time"},
        {meaningOf(CommandResult::Ok), "done"},
        {meaningOf(static_cast<BoardResult>(9)), "unknown result"},
        {meaningOf(static_cast<BoardResult>(2)), "unknown result"},
        {meaningOf(static_cast<ConsoleResult>(5)), "unknown result"},
        {meaningOf(static_cast<CommandResult>(-99)), "unknown result"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.meaning, c.expected);
    }
}

// A board operation hands a check's result on as it is: the number stays, the text is the
// board family's.
TEST(ResultCodes, ResultHandedOnKeepsItsNumber) {
    EXPECT_EQ(resultAs<BoardResult>(BlobResult::WrongModel), BoardResult::WrongModel);
    EXPECT_EQ(resultAs<BoardResult>(BlobResult::BoardInfoInvalid), BoardResult::BoardInfoInvalid);
    EXPECT_EQ(resultAs<EntryResult>(BoardResult::TimedOut), EntryResult::TimedOut);
    EXPECT_EQ(resultAs<ConsoleResult>(BoardResult::BoardBusy), ConsoleResult::BoardBusy);
    EXPECT_EQ(numberOf(resultAs<BoardResult>(BlobResult::UnknownRegionOrNoVersion)), 1);
    EXPECT_STREQ(meaningOf(resultAs<BoardResult>(BlobResult::UnknownRegionOrNoVersion)),
                 "invalid argument");
}

}  // namespace
}  // namespace rudovad
