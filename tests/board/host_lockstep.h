// Runs host code in lockstep with the simulated firmware: every file the host thread opens
// (each physical memory access opens the memory file) first waits for one firmware pass. A
// real controller clears the console's byte-waiting bit in hardware when the host acknowledges;
// the simulated one must have done so before the host polls again, whatever the scheduler does.
//
// The hook is a seccomp user notification on openat, installed only in the thread that runs
// the host code. Where the kernel refuses it, the code runs without the hook.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <thread>

#include "sim/firmware.h"

namespace rudovad::testing {

// Installs the filter in the calling thread; returns its notification descriptor or -1.
inline int interceptOpens() {
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])),
                                 filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        return -1;
    }
    return static_cast<int>(
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
}

// Answers the host thread's opens, one firmware pass before each, until it is done.
inline void superviseOpens(int listener, sim::Firmware& firmware, const std::atomic<bool>& done) {
    while (true) {
        struct pollfd waiting = {listener, POLLIN, 0};
        int ready = poll(&waiting, 1, 50);
        if (ready > 0 && (waiting.revents & POLLIN) != 0) {
            struct seccomp_notif request = {};
            if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) {
                continue;
            }
            firmware.serviceOnce();
            struct seccomp_notif_resp response = {};
            response.id = request.id;
            response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
            ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
            continue;
        }
        if (done || (ready > 0 && (waiting.revents & (POLLHUP | POLLERR)) != 0)) {
            return;
        }
    }
}

// Runs host on its own thread; true when its opens were in lockstep with the firmware.
template <typename HostCode>
bool runInLockstep(sim::Firmware& firmware, HostCode host) {
    std::atomic<int> listener{-2};
    std::atomic<bool> done{false};
    std::thread hostThread([&] {
        listener = interceptOpens();
        host();
        done = true;
    });
    while (listener == -2) {
        std::this_thread::yield();
    }
    if (listener >= 0) {
        superviseOpens(listener, firmware, done);
    }
    hostThread.join();
    if (listener < 0) {
        return false;
    }
    close(listener);
    return true;
}

}  // namespace rudovad::testing
