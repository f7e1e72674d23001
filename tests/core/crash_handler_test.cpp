/*
 * Each crash runs in a child process, which installs the crash handler and then either writes
 * through a null pointer in a named function or raises the signal directly. The handler must turn
 * every such signal into a normal exit whose status is the signal number. Before that it must
 * write a fixed heading, the executable and frames in a set layout to standard error.
 */
#include "core/crash_handler.h"

#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <string>

#include "child_process.h"

namespace quarlin {
namespace {

// noinline keeps this frame on the stack so the trace can name it, and volatile keeps the compiler
// from dropping or folding the store through a null pointer.
__attribute__((noinline)) void crash_in_a_named_function(volatile int* target) {
  *target = 42;
}

TEST(CrashHandlerTest, SignalsEndWithTheirNumberAndATrace) {
  struct Case {
    int signal;
    bool realFault;
    const char* why;
  };
  const Case cases[] = {
      {SIGSEGV, true, "a real null write"},
      {SIGABRT, false, "abort"},
      {SIGFPE, false, "floating point signal"},
  };
  for (const Case& c : cases) {
    testing::ChildResult r = testing::run_in_child([&] {
      install_crash_handler();
      if (c.realFault) {
        crash_in_a_named_function(nullptr);
      } else {
        std::raise(c.signal);
      }
    });
    // A signal of 0 means the child was not killed and exited normally, so the handler caught the
    // signal and chose the status itself.
    EXPECT_EQ(r.signal, 0) << c.why;
    EXPECT_EQ(r.exitStatus, c.signal) << c.why;
    const std::string head = "Error: signal " + std::to_string(c.signal) +
                             "\nStack trace with exact source lines:\n====================================\nExecutable: ";
    // rfind with position 0 can only match at index 0, so this asserts that standard error begins
    // with the heading.
    EXPECT_EQ(r.err.rfind(head, 0), 0u) << r.err;
    // Every frame: "#i name +0xoff" or "#i ??", then the source, the address and an empty line.
    static const std::regex frame(R"(#\d+ (\?\?|\S.* \+0x[0-9a-f]+)\n    at .+\n    address: 0x[0-9a-f]+\n\n)");
    EXPECT_TRUE(std::regex_search(r.err, frame)) << r.err;
    if (c.realFault) {
      // Only the real fault runs through a function of this file, so only that case can expect its
      // name and a source line here.
      EXPECT_NE(r.err.find("crash_in_a_named_function"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("crash_handler_test.cpp:"), std::string::npos) << "source lines resolved: " << r.err;
    }
  }
}

TEST(CrashHandlerTest, Addr2lineFailures) {
  EXPECT_EQ(addr2line("/nonexistent/quarlin-binary", 0x1234), "unknown");
}

}  // namespace
}  // namespace quarlin
