// The board's lock for the whole of a command: a board command takes it before it looks at the
// journal or the board, so no other process changes or reads the board meanwhile, and a
// journal found then is one whose change is not running. A busy board is waited for up to
// --wait SECONDS (default 0).
#pragma once

#include <string>

#include "board/board_lock.h"
#include "board_target.h"
#include "options.h"

namespace rudovad::flashtool {

// Holds target's lock until the process ends: 0, or the exit code with one line printed
// (1: "busy: process PID is writing region R of BDF since TIME", or the lock cannot be used).
int holdBoard(const CommandLine& line, const BoardTarget& target);

// "busy: ..." for a lock held by holder (pid 0 when it says nothing readable).
std::string busyText(const std::string& bdf, const BoardLockHolder& holder);

}  // namespace rudovad::flashtool
