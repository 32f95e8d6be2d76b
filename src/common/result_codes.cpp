/*
 * Prints a result of any family as its number and its meaning in brackets, through one template
 * that the per-family operators call; BoardResult::Ok becomes "0 (done)".
 */
#include "common/result_codes.h"

#include <ostream>

namespace rudovad {

namespace {

// The family's type selects the meaning: 1 prints as "1 (invalid argument)" for BoardResult but "1
// (the entry was not stored or not found)" for EntryResult.
template <typename Family>
std::ostream& printResult(std::ostream& stream, Family result) {
    return stream << numberOf(result) << " (" << meaningOf(result) << ")";
}

}  // namespace

std::ostream& operator<<(std::ostream& stream, BoardResult result) {
    return printResult(stream, result);
}
std::ostream& operator<<(std::ostream& stream, BlobResult result) {
    return printResult(stream, result);
}
std::ostream& operator<<(std::ostream& stream, EntryResult result) {
    return printResult(stream, result);
}
std::ostream& operator<<(std::ostream& stream, JsonImportResult result) {
    return printResult(stream, result);
}
std::ostream& operator<<(std::ostream& stream, ConsoleResult result) {
    return printResult(stream, result);
}
std::ostream& operator<<(std::ostream& stream, CommandResult result) {
    return printResult(stream, result);
}

}  // namespace rudovad
