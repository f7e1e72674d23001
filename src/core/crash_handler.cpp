/*
 * Prints a frame-by-frame stack trace to standard error on three fatal signals and then exits.
 * libunwind walks the frames of the current thread. For each frame, locate finds the loaded object
 * that holds the address and makes the address relative to that object where needed. addr2line
 * then runs the external tool through a shell pipe to turn it into a function name and a source
 * line.
 */
#include "core/crash_handler.h"

#define UNW_LOCAL_ONLY
#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <libunwind.h>
#include <link.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

namespace quarlin {
namespace {

std::string executable_path() {
  char buffer[1024];
  // readlink adds no terminating zero, so the returned length bounds the string.
  const ssize_t n = readlink("/proc/self/exe", buffer, 1023);
  if (n <= 0) return "unknown";
  return std::string(buffer, static_cast<std::size_t>(n));
}

std::string demangle(const char* name) {
  int status = 0;
  char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  // Names that are not mangled C++, such as C functions, make __cxa_demangle fail and are returned
  // unchanged; a successful result is malloc'd and freed here.
  if (status != 0 || out == nullptr) return name;
  std::string text(out);
  std::free(out);
  return text;
}

// Quotes for the shell: the path is the only free text on the command line.
std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // Each quote closes the quoted run, adds an escaped quote and reopens it: it's becomes
      // 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Where addr2line has to look for `ip`: position-independent objects (the
// executable included) are loaded at a random base, so the tool needs the
// address relative to that base, and a frame in a shared library needs that
// library's file, not the executable's.
struct Location {
  std::string file;
  std::uintptr_t address;
};

Location locate(const std::string& exe, std::uintptr_t ip) {
  Location where{exe, ip};
  Dl_info self{};
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(ip), &info) == 0 || info.dli_fbase == nullptr) return where;
  const auto* header = static_cast<const ElfW(Ehdr)*>(info.dli_fbase);
  // ET_DYN covers shared libraries and position-independent executables; a fixed-address
  // executable keeps the absolute address.
  if (header->e_type == ET_DYN) where.address = ip - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  // The object with the same load base as print_stack_trace counts as the executable and keeps the
  // /proc path as its file.
  const bool inExecutable = dladdr(reinterpret_cast<void*>(&print_stack_trace), &self) != 0 &&
                            self.dli_fbase == info.dli_fbase;
  if (!inExecutable && info.dli_fname != nullptr && info.dli_fname[0] != '\0') where.file = info.dli_fname;
  return where;
}

}  // namespace

std::string addr2line(const std::string& executable, std::uintptr_t address) {
  std::ostringstream command;
  // The tool's error output is discarded, so a missing tool or unreadable file shows as "unknown"
  // instead of shell noise.
  command << "addr2line -e " << shell_quote(executable) << " -f -C -p 0x" << std::hex << address << " 2>/dev/null";
  FILE* pipe = popen(command.str().c_str(), "r");
  if (pipe == nullptr) return "addr2line failed";
  std::string output;
  char piece[512];
  std::size_t n;
  while ((n = std::fread(piece, 1, sizeof(piece), pipe)) > 0) output.append(piece, n);
  pclose(pipe);
  if (!output.empty() && output.back() == '\n') output.pop_back();
  if (output.empty()) return "unknown";
  return output;
}

void print_stack_trace() {
  unw_context_t context;
  unw_cursor_t cursor;
  unw_getcontext(&context);
  unw_init_local(&cursor, &context);

  const std::string exe = executable_path();
  std::cerr << "Stack trace with exact source lines:\n"
            << "====================================\n"
            << "Executable: " << exe << "\n\n";

  // The first unw_step moves from this function's frame to its caller, so #0 is the caller and
  // print_stack_trace itself is never listed.
  for (int i = 0; unw_step(&cursor) > 0; ++i) {
    unw_word_t ip = 0;
    unw_get_reg(&cursor, UNW_REG_IP, &ip);
    if (ip == 0) break;
    std::cerr << "#" << i << " ";
    char name[512];
    unw_word_t offset = 0;
    if (unw_get_proc_name(&cursor, name, sizeof(name), &offset) != 0) {
      std::cerr << "??";
    } else {
      // The base goes back to decimal because the frame number of the next entry is printed in the
      // stream's current base.
      std::cerr << demangle(name) << " +0x" << std::hex << offset << std::dec;
    }
    std::cerr << "\n";
    const Location where = locate(exe, static_cast<std::uintptr_t>(ip));
    std::cerr << "    at " << addr2line(where.file, where.address) << "\n";
    std::cerr << "    address: 0x" << std::hex << ip << std::dec << "\n\n";
  }
  std::cerr.flush();
}

void on_crash_signal(int signal) {
  std::cerr << "Error: signal " << signal << std::endl;
  print_stack_trace();
  // The exit status is the signal number, for example 11 for SIGSEGV on Linux.
  std::exit(signal);
}

void install_crash_handler() {
  std::signal(SIGSEGV, on_crash_signal);
  std::signal(SIGABRT, on_crash_signal);
  std::signal(SIGFPE, on_crash_signal);
}

}  // namespace quarlin
