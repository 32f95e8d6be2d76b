// The in-process pipeline filters against the real programs: every case runs the real grep,
// sed, awk or date (under LC_ALL=C, as the library runs them) on the same input and compares
// the text printed on standard output and the exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/text_filters.h"

namespace rudovad {
namespace {

// A temporary file holding text, removed with the object.
class InputFile {
  public:
    // The constructor cannot return an error, so a file that could not be made or filled leaves
    // ready() false and the caller has to ask before using path().
    explicit InputFile(const std::string& text) {
        // mkstemp replaces the six X characters in place, so it needs a writable string of its own
        // and not a literal.
        std::string name = (std::filesystem::temp_directory_path() / "rudovad-filter-XXXXXX");
        const int fd = mkstemp(name.data());
        if (fd < 0) {
            return;
        }
        // Set before the writing starts, so that the destructor removes the file even when it was
        // only partly written.
        path_ = name;
        size_t written = 0;
        while (written < text.size()) {
            // write may take fewer bytes than offered, so the loop goes on from where the last one
            // stopped. An error or a zero count ends it and leaves the file incomplete.
            const ssize_t count = write(fd, text.data() + written, text.size() - written);
            if (count <= 0) {
                break;
            }
            written += static_cast<size_t>(count);
        }
        close(fd);
        complete_ = written == text.size();
    }
    ~InputFile() {
        if (!path_.empty()) {
            unlink(path_.c_str());
        }
    }
    // A copy would hold the same path, and the first of the two to be destroyed would remove the
    // file under the other.
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool ready() const { return complete_; }
    const char* path() const { return path_.c_str(); }

