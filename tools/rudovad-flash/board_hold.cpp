#include "board_hold.h"

#include <chrono>
#include <ctime>
#include <map>

#include "exit_codes.h"
#include "maintenance/journal.h"
#include "output.h"
#include "state_dir.h"

namespace rudovad::flashtool {

namespace {

namespace mt = rudovad::maintenance;

// A document read holds a board for a moment: worth waiting for even without --wait.
constexpr std::chrono::seconds kReaderGrace{2};

bool readsOnlyRegisters(const std::string& command) {
    return command == "info" || command == "register" || command == "log";
}

bool isChange(const std::string& command) {
    return command == "write" || command == "erase" || command == "set" || command == "restore";
}

// The region the command changes, for whoever finds the board busy; "" for a command that
// only reads.
std::string changedRegion(const CommandLine& line, const BoardTarget& target) {
    if (!isChange(line.command)) {
        return "";
    }
    if (line.has("--region")) {
        const std::optional<BoardRegion> region = parseRegion(line.get("--region"));
        return region ? regionName(*region) : "";
    }
    if (line.command == "set") {
        return regionName(BoardRegion::HwInfoBlock);
    }
    mt::JournalRecord record;
    if (mt::readJournal(journalFileOf(line, target), record) == BoardResult::Ok) {
        return regionName(record.region);
    }
    return "";
}

std::string utcTime(int64_t seconds) {
    const auto time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

// The holds of this process, each kept until its GPU's turn ends: the table is never
// destroyed, since the lock table its holds belong to may be gone by then; the kernel drops
// what is still held with the process.
std::map<std::string, BoardLock>& holds() {
    static auto* held = new std::map<std::string, BoardLock>();
    return *held;
}

}  // namespace

std::string busyText(const std::string& bdf, const BoardLockHolder& holder) {
    if (holder.pid <= 0) {
        return "busy: another process is using " + bdf;
    }
    const std::string who = "busy: process " + std::to_string(holder.pid);
    const std::string since = " since " + utcTime(holder.since);
    if (holder.region.empty()) {
        return who + " is reading " + bdf + since;
    }
    return who + " is writing region " + escapeForTerminal(holder.region) + " of " + bdf + since;
}

int holdBoard(const CommandLine& line, const BoardTarget& target) {
    if (holds().count(target.bdf) != 0) {
        return tools::kExitOk;
    }
    if (readsOnlyRegisters(line.command)) {
        BoardLock lock = BoardLock::tryTake(target.bdf, "");
        if (lock.held()) {
            holds().emplace(target.bdf, std::move(lock));
        }
        return tools::kExitOk;
    }
    const std::string region = changedRegion(line, target);
    const auto waitSeconds = std::chrono::seconds(*parseNumber(line.get("--wait", "0")));
    const auto started = std::chrono::steady_clock::now();
    BoardLock lock = BoardLock::take(target.bdf, region, waitSeconds);
    // A reader lets go at once; a change does not.
    while (lock.state() == BoardLockState::Busy && lock.holder().region.empty() &&
           std::chrono::steady_clock::now() - started < kReaderGrace) {
        lock = BoardLock::take(target.bdf, region, std::chrono::milliseconds(100));
    }
    switch (lock.state()) {
        case BoardLockState::Held:
            holds().emplace(target.bdf, std::move(lock));
            return tools::kExitOk;
        case BoardLockState::Busy:
            return reportError(busyText(target.bdf, lock.holder()) +
                               (waitSeconds.count() > 0 ? "" : " (--wait SECONDS waits for it)"));
        case BoardLockState::Unavailable:
            break;
    }
    return reportError("the board " + target.bdf +
                       " cannot be locked, nothing done: " + escapeForTerminal(lock.error()));
}

bool holdsBoard(const BoardTarget& target) {
    return holds().count(target.bdf) != 0;
}

void letGoOfBoard(const BoardTarget& target) {
    holds().erase(target.bdf);
}

void letGoOfRegisterReads(const CommandLine& line, const BoardTarget& target) {
    if (readsOnlyRegisters(line.command)) {
        holds().erase(target.bdf);
    }
}

}  // namespace rudovad::flashtool
