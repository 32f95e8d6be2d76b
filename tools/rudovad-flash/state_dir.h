// The tool's state folder (/var/lib/rudovad, or --state-dir): the journal of an operation that
// changes a board while it runs, and the backups taken before such operations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board_target.h"
#include "maintenance/journal.h"
#include "options.h"

namespace rudovad::flashtool {

constexpr const char* kDefaultStateDir = "/var/lib/rudovad";

std::string stateDirOf(const CommandLine& line);

// Creates path and its missing parents (each new folder synced into its parent); false with a
// one-line reason in error, also when path is a symbolic link or not a folder.
bool makeFolder(const std::string& path, std::string& error);

// The board's journal file in the state folder.
std::string journalFileOf(const CommandLine& line, const BoardTarget& target);

// A backup file in the state folder's backups/ that does not exist yet:
// "BDF-REGION-YYYYMMDDTHHMMSSZ.bin" (the BDF with '-' for ':'), with "-2", "-3", ... added
// when that name is taken. The folder is created; nothing with error set when it cannot be.
std::optional<std::string> newBackupPath(const CommandLine& line, const BoardTarget& target,
                                         BoardRegion region, std::string& error);

// The command that puts the region of an unfinished operation back.
std::string restoreCommand(const CommandLine& line, const BoardTarget& target);

// "write of firmware (region 2)"
std::string operationText(const maintenance::JournalRecord& record);

// Whether the region of record's board holds the data the journal's change was writing (its
// length and CRC-32): the change ended, though its journal stayed.
bool boardHoldsJournalledData(const maintenance::JournalRecord& record, const BoardTarget& target);

// Says that the journal's change finished and removes the journal: the exit code.
int endFinishedJournal(const maintenance::JournalRecord& record, const BoardTarget& target,
                       const std::string& journal);

// Whether data is the backup the journal names: its length and CRC-32.
bool backupMatchesJournal(const maintenance::JournalRecord& record,
                          const std::vector<uint8_t>& data);

// Looks for the board's journal and, when there is one (or one that cannot be read), says on
// standard error what was left unfinished and how to restore it. A journal whose change the
// board shows finished is said so on standard output and removed. Returns readJournal's result:
// Ok with record filled, NoJournal none (or removed as finished), JournalDamaged damaged or not
// a regular file.
BoardResult reportUnfinished(const CommandLine& line, const BoardTarget& target,
                             maintenance::JournalRecord& record);

}  // namespace rudovad::flashtool
