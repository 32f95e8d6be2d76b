// System calls for code that runs in a process sharing the host's memory and thread-local
// storage: the kernel's calling convention straight from inline assembly, so no library code
// runs and errno, which would be the calling thread's, is never written.
#pragma once

#include <sys/syscall.h>

#if defined(__x86_64__) || defined(__aarch64__)
#define RUDOVAD_RAW_SYSTEM_CALLS 1
#endif

#ifdef RUDOVAD_RAW_SYSTEM_CALLS

namespace rudovad::raw {

// The kernel answers an error with -errno, always in this range.
constexpr long kLowestError = -4095;

[[gnu::always_inline]] inline bool failed(long result) {
    return result < 0 && result >= kLowestError;
}

// The result of the system call, or -errno.
[[gnu::always_inline]] inline long systemCall(long number, long a1 = 0, long a2 = 0, long a3 = 0,
                                              long a4 = 0, long a5 = 0, long a6 = 0) {
#if defined(__x86_64__)
    long result = number;
    register long r10 __asm__("r10") = a4;
    register long r8 __asm__("r8") = a5;
    register long r9 __asm__("r9") = a6;
    __asm__ volatile("syscall"
                     : "+a"(result)
                     : "D"(a1), "S"(a2), "d"(a3), "r"(r10), "r"(r8), "r"(r9)
                     : "rcx", "r11", "memory");
    return result;
#else
    register long x8 __asm__("x8") = number;
    register long x0 __asm__("x0") = a1;
    register long x1 __asm__("x1") = a2;
    register long x2 __asm__("x2") = a3;
    register long x3 __asm__("x3") = a4;
    register long x4 __asm__("x4") = a5;
    register long x5 __asm__("x5") = a6;
    __asm__ volatile("svc #0"
                     : "+r"(x0)
                     : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4), "r"(x5)
                     : "memory");
    return x0;
#endif
}

// A clone child that starts at entry(argument) on the stack below stackTop (16-byte aligned)
// and ends with exit when entry returns: it never comes back into the caller's frame, whose
// stack it may share. The child's id, or -errno. No parent, child or TLS address is passed.
[[gnu::always_inline]] inline long cloneOnStack(unsigned long flags, char* stackTop,
                                                int (*entry)(void*), void* argument) {
#if defined(__x86_64__)
    long result = SYS_clone;
    register long parentTid __asm__("rdx") = 0;
    register long childTid __asm__("r10") = 0;
    register long tls __asm__("r8") = 0;
    register int (*entryRegister)(void*) __asm__("r12") = entry;
    register void* argumentRegister __asm__("r13") = argument;
    __asm__ volatile(
        "syscall\n\t"
        "testq %%rax, %%rax\n\t"
        "jnz 1f\n\t"
        "xorl %%ebp, %%ebp\n\t"
        "movq %%r13, %%rdi\n\t"
        "callq *%%r12\n\t"
        "movl %%eax, %%edi\n\t"
        "movl %[exitCall], %%eax\n\t"
        "syscall\n\t"
        "hlt\n"
        "1:"
        : "+a"(result)
        : "D"(flags), "S"(stackTop), "r"(parentTid), "r"(childTid), "r"(tls), "r"(entryRegister),
          "r"(argumentRegister), [exitCall] "i"(SYS_exit)
        : "rcx", "r11", "memory");
    return result;
#else
    register long x8 __asm__("x8") = SYS_clone;
    register long x0 __asm__("x0") = static_cast<long>(flags);
    register char* x1 __asm__("x1") = stackTop;
    register long x2 __asm__("x2") = 0;
    register long x3 __asm__("x3") = 0;
    register long x4 __asm__("x4") = 0;
    register int (*x10)(void*) __asm__("x10") = entry;
    register void* x11 __asm__("x11") = argument;
    __asm__ volatile(
        "svc #0\n\t"
        "cbnz x0, 1f\n\t"
        "mov x29, xzr\n\t"
        "mov x30, xzr\n\t"
        "mov x0, x11\n\t"
        "blr x10\n\t"
        "mov x8, %[exitCall]\n\t"
        "svc #0\n\t"
        "brk #0\n"
        "1:"
        : "+r"(x0)
        : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4), "r"(x10), "r"(x11), [exitCall] "i"(SYS_exit)
        : "memory");
    return x0;
#endif
}

}  // namespace rudovad::raw

#endif
