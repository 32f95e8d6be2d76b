// What the tools need to know of the terminal they may be talking to.
#pragma once

#include <cstddef>

namespace rudovad::tools {

constexpr size_t kDefaultColumns = 80;

// True when fd is a terminal.
bool isTerminal(int fd);

// The terminal's width in columns: from the terminal itself, else from $COLUMNS, else 80.
size_t terminalColumns(int fd);

}  // namespace rudovad::tools
