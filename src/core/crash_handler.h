// The crash handler: a symbolised stack trace on standard error when the
// process gets SIGSEGV, SIGABRT or SIGFPE, then exit with the signal number.
//
// Best effort: the trace is formed with streams, allocation and a child
// process (addr2line), none of which is safe in a signal handler. Start-up
// does not install it; a build or caller that wants it installs it first.
#pragma once

#include <cstdint>
#include <string>

namespace quarlin {

// Installs on_crash_signal for SIGSEGV, SIGABRT and SIGFPE, in that order.
void install_crash_handler();

// "Error: signal <n>", the stack trace, then exit(n) so that exit-time
// destruction runs.
void on_crash_signal(int signal);

// Writes the current thread's stack trace to standard error, one entry per
// frame ("#i name +0xoff", "    at <source>", "    address: 0x<addr>").
void print_stack_trace();

// The source location of `address` in `executable` as the addr2line tool
// gives it (-f -C -p); "addr2line failed" when it cannot be started,
// "unknown" when it prints nothing.
std::string addr2line(const std::string& executable, std::uintptr_t address);

}  // namespace quarlin
