// The board's lock for the whole of a command's turn on it: a board command takes it before it
// looks at the journal or the board, so no other process changes or reads the board meanwhile,
// and a journal found then is one whose change is not running. A busy board is waited for up
// to --wait SECONDS (default 0). A run over several GPUs gives each one's lock up when its turn
// ends, so a GPU already done is free while the others are handled.
#pragma once

#include <string>

#include "board/board_lock.h"
#include "board_target.h"
#include "options.h"

namespace rudovad::flashtool {

// Holds target's lock until letGoOfBoard: 0, or the exit code with one line printed
// (1: "busy: process PID is writing region R of BDF since TIME", or the lock cannot be used).
// A command that only reads registers (info, register, log) takes the lock only if it is free,
// and never waits or fails for it: it keeps it until letGoOfRegisterReads.
int holdBoard(const CommandLine& line, const BoardTarget& target);

// Whether this process holds target's lock: a journal found then is of no running change.
bool holdsBoard(const BoardTarget& target);

// Gives up the hold of a command that only reads registers, once the journal was looked at:
// such a command does not keep a change or a document call from the board.
void letGoOfRegisterReads(const CommandLine& line, const BoardTarget& target);

// Gives up this process's hold of target's lock, once its turn is over; nothing when it holds
// none.
void letGoOfBoard(const BoardTarget& target);

// "busy: ..." for a lock held by holder (pid 0 when it says nothing readable).
std::string busyText(const std::string& bdf, const BoardLockHolder& holder);

}  // namespace rudovad::flashtool
