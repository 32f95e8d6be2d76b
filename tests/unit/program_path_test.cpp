/*
 * Checks how a program is looked up along a search path, using real files and directories with
 * chosen modes and owners. Each test gets its own temporary tree, writes paths as {x} placeholders
 * that are expanded to places in that tree, and compares both the program found and the
 * directories accepted. The user's rights are given to the lookup as rules, so one run covers the
 * cases for root and for an ordinary user. Only the cases that need files of another owner depend
 * on who runs the tests.
 */
#include "host/program_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace rudovad {
namespace {

// Any id other than root's would serve; chown takes a bare number, so no account with this id has
// to exist.
constexpr uid_t kOtherUser = 1000;

// A tree of search directories under a fresh temporary directory:
//   a/     0755  tool 0755, plain 0644, gwtool 0775, usertool 0755 (user 1000), sub/ (directory)
//   b/     0755  tool, plain, gwtool, usertool, sub: all 0755 and root's
//   ww/    0777  tool        gw/ 0775  tool        userdir/ 0755 (user 1000)  tool
//   file         a regular file where a directory is expected
class SearchTree : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the pattern must be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/rudovad-path-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        makeDirectory("a", 0755);
        makeDirectory("b", 0755);
        makeDirectory("ww", 0777);
        makeDirectory("gw", 0775);
        makeDirectory("userdir", 0755);
        makeDirectory("a/sub", 0755);
        makeFile("a/tool", 0755);
        makeFile("a/plain", 0644);
        makeFile("a/gwtool", 0775);
        makeFile("a/usertool", 0755);
        // b holds an acceptable file for each name that a case may refuse in a, so a refusal shows
        // as a result from b instead of as nothing found.
        for (const char* name : {"tool", "plain", "gwtool", "usertool", "sub"}) {
            makeFile(std::string("b/") + name, 0755);
        }
        makeFile("ww/tool", 0755);
        makeFile("gw/tool", 0755);
        makeFile("userdir/tool", 0755);
        makeFile("file", 0755);
        // Only root may give files away. For other users these two entries keep the owner of the
        // rest of the tree, and the test that depends on the difference skips itself.
        if (geteuid() == 0) {
            ASSERT_EQ(chown(at("a/usertool").c_str(), kOtherUser, kOtherUser), 0);
            ASSERT_EQ(chown(at("userdir").c_str(), kOtherUser, kOtherUser), 0);
        }
    }
    void TearDown() override {
        const std::string command = "rm -rf '" + root_ + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

  public:
    std::string at(const std::string& relative) const { return root_ + "/" + relative; }

    // "{x}" in text becomes the path of x in the tree.
    std::string expand(const std::string& text) const {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            // A brace without a closing partner is copied as it stands. In {a}:{b} the first brace
            // is at 0 and its partner at 2, so the name is the one character between; i then moves
            // to 2 and the loop's own step goes on to the colon.
            const size_t close = text.find('}', i);
            if (text[i] == '{' && close != std::string::npos) {
                out += at(text.substr(i + 1, close - i - 1));
                i = close;
            } else {
                out += text[i];
            }
        }
        return out;
    }

  private:
    void makeDirectory(const std::string& relative, mode_t mode) {
        // mkdir's mode is cut down by the umask, so the directory is made private first and chmod
        // then sets the exact mode; otherwise 0777 could end up as 0755 and the writable cases
        // would test nothing.
        ASSERT_EQ(mkdir(at(relative).c_str(), 0700), 0);
        ASSERT_EQ(chmod(at(relative).c_str(), mode), 0);
    }
    void makeFile(const std::string& relative, mode_t mode) {
        // The unnamed stream is closed at the end of this statement, so the content is written
        // before the mode changes.
        std::ofstream(at(relative)) << "#!/bin/sh\n";
        ASSERT_EQ(chmod(at(relative).c_str(), mode), 0);
    }

    std::string root_;
};

// One lookup and its expected outcome. The path, found and searchPath texts may hold {x}
// placeholders, because the tree's place is known only when the test runs.
struct LookupCase {
    const char* name;
    const char* path;
    bool root;
    const char* program;
    const char* found;       // "" when not found
    const char* searchPath;  // the accepted directories
};

void expectLookups(const SearchTree& tree, const std::vector<LookupCase>& cases) {
    for (const LookupCase& c : cases) {
        // The rules keep only a pointer to this text, so it needs a name of its own that lives
        // until the lookup is done.
        const std::string pathValue = tree.expand(c.path);
        SearchRules rules;
        rules.pathValue = pathValue.c_str();
        // Taken from the case and not from geteuid(), so the stricter rules for root can be asked
        // for by any user.
        rules.effectiveRoot = c.root;
        const ProgramLookup lookup = findProgram(c.program, rules);
        EXPECT_EQ(lookup.path, tree.expand(c.found)) << c.name;
        EXPECT_EQ(lookup.searchPath, tree.expand(c.searchPath)) << c.name;
    }
}

