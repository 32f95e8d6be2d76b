/*
 * Writes the shell scripts that stand in for system tools, and the plain files beside them. Each
 * script is a common head, which logs the call and its parent process, followed by the tool's own
 * body or by a "not found" ending. All of them pass through writeTextFile, which makes missing
 * directories, and are then marked executable.
 */
#include "sim/stand_in.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace rudovad::sim {

namespace {

std::string scriptHead(const std::string& root, const std::string& logName) {
    // Arguments are logged only if there are some: "lspci -Dn", or "lspci" without a trailing
    // space.
    return "#!/bin/sh\n"
           "# Stand-in of a simulated machine (" +
           root +
           ").\n"
           "data=" +
           shellQuote(root + "/data") +
           "\n"
           "printf '%s\\n' \"" +
           logName + "${*:+ $*}\" >>" + shellQuote(root + "/log/commands.log") +
           "\n"
           "parent_name=; grandparent=\n"
           "while read -r key value; do\n"
           "  case \"$key\" in Name:) parent_name=$value ;; PPid:) grandparent=$value ;; esac\n"
           "done 2>/dev/null </proc/\"$PPID\"/status\n"
           "printf '%s %s %s %s\\n' \"$PPID\" " +
           shellQuote(logName) + " \"$grandparent\" \"$parent_name\" >>" +
           shellQuote(root + "/log/parents.log") + "\n";
}

void writeScript(const std::string& root, const std::string& name, const std::string& text) {
    std::string path = root + "/bin/" + name;
    writeTextFile(path, text);
    if (chmod(path.c_str(), 0755) != 0) {
        throw std::runtime_error("cannot make " + path + " executable");
    }
}

}  // namespace

std::string shellQuote(const std::string& text) {
    // For example, it's becomes 'it'\''s': the quote is closed, an escaped one added, and the
    // quoting reopened.
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

void writeTextFile(const std::string& path, const std::string& text) {
    std::filesystem::path file(path);
    std::error_code error;
    // An error here is not checked, since opening the file then fails and is reported below.
    std::filesystem::create_directories(file.parent_path(), error);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closed before the test, so that a failed flush is noticed too.
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

void writeStandIn(const std::string& root, const std::string& name, const std::string& body) {
    writeScript(root, name, scriptHead(root, name) + body);
}

void writeMissingStandIn(const std::string& root, const std::string& name) {
    writeScript(root, name,
                scriptHead(root, name + "(missing)") + "echo " + shellQuote(name + ": not found") +
                    " >&2\nexit 127\n");
}

}  // namespace rudovad::sim