  private:
    std::string path_;
    bool complete_ = false;
};

// Runs argv (found on PATH) with input on standard input, standard error discarded, under
// LC_ALL=C and with TZ=timeZone when one is given. Status -1 when the program did not run
// to its end.
FilterOutput runReal(const std::vector<std::string>& argv, const std::string& input,
                     const std::string& timeZone = "") {
    FilterOutput result;
    // Stays -1 on each early return and when a signal ends the program, so it cannot be mistaken
    // for an exit status, which is 0 to 255.
    result.status = -1;
    // Input comes from a file and not a second pipe, so this thread has only output to drain.
    // Feeding and draining two pipes in turn could leave both processes waiting for each other.
    InputFile file(input);
    int pipeEnds[2];
    // The file is checked first, so no pipe is opened when there is no input. O_CLOEXEC keeps both
    // original pipe ends out of the program; the copy made on its standard output does not carry
    // the flag.
    if (!file.ready() || pipe2(pipeEnds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no input file or pipe for " << argv[0];
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, file.path(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The child gets these variables and nothing from the test's own environment, so a TZ set
    // there has no effect here. PATH is what sh uses to find the stages of a pipeline.
    std::vector<std::string> environment = {"LC_ALL=C", "PATH=/usr/bin:/bin"};
    if (!timeZone.empty()) {
        environment.push_back("TZ=" + timeZone);
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        // posix_spawnp takes pointers to non-const char. They point into argv, and those below
        // into environment, so neither vector may change before the spawn.
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& variable : environment) {
        envp.push_back(const_cast<char*>(variable.c_str()));
    }
    envp.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // Must come before the reading: while this process holds a write end, read would never report
    // the end of the output.
    close(pipeEnds[1]);
    char buffer[4096];
    ssize_t count = 0;
    // Drains the pipe before waiting for the child. A program with more output than the pipe holds
    // would block on its write and never exit if waitpid came first.
    while ((count = read(pipeEnds[0], buffer, sizeof buffer)) > 0) {
        result.text.append(buffer, static_cast<size_t>(count));
    }
    close(pipeEnds[0]);
    // Checked only now so that the pipe is closed on this path too. With no child there was no
    // writer left, and the loop above ended at once.
    if (spawned != 0) {
        ADD_FAILURE() << "could not start " << argv[0];
        return result;
    }
    int waitStatus = 0;
    // Only a normal exit gives a status. A non-zero one is a result to compare, such as grep's 1
    // for no match, and not a failure of this helper.
    if (waitpid(child, &waitStatus, 0) == child && WIFEXITED(waitStatus)) {
        result.status = WEXITSTATUS(waitStatus);
    }
    return result;
}

// Shows control characters and bytes above 0x7f in failure messages.
std::string visible(const std::string& text) {
    std::string shown;
    for (unsigned char c : text) {
        // The backslash is escaped as well, as \x5c, so text that spells out \x0a stays distinct
        // from a real line feed. Different texts thus give different shown forms, and comparing
        // those is as strict as comparing the bytes.
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            shown += static_cast<char>(c);
        } else {
            // Four characters and the NUL fit with room to spare, because c is unsigned: a tab
            // becomes \x09 and the byte 0xff becomes \xff.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            shown += escaped;
        }
    }
    return "\"" + shown + "\"";
}

// Compares text and status separately, so a filter that prints the right lines but reports the
// wrong exit status still fails.
void expectSameAsReal(const FilterOutput& inProcess, const FilterOutput& real,
                      const std::string& what, const std::string& input) {
    EXPECT_EQ(visible(inProcess.text), visible(real.text)) << what << " on " << visible(input);
    EXPECT_EQ(inProcess.status, real.status) << what << " on " << visible(input);
}

using namespace std::string_literals;  // "..."s keeps NUL bytes inside a literal

// Lines as lspci, dpkg and rpm print them, and the shapes a filter must get right.
const std::vector<std::string> kLineInputs = {
    "",
    "\n",
    "\n\n\n",
    "   \n\t\t\n \t \n",
    "0000:00:00.0 0600: 8086:3e0f\n0000:03:00.0 0300: 7e3a:a300 (rev 01)\n"
    "0000:03:00.1 0403: 7e3a:a301\n",
    "0000:03:00.0 0300: 7e3a:a300 (rev 01)",
    "0000:03:00.0 0300: 7E3A:a300\n",
    "\tRegion 0: Memory at f0000000 (32-bit, non-prefetchable) [size=16M]\n"
    "\tRegion 2: Memory at 38f0000000 (64-bit, prefetchable) [size=256M]\n"
    "\tRegion 4: I/O ports at e000 [size=128]\n"
    "\tExpansion ROM at f1000000 [disabled] [size=128K]\n",
    "\tRegion 0: Memory at f0000000 (Memory at 5) [size=16M]\r\n"
    "\tRegion 2: Memory at \n"
    "Memory at\n",
    "ii  qorvgpu-dkms   1.4.2-1   amd64   Quorvane Vestral GPU kernel driver\n"
    "rc  qorvgpu-tools  1.3.0-2   amd64   Quorvane Vestral GPU tools\n"
    "ii  qorvgpu-utils\t1.4.2-1\tamd64\tQuorvane Vestral GPU utilities",
    "\nii  qorvgpu-dkms 1.4.2-1 amd64 Quorvane Vestral driver\n",
    "qorvgpu-dkms-1.4.2-1.x86_64\nkernel-6.1.0-1.x86_64\nqorvgpu-utils-1.4.2-1.x86_64\n",
    "  lead and\t\ttrail  \t\n",
    "a\vb\fc\rd e\n",
    "\xff"
    "7e3a:\xfe qorvgpu \xa0ii\xa0 Region \xc3\xa9 Memory at \x80\n",
    "x 7e3a: Region: Memory at 1\0 2 qorvgpu ii\n"s,
    "\0\n7e3a: Region Memory at qorvgpu ii Quorvane Vestral\n"s,
    "no match here\0\n"s,
};

TEST(HostTextFilters, GrepSelectsTheLinesTheRealGrepSelects) {
    // "Date:" occurs in none of the inputs and covers the status for no match; the empty pattern
    // matches every line there is.
    const char* patterns[] = {"7e3a:", "Region", "qorvgpu", "ii", "Quorvane Vestral", "Date:", ""};
    for (const char* pattern : patterns) {
        for (const std::string& input : kLineInputs) {
            expectSameAsReal(grepLines(input, pattern), runReal({"grep", pattern}, input),
                             "grep '"s + pattern + "'", input);
        }
    }
}

TEST(HostTextFilters, SedDeletesThroughTheLastOccurrenceAsTheRealSed) {
    const char* texts[] = {"Memory at ", "Memory at", "aa", "a", ""};
    std::vector<std::string> inputs = kLineInputs;
    inputs.push_back("aaa\nbaab\naaaa\na");
    for (const char* text : texts) {
        for (const std::string& input : inputs) {
            // The text goes into the script unescaped, so these lists must hold no slash and no
            // character that is special in a regular expression.
            const std::string script = "s/^.*"s + text + "//";
            expectSameAsReal(sedDeleteThroughLast(input, text), runReal({"sed", script}, input),
                             "sed '" + script + "'", input);
        }
    }
}

TEST(HostTextFilters, SedDeletesTheFirstOccurrenceAsTheRealSed) {
    // With the empty text the script is s///. To sed an empty pattern means the last one used, and
    // here none came before it.
    const char* texts[] = {"Date: ", "Memory at ", "aa", ""};
    std::vector<std::string> inputs = kLineInputs;
    inputs.push_back("Date: Tue, 02 Apr 2024 12:00:00 +0000\n");
    // Only the first match on a line goes: "Date: Date: x" becomes "Date: x", and "xDate: y"
    // becomes "xy". "Date:z" lacks the space and stays as it is.
    inputs.push_back("Date: Date: x\nxDate: y\nDate:z\nDate: ");
    inputs.push_back("aaa\nbaab\n");
    for (const char* text : texts) {
        for (const std::string& input : inputs) {
            const std::string script = "s/"s + text + "//";
            expectSameAsReal(sedDeleteFirst(input, text), runReal({"sed", script}, input),
                             "sed '" + script + "'", input);
        }
    }
}

TEST(HostTextFilters, AwkPrintsTheFieldsTheRealAwkPrints) {
    // Field 0 is the whole line, and 7 lies beyond the end of the shorter lines, where awk prints
    // an empty line.
    for (size_t field : {0, 1, 2, 3, 7}) {
        const std::string number = std::to_string(field);
        for (const std::string& input : kLineInputs) {
            const std::string every = "{print $" + number + "}";
            expectSameAsReal(awkPrintField(input, field), runReal({"awk", every}, input),
                             "awk '" + every + "'", input);
            // This form looks at the first line even when it is empty: for the input that begins
            // with a line break it prints an empty line and does not move on to the next.
            const std::string first = "NR==1 {print $" + number + "}";
            expectSameAsReal(awkPrintFirstLineField(input, field), runReal({"awk", first}, input),
                             "awk '" + first + "'", input);
        }
    }
}

// Whole pipelines of stages the library used to run, fed the same text: the in-process stages
// chained give what the shell pipeline prints.
TEST(HostTextFilters, ChainedStagesGiveWhatTheShellPipelinePrints) {
    // Pairs a shell pipeline with its in-process chain. The chain passes on only the text of its
    // earlier stages and returns the last stage's status, as a shell pipeline does.
    struct Case {
        const char* pipeline;
        std::function<FilterOutput(const std::string&)> inProcess;
    };
    const std::vector<Case> cases = {
        {"grep 7e3a:", [](const std::string& in) { return grepLines(in, "7e3a:"); }},
        {"grep 'Region' | sed 's/^.*Memory at //' | awk '{print $1}'",
         [](const std::string& in) {
             // The line for Region 0 turns into "f0000000 (32-bit, ..." and then "f0000000". The
             // I/O line of Region 4 has no "Memory at ", passes sed unchanged and comes out as its
             // first word, "Region".
             return awkPrintField(
                 sedDeleteThroughLast(grepLines(in, "Region").text, "Memory at ").text, 1);
         }},
        {"grep qorvgpu | grep ii | grep \"Quorvane Vestral\"| awk  'NR==1 {print $3}'",
         [](const std::string& in) {
             // Each grep narrows the text of the one before, so NR==1 means the first line left
             // over and not the first line of the input. The input starting with an empty line
             // therefore still gives version 1.4.2-1.
             const std::string vestral =
                 grepLines(grepLines(grepLines(in, "qorvgpu").text, "ii").text, "Quorvane Vestral")
                     .text;
             return awkPrintFirstLineField(vestral, 3);
         }},
        {"grep qorvgpu | grep ii | grep \"Quorvane Vestral\"| awk  'NR==1 {print $2}'",
         [](const std::string& in) {
             const std::string vestral =
                 grepLines(grepLines(grepLines(in, "qorvgpu").text, "ii").text, "Quorvane Vestral")
                     .text;
             return awkPrintFirstLineField(vestral, 2);
         }},
        {"grep qorvgpu | awk '{print $1}'",
         [](const std::string& in) { return awkPrintField(grepLines(in, "qorvgpu").text, 1); }},
    };
    for (const Case& c : cases) {
        for (const std::string& input : kLineInputs) {
            // A grep that selects nothing exits with 1, but in the pipelines ending in awk that
            // status is lost and both sides report awk's. In the first case grep is the last
            // stage, so its own status is compared.
            expectSameAsReal(c.inProcess(input), runReal({"sh", "-c", c.pipeline}, input),
                             c.pipeline, input);
        }
    }
}

// Sets TZ for this process (and tzset) while it lives; the previous setting comes back after.
class LocalTimeZone {
  public:
    // TZ belongs to the whole process, so no other thread may be working with local time while
    // this object lives.
    explicit LocalTimeZone(const std::string& zone) {
        const char* previous = std::getenv("TZ");
        // Kept apart from the text because an unset TZ and an empty one differ: unset means the
        // system's default zone, so the destructor must be able to unset it again.
        hadZone_ = previous != nullptr;
        // Copied before setenv, which may overwrite or move the string that getenv points to.
        previous_ = hadZone_ ? previous : "";
        setenv("TZ", zone.c_str(), 1);
        // Makes the C library take up the new value; not every local time function does so by
        // itself.
        tzset();
    }
    ~LocalTimeZone() {
        if (hadZone_) {
            setenv("TZ", previous_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    // A copy would put the old zone back a second time, possibly while another object has its own
    // zone set.
    LocalTimeZone(const LocalTimeZone&) = delete;
    LocalTimeZone& operator=(const LocalTimeZone&) = delete;

  private:
    bool hadZone_ = false;
    std::string previous_;
};

// The zones of the installed time zone database the dates are checked in.
std::vector<std::string> installedZones() {
    std::vector<std::string> zones;
    for (const char* zone :
         {"UTC", "Europe/Berlin", "America/New_York", "Asia/Tokyo", "Pacific/Kiritimati"}) {
        // A zone missing on this machine is left out: the C library would quietly treat the name
        // as UTC, and the run would add nothing.
        if (std::filesystem::exists(std::string("/usr/share/zoneinfo/") + zone)) {
            zones.push_back(zone);
        }
    }
    return zones;
}

// date -d "$(cat)" +%Y.%m.%d: the date text reaches date through $(...) as in the pipeline.
FilterOutput realDate(const std::string& dateText, const std::string& zone) {
    // The shell strips all line breaks at the end of $(...), so a date followed by several of them
    // reads like one without. Those inside the text stay, and the quotes keep the whole text one
    // argument.
    return runReal({"sh", "-c", "date -d \"$(cat)\" +%Y.%m.%d"}, dateText, zone);
}

// What formatChangelogDate gives in the form of the real command's output.
FilterOutput inProcessDate(const std::string& dateText, const std::string& zone) {
    // Has to live until formatChangelogDate returns, since the day it gives depends on the local
    // zone. Noon UTC on 02 Apr is 02:00 on 03 Apr in Pacific/Kiritimati, 14 hours ahead.
    LocalTimeZone local(zone);
    // A marker that no date can produce: after a failure it must still be there, which shows that
    // the output is written only on success.
    std::string day = "unchanged";
    FilterOutput result;
    if (formatChangelogDate(dateText, day)) {
        result.text = day + "\n";
    } else {
        EXPECT_EQ(day, "unchanged") << visible(dateText);
        result.status = 1;
    }
    return result;
}

TEST(HostTextFilters, ChangelogDatesGiveTheDayTheRealDateGivesInEveryZone) {
    const std::vector<std::string> zones = installedZones();
    // Without any zone the loops below would run no comparison and the test would pass having
    // checked nothing.
    ASSERT_FALSE(zones.empty());
    // The offsets probe a limit of 24 hours: +2360 is 23 * 60 + 60 = 1440 minutes and accepted,
    // +2361 is one minute more and rejected. Year 9999 at 23:00 -0500 is already 10000 in UTC, and
    // year 0000 at +0100 falls back into the year before. February 29 is valid in 2000 but not in
    // 1900.
    const char* dates[] = {
        // Accepted by both.
        "Tue, 02 Apr 2024 12:00:00 +0000",
        "Tue, 02 Apr 2024 12:00:00 +0000\n",
        "Tue, 02 Apr 2024 12:00:00 +0000\n\n\n",
        "Mon, 01 Jan 2024 00:00:00 +0000",
        "Sun, 31 Dec 2023 23:59:59 +0000",
        "Tue, 02 Apr 2024 23:30:00 -0500",
        "Tue, 02 Apr 2024 00:30:00 +1400",
        "Tue, 02 Apr 2024 23:30 +0530",
        "Tue, 02 Apr 2024 3:05:00 -0000",
        "2 Apr 2024 12:00:00 +0000",
        "tue, 02 apr 2024 20:00:00 utc",
        "TUE, 02 APR 2024 20:00:00 GMT",
        "Tue, 02 Apr 2024 20:00:00 Z",
        "Tue, 02 Apr 2024 20:00:00 ut",
        "Tue,02 Apr 2024 12:00:00 +0000",
        "Tue 02 Apr 2024 12:00:00 +0000",
        "Tue02 Apr 2024 12:00:00 +0000",
        "Tue , 02 Apr 2024 12:00:00 +0000",
        "Wed, 02 Apr 2024 12:00:00 +0000",  // the day name is not checked against the date
        "\t Tue,\t02  Apr\t2024 12:00:00\t+0000 \t",
        "Tue, 02 Apr 2024 12:00:00 +0000\r",
        "Thu, 29 Feb 2024 22:00:00 +0000",
        "Tue, 29 Feb 2000 02:00:00 +0000",
        "Fri, 31 Dec 9999 23:00:00 -0500",
        "Sat, 01 Jan 0000 00:00:00 +0100",
        "Thu, 01 Jan 1970 00:00:00 +0000",
        "Wed, 31 Dec 1969 23:59:59 +0000",
        "Tue, 02 Apr 2024 12:00:00 +2400",
        "Tue, 02 Apr 2024 12:00:00 -2400",
        "Tue, 02 Apr 2024 12:00:00 +2360",
        "Tue, 02 Apr 2024 12:00:00 +0099",
        "Sat, 31 Dec 1994 09:00:00 +0000",
        "Sun, 01 Jan 1995 12:00:00 +0000",
        "Sun, 31 Mar 2024 01:30:00 +0000",
        "Sun, 03 Nov 2024 05:30:00 +0000",
        // Rejected by both.
        "Sat, 31 Feb 2024 12:00:00 +0000",
        "Wed, 29 Feb 2023 12:00:00 +0000",
        "Thu, 29 Feb 1900 12:00:00 +0000",
        "00 Apr 2024 12:00:00 +0000",
        "32 Jan 2024 12:00:00 +0000",
        "Tue, 02 Apr 2024 24:00:00 +0000",
        "Tue, 02 Apr 2024 23:60:00 +0000",
        "Tue, 02 Apr 2024 23:59:60 +0000",
        "Tue, 02 Apr 2024 12:00:00 +2361",
        "Tue, 02 Apr 2024 12:00:00 +2500",
        "Xyz, 02 Apr 2024 12:00:00 +0000",
        "Tue,, 02 Apr 2024 12:00:00 +0000",
        ", 02 Apr 2024 12:00:00 +0000",
        "Tue, 02 Apr 2024 12:00:00 +0000,",
        "Tue, 02 Apr 2024 12:00:00 +0000 +0000",
        "Tue, 02 Foo 2024 12:00:00 +0000",
        "Tue, 02 Apr 2024 1200 +0000",
        "Tue, 02 Apr 2024 12:00:00 +0000\nTue, 09 Apr 2024 12:00:00 +0000",
        "Tue, 02 Apr 2024 12:00:00 +0000\n\nTue, 09 Apr 2024 12:00:00 +0000\n",
        "garbage",
    };
    for (const std::string& zone : zones) {
        for (const char* date : dates) {
            expectSameAsReal(inProcessDate(date, zone), realDate(date, zone), "date in " + zone,
                             date);
        }
    }
}

// Texts date reads but no changelog date looks like; for the empty ones date would even print
// today. The library gives no date for them.
TEST(HostTextFilters, ChangelogDatesNarrowerThanDateAreRejected) {
    const char* dates[] = {
        "",
        "\n",
        "   \t",
        "Tue, 02 Apr 2024 12:00:00",
        "Tue, 02 Apr 2024 12:00:00 EST",
        "Tuesday, 02 Apr 2024 12:00:00 +0000",
        "Tue, 02 April 2024 12:00:00 +0000",
        "Tue, 02 Apr 24 12:00:00 +0000",
        "Tue, 002 Apr 2024 12:00:00 +0000",
        "Tue, 02 Apr 2024 12:00:00.5 +0000",
        "Tue, 02 Apr 2024 12:00:00 +0000 (UTC)",
        "Tue, 02 Apr 2024 12:00:00 +05",
        "Tue, 02 Apr 2024 12:00:00 +05:30",
        "Tue, 02 Apr 2024 12:00:00+0000",
        "Tue, 02 Apr 2024\n12:00:00 +0000",
    };
    for (const char* date : dates) {
        // Guards the list itself: an entry that date rejects as well shows no difference between
        // the two and does not belong here.
        EXPECT_EQ(realDate(date, "UTC").status, 0) << "date reads " << visible(date);
        EXPECT_EQ(inProcessDate(date, "UTC").status, 1) << visible(date);
    }
    // Handled apart from the list because a const char* ends at the first NUL and would lose it.
    // The s suffix keeps the byte, so an otherwise valid date must be rejected for it.
    std::string day = "unchanged";
    EXPECT_FALSE(formatChangelogDate("Tue, 02 Apr 2024 12:00:00 +0000\0"s, day));
    EXPECT_EQ(day, "unchanged");
}

// The date pipeline as a whole, from what dpkg-parsechangelog prints.
TEST(HostTextFilters, ChangelogDatePipelineGivesWhatTheShellGives) {
    // The exit status of this command is that of date; what grep and sed return inside $(...) does
    // not reach it.
    const char* pipeline = "date -d \"$(grep Date: | sed 's/Date: //')\" +%Y.%m.%d";
    // The first date, 23:30 at -0500, is 04:30 on the next day in UTC and so gives 2024.04.03
    // there. In the third listing both Date lines pass, and the resulting two-line text is no
    // date.
    const char* listings[] = {
        "Source: qorvgpu\nVersion: 1.4.2-1\nDistribution: unstable\nUrgency: medium\n"
        "Maintainer: Build Team <build@example.org>\nDate: Tue, 02 Apr 2024 23:30:00 -0500\n"
        "Changes:\n qorvgpu (1.4.2-1) unstable; urgency=medium\n",
        "Date: Sun, 31 Dec 2023 23:59:59 +0000",
        "Date: Tue, 02 Apr 2024 12:00:00 +0000\nDate: Tue, 09 Apr 2024 12:00:00 +0000\n",
        "Date:Tue, 02 Apr 2024 12:00:00 +0000\n",
    };
    for (const std::string& zone : installedZones()) {
        for (const char* listing : listings) {
            // grep looks for "Date:" but sed deletes "Date: " with its space. For the last listing
            // the line is therefore found yet keeps its prefix, and reaches the date step as
            // "Date:Tue, ...".
            const FilterOutput value = sedDeleteFirst(grepLines(listing, "Date:").text, "Date: ");
            const FilterOutput real = runReal({"sh", "-c", pipeline}, listing, zone);
            expectSameAsReal(inProcessDate(value.text, zone), real, "date pipeline in " + zone,
                             listing);
        }
    }
}

}  // namespace
}  // namespace rudovad
