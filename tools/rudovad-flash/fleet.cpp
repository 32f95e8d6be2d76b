/*
 * Runs one step over the requested GPUs in order, holding each board only for its turn, and
 * gathers a result for each. The first failure becomes the exit status and ends the run unless
 * keepGoing is set. The summary is printed after the loop, as JSON objects or, for several GPUs,
 * as closing lines.
 */
#include "fleet.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "board_hold.h"
#include "exit_codes.h"
#include "output.h"
#include "state_dir.h"

namespace rudovad::flashtool {

namespace {

using Json = nlohmann::ordered_json;

// Under --json only the objects reach standard output: what a step prints for a person goes
// to standard error while the steps run.
class HumanTextToStderr {
  public:
    explicit HumanTextToStderr(bool active) {
        if (!active) {
            return;
        }
        // Text still in the buffer belongs to the old standard output, so it is flushed before the
        // descriptor changes.
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        if (saved_ >= 0 && dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
            close(saved_);
            saved_ = -1;
        }
    }
    ~HumanTextToStderr() { restore(); }
    // A copy would restore and close the same saved descriptor a second time.
    HumanTextToStderr(const HumanTextToStderr&) = delete;
    HumanTextToStderr& operator=(const HumanTextToStderr&) = delete;

    void restore() {
        if (saved_ < 0) {
            return;
        }
        // The step's text must leave while the descriptor still points at standard error; flushed
        // later, it would land among the JSON objects.
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        saved_ = -1;
    }

  private:
    int saved_ = -1;
};

// Decides which results carry backup and version members and which commands get the journal report
// before their step. A new command that changes a board has to be added here.
bool changesBoard(const Request& request) {
    const std::string& command = request.line.command;
    return command == "write" || command == "erase" || command == "set" || command == "restore";
}

Json textOrNull(const std::string& text) {
    return text.empty() ? Json(nullptr) : Json(text);
}

Json objectOf(const Request& request, const GpuTarget& gpu, const GpuResult& result) {
    Json object = {{"index", gpu.index},
                   {"bdf", gpu.bdf},
                   {"model", gpu.model},
                   {"operation", request.line.command},
                   {"outcome", result.outcome},
                   {"code", result.code ? Json(result.code->number) : Json(nullptr)},
                   {"exit_code", result.exitCode}};
    if (request.region) {
        object["region"] = regionName(*request.region);
    }
    if (changesBoard(request)) {
        object["backup"] = textOrNull(result.backup);
        object["backup_sha256"] = textOrNull(result.backupSha256);
        object["version_before"] = textOrNull(result.versionBefore);
        object["version_after"] = textOrNull(result.versionAfter);
        object["image_sha256"] = textOrNull(result.imageSha256);
    }
    // Merged last, so a step's member with the same name as one set above replaces its value.
    for (const auto& [name, value] : result.members.items()) {
        object[name] = value;
    }
    return object;
}

std::string closingLine(const GpuTarget& gpu, const GpuResult& result) {
    std::string line = "GPU " + std::to_string(gpu.index) + " " + gpu.bdf + ": " + result.outcome;
    if (result.code && !result.code->ok()) {
        line += " (code " + std::to_string(result.code->number) + ")";
    }
    // One known version is enough for this part; the other side then shows as "?".
    if (!result.versionBefore.empty() || !result.versionAfter.empty()) {
        line += ", version " + (result.versionBefore.empty() ? "?" : result.versionBefore) +
                " \u2192 " + (result.versionAfter.empty() ? "?" : result.versionAfter);
    }
    if (!result.backup.empty()) {
        line += ", backup " + escapeForTerminal(result.backup);
    }
    return line;
}

}  // namespace

std::string outcomeOfExit(int exitCode) {
    return exitCode == tools::kExitOk ? "done" : "failed";
}

int runOnEveryGpu(const Request& request, GpuStep step) {
    std::vector<GpuResult> results(request.targets.size());
    std::vector<bool> ran(request.targets.size(), false);
    int status = tools::kExitOk;
    {
        // Lives only in this block: its destructor brings standard output back before the results
        // are printed below.
        HumanTextToStderr redirect(request.json && !request.streams);
        for (size_t i = 0; i < request.targets.size(); ++i) {
            // Tested before the board is held, so after a failure the remaining boards are left
            // alone.
            if (status != tools::kExitOk && !request.keepGoing) {
                break;
            }
            GpuResult& result = results[i];
            // Held before the journal is read: a journal found then belongs to no running
            // change. Each GPU's lock is taken when its turn comes and given up when it ends.
            const BoardTarget board = boardOf(request, request.targets[i]);
            // When the board cannot be held, the step is skipped and nothing is released; the next
            // GPU still gets its turn under keepGoing.
            if (int held = holdBoard(request.line, board); held != tools::kExitOk) {
                result.outcome = "busy";
                result.exitCode = held;
                ran[i] = true;
                status = status == tools::kExitOk ? held : status;
                continue;
            }
            if (!changesBoard(request) && holdsBoard(board)) {
                // A change reads the journal itself, before it refuses to go on.
                maintenance::JournalRecord record;
                reportUnfinished(request.line, board, record);
            }
            letGoOfRegisterReads(request.line, board);
            result.exitCode = step(request, request.targets[i], result);
            letGoOfBoard(board);
            // A step may name its own outcome; the exit code supplies one only when it did not.
            if (result.outcome.empty()) {
                result.outcome = outcomeOfExit(result.exitCode);
            }
            ran[i] = true;
            // Keeps the first failure: with keepGoing, exit codes 0, 3 and 4 give status 3.
            if (result.exitCode != tools::kExitOk && status == tools::kExitOk) {
                status = result.exitCode;
            }
            std::fflush(stdout);
        }
    }
    for (size_t i = 0; i < results.size(); ++i) {
        // The loop stops early only after a failure, so status is not kExitOk here. If the second
        // of three GPUs fails with 5, the third is "not-run" with exit code 5.
        if (!ran[i]) {
            results[i].outcome = "not-run";
            results[i].exitCode = status;
        }
    }
    if (request.json && !request.streams) {
        for (size_t i = 0; i < results.size(); ++i) {
            const Json object = objectOf(request, request.targets[i], results[i]);
            // Indent -1 keeps each object on one line, and the replace handler substitutes invalid
            // UTF-8 where dump would otherwise throw.
            std::printf("%s\n", object.dump(-1, ' ', true, Json::error_handler_t::replace).c_str());
        }
    } else if (request.targets.size() > 1) {
        for (size_t i = 0; i < results.size(); ++i) {
            std::printf("%s\n", closingLine(request.targets[i], results[i]).c_str());
        }
    }
    std::fflush(stdout);
    return status;
}

}  // namespace rudovad::flashtool
