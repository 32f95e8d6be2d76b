// Comma-separated values as RFC 4180 writes them, for scripts and spreadsheets.
#pragma once

#include <string>
#include <vector>

namespace rudovad::query {

// One field, quoted when it holds a comma, a quote, a line break or edge blanks.
std::string csvField(const std::string& text);

// The fields joined by commas, ended by CRLF-free "\n" as Unix tools expect.
std::string csvRow(const std::vector<std::string>& fields);

}  // namespace rudovad::query
