/*
 * Detects terminals and settles on a width by falling through three sources, so the result is
 * never 0.
 */
#include "terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "command_line.h"

namespace rudovad::tools {

namespace {

constexpr unsigned long long kMaxColumns = 10000;

}  // namespace

bool isTerminal(int fd) {
    return isatty(fd) == 1;
}

size_t terminalColumns(int fd) {
    winsize size{};
    // A terminal may report 0 columns when its size was never set; the environment is asked then.
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    const char* columns = std::getenv("COLUMNS");
    if (columns != nullptr) {
        const auto parsed = parseWholeNumber(columns, kMaxColumns);
        // Zero, malformed text or more than 10000 falls through to the default.
        if (parsed && *parsed > 0) {
            return static_cast<size_t>(*parsed);
        }
    }
    return kDefaultColumns;
}

}  // namespace rudovad::tools
