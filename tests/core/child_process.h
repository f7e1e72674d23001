// Runs a piece of test code in a forked child with its standard output and
// standard error captured, so process-wide state (the logging facade, signal
// handlers, exit) can be tested without touching the test process.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace quarlin::testing {

struct ChildResult {
  std::string out;
  std::string err;
  int exitStatus = -1;  // exit status, or -1 when killed by a signal
  int signal = 0;       // the signal that ended the child, if any
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The child runs `body` and then exits with status 0 (without running the
// test process's exit-time destruction); `body` may end it earlier itself.
inline ChildResult run_in_child(const std::function<void()>& body) {
  char outPath[] = "/tmp/quarlin-child-out-XXXXXX";
  char errPath[] = "/tmp/quarlin-child-err-XXXXXX";
  const int outFd = mkstemp(outPath);
  const int errFd = mkstemp(errPath);
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(outFd, 1);
    dup2(errFd, 2);
    body();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(0);
  }
  ChildResult result;
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  close(outFd);
  close(errFd);
  result.out = read_file(outPath);
  result.err = read_file(errPath);
  unlink(outPath);
  unlink(errPath);
  return result;
}

// A fresh directory under /tmp, removed with its files by the destructor.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/quarlin-test-XXXXXX";
    dirPath = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + dirPath + "'").c_str()); }
  const std::string& path() const { return dirPath; }
  std::string File(const std::string& name, const std::string& content) const {
    const std::string p = dirPath + "/" + name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

 private:
  std::string dirPath;
};

}  // namespace quarlin::testing
