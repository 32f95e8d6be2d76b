// One program started for the command runner, and its end.
//
// The host may ignore SIGCHLD (the kernel then reaps its children at once and their status is
// lost) or reap everything with waitpid(-1, ...) in a handler. A clone child whose exit signal is
// 0 escapes both: it is never reaped automatically, waitpid(-1) does not see it without
// __WCLONE, and its end sends no signal. But execve sets a child's exit signal back to SIGCHLD,
// so the program itself cannot be such a child. It is started by a waiter instead: a clone child
// with exit signal 0 that never executes anything. The waiter starts the program as its own
// child (with SIGCHLD at its default there), reaps it and writes its wait status into a report
// pipe. The host never sees the waiter, nor the program, whose parent is the waiter.
//
// Every program goes through the waiter, whatever the host's SIGCHLD disposition: a program
// started as the host's own child could be taken by a host thread waiting for any child.
//
// The waiter shares the host's memory (a clone with CLONE_VM and a stack of its own, mapped
// before it starts and unmapped once it is reaped), so starting it copies none of the host's
// page tables. It runs nothing but system calls made straight from inline assembly: no library
// code, and never errno, which is the host thread's. The program is started from it the way
// posix_spawn does (CLONE_VM | CLONE_VFORK, then execve), with everything both need prepared
// before the waiter exists. On CPUs without those system calls the waiter is a fork of the
// calling thread instead.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "common/deadline.h"
#include "common/descriptors.h"

namespace rudovad {

enum class LaunchResult {
    Started,
    NotFound,  // the program was gone when it was to be executed
    Failed,    // no pipe, no /dev/null, no process, or the program could not be executed
};

class ChildProcess {
  public:
    ChildProcess();
    // A waiter still running is killed with its process group and reaped.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Runs the program at path (absolute) with argv and exactly the environment given, its
    // standard input and error on /dev/null, its standard output a pipe read by output(), in a
    // process group of its own (the waiter's) and with no other descriptor of the host. A
    // program that cannot be executed shows in reap().
    LaunchResult launch(const std::string& path, const std::vector<std::string>& argv,
                        const std::vector<std::string>& environment);

    // Read end of its standard output, non-blocking.
    int output() const { return output_.get(); }
    void closeOutput() { output_.reset(); }

    // Waits for the waiter to end (it ends right after the program), until the deadline at the
    // latest; true when it has ended. It stays unreaped, so its process id and the group id
    // cannot be reused yet.
    bool awaitEnd(Deadline deadline);

    // Kills the process group of the waiter: the waiter, the program and what it started.
    void kill();

    // Kills what is left in the group, reaps the waiter and gives the program's wait status.
    // kFailed when the program could not be executed, kNotFound when it had gone; false (with
    // kStarted) when there is no status to vouch for: the waiter was killed or taken by someone.
    bool reap(int& status, LaunchResult& launch);

  private:
    struct LaunchState;

    pid_t pid_ = -1;  // the waiter; also the process group
    UniqueFd output_;
    UniqueFd report_;      // the waiter's report: the program's wait status and exec error
    UniqueFd exitNotice_;  // pidfd of the waiter, readable once it has ended; empty on old kernels
    // What the waiter and the program read (arguments, environment, descriptors) and their
    // stacks: kept until the waiter is reaped, since the waiter may share this memory.
    std::unique_ptr<LaunchState> state_;
};

}  // namespace rudovad
