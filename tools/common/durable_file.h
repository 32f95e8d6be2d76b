// Writes a whole file so that it is either absent, or the old file, or the new file complete on
// disk, even if the process or the machine stops half way: the bytes go to a temporary file
// created exclusively in the target's folder, are flushed to disk, the temporary file is renamed
// over the target, and the folder itself is flushed so the new name survives a power loss.
// Used for board backups and every file a tool leaves for later use.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace rudovad::tools {

enum class ExistingFile {
    Refuse,   // an existing target (file, link or anything else) is an error, and stays as it was
    Replace,  // an existing regular file is replaced; a symbolic link is still refused
};

enum class DurableWriteStatus {
    Written,
    Exists,        // the target exists and kRefuse was asked for
    SymbolicLink,  // the target is a symbolic link: never followed, never replaced
    NotRegular,    // the target is a folder, device or other non-regular file
    Failed,        // a system call failed (error names it and the reason)
};

struct DurableWriteResult {
    DurableWriteStatus status = DurableWriteStatus::Failed;
    std::string error;  // one line for a person when status is not kWritten

    bool ok() const { return status == DurableWriteStatus::Written; }
};

// What writeFileDurably would say about path before anything is read or written, so a tool can
// refuse a backup target before it touches a board. kWritten when the target may be written.
DurableWriteResult checkDurableTarget(const std::string& path, ExistingFile existing);

// Writes size bytes of data to path as described above. The file gets the mode 0666 less the
// process's umask, as any new file would, or exactly exactMode when one is given (a file that
// readers running as other users need, whatever the umask); on failure the temporary file is
// removed and the target is left as it was.
DurableWriteResult writeFileDurably(const std::string& path, const uint8_t* data, size_t size,
                                    ExistingFile existing,
                                    std::optional<mode_t> exactMode = std::nullopt);

}  // namespace rudovad::tools