// Directories and programs are judged separately. For root, ww and gw drop out of the accepted
// directories, but a stays listed even when its gwtool is refused and the one in b is taken. A
// lookup that finds nothing still reports the accepted directories.
TEST_F(SearchTree, LookupPerCase) {
    expectLookups(
        *this,
        {
            {"first match wins", "{a}:{b}", false, "tool", "{a}/tool", "{a}:{b}"},
            {"order decides", "{b}:{a}", false, "tool", "{b}/tool", "{b}:{a}"},
            {"relative and empty entries skipped", "::relative:.:{b}:", false, "tool", "{b}/tool",
             "{b}"},
            {"non-executable skipped", "{a}:{b}", false, "plain", "{b}/plain", "{a}:{b}"},
            {"directory of that name skipped", "{a}:{b}", false, "sub", "{b}/sub", "{a}:{b}"},
            {"missing directory and file skipped", "{nope}:{file}:{b}", false, "tool", "{b}/tool",
             "{b}"},
            {"not found", "{a}:{b}", false, "missing", "", "{a}:{b}"},
            {"name with a slash", "{a}", false, "sub/x", "", "{a}"},
            {"world-writable directory kept for a user", "{ww}:{b}", false, "tool", "{ww}/tool",
             "{ww}:{b}"},
            {"world-writable directory skipped for root", "{ww}:{b}", true, "tool", "{b}/tool",
             "{b}"},
            {"group-writable directory skipped for root", "{gw}:{b}", true, "tool", "{b}/tool",
             "{b}"},
            {"group-writable program kept for a user", "{a}:{b}", false, "gwtool", "{a}/gwtool",
             "{a}:{b}"},
            {"group-writable program skipped for root", "{a}:{b}", true, "gwtool", "{b}/gwtool",
             "{a}:{b}"},
        });
}

// Files of another user: making them takes root.
TEST_F(SearchTree, OwnershipPerCase) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "giving files to another user needs root";
    }
    expectLookups(*this, {
                             {"program of another user skipped for root", "{a}:{b}", true,
                              "usertool", "{b}/usertool", "{a}:{b}"},
                             {"program of another user kept for a user", "{a}:{b}", false,
                              "usertool", "{a}/usertool", "{a}:{b}"},
                             {"directory of another user skipped for root", "{userdir}:{b}", true,
                              "tool", "{b}/tool", "{b}"},
                             {"directory of another user kept for a user", "{userdir}:{b}", false,
                              "tool", "{userdir}/tool", "{userdir}:{b}"},
                         });
}

TEST_F(SearchTree, SecureModeSearchesOnlyTheSystemDirectories) {
    SearchRules system;
    system.pathValue = kSystemSearchPath;
    // The expected list comes from a lookup over the system path itself, because which of those
    // directories are accepted depends on the machine.
    const std::string systemDirectories = findProgram("sh", system).searchPath;
    ASSERT_NE(systemDirectories.find("/usr/bin"), std::string::npos) << systemDirectories;

    const std::string hostPath = expand("{a}:/usr/bin");
    for (bool root : {false, true}) {
        SearchRules secure;
        secure.pathValue = hostPath.c_str();
        secure.secureExecution = true;
        secure.effectiveRoot = root;
        // Both sides must be judged under the same rights, or their accepted directories could
        // differ for a reason other than secure mode.
        system.effectiveRoot = root;
        // The tree's a directory holds an executable tool and comes first in hostPath, so an empty
        // result shows that the given path was not searched.
        EXPECT_EQ(findProgram("tool", secure).path, "") << root;
        EXPECT_EQ(findProgram("tool", secure).searchPath, findProgram("sh", system).searchPath);
        const std::string shell = findProgram("sh", secure).path;
        EXPECT_FALSE(shell.empty());
        // rfind with position 0 matches only at the very start, so this says that the shell found
        // does not lie in the test tree.
        EXPECT_EQ(shell.rfind(at(""), 0), std::string::npos) << shell;
    }
}

// An unset path and an empty one are different cases: the first falls back to the system
// directories, the second accepts no directory at all.
TEST_F(SearchTree, UnsetPathMeansTheSystemDirectories) {
    SearchRules unset;
    SearchRules system;
    system.pathValue = kSystemSearchPath;
    EXPECT_EQ(vettedDirectories(unset), vettedDirectories(system));
    EXPECT_FALSE(vettedDirectories(unset).empty());
    SearchRules empty;
    empty.pathValue = "";
    EXPECT_TRUE(vettedDirectories(empty).empty());  // set but empty: only the current directory
}

}  // namespace
}  // namespace rudovad
