// White space as the C locale's isspace sees it, without the locale: the same answer in every
// host, whatever locale it sets, and for every byte above 0x7f (never white space).
#pragma once

namespace rudovad {

// The six white-space characters, for find_first_not_of and its kind.
constexpr const char kWhiteSpace[] = " \t\n\v\f\r";

constexpr bool isWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace rudovad
