/*
 * Writes the object files embedded in the executable into a fresh temporary directory and points
 * LIBXDP_OBJECT_PATH at it. One function-local ObjectDir holds the directory's path and the pid
 * that made it. Its destructor removes the files at static destruction, and a failed
 * provide_xdp_objects removes them too. All three public functions take the same mutex, so making,
 * reading and removing the directory never interleave.
 */
#include "capture/xdp_objects.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "bpf/xsk_def_objects.h"

namespace quarlin {
namespace {

constexpr const char* kObjectPathVariable = "LIBXDP_OBJECT_PATH";

// An empty path means no directory exists. The owner pid lets a forked child, which inherits this
// object, skip the removal.
struct ObjectDir {
  std::string path;
  pid_t owner = 0;

  // Unlinks each embedded object's file by name, then the directory itself. Clearing path makes a
  // second call do nothing and lets provide_xdp_objects make a new directory.
  void Remove() {
    if (path.empty() || getpid() != owner) return;  // a forked child leaves the parent's copy alone
    for (size_t i = 0; i < quarlin_bpf_object_count; i++) {
      ::unlink((path + "/" + quarlin_bpf_objects[i].name).c_str());
    }
    ::rmdir(path.c_str());
    path.clear();
  }
  ~ObjectDir() { Remove(); }
};

// A function-local static is constructed on its first call, so the mutex exists whatever the order
// of static initialisation.
std::mutex& dir_mutex() {
  static std::mutex m;
  return m;
}

ObjectDir& object_dir() {
  static ObjectDir dir;
  return dir;
}

// O_EXCL refuses a file that already exists, and mode 0600 keeps it private. The loop keeps
// writing after partial writes until the whole range [start, end) is on disk.
Error write_file(const std::string& path, const unsigned char* start, const unsigned char* end) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return make_error("create ", path, ": ", std::strerror(errno));
  const unsigned char* p = start;
  while (p < end) {
    ssize_t n = ::write(fd, p, static_cast<size_t>(end - p));
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write counts as a failure, so the loop cannot spin without progress.
    if (n <= 0) {
      Error e = make_error("write ", path, ": ", std::strerror(errno));
      ::close(fd);
      return e;
    }
    p += n;
  }
  // A failing close can be the only report of a failed write, so it is returned as an error.
  if (::close(fd) != 0) return make_error("close ", path, ": ", std::strerror(errno));
  return Error();
}

}  // namespace

Error provide_xdp_objects() {
  std::lock_guard<std::mutex> lock(dir_mutex());
  ObjectDir& dir = object_dir();
  if (dir.path.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR is used only when it is set and not empty. For example, if it is unset the pattern is
    // "/tmp/quarlin-xdp-XXXXXX", and mkdtemp replaces the six X's.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quarlin-xdp-XXXXXX";
    // mkdtemp rewrites its argument in place, so it needs a writable, NUL-terminated buffer rather
    // than the string's data.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) {
      return make_error("mkdtemp ", pattern, ": ", std::strerror(errno));
    }
    dir.path = buf.data();
    dir.owner = getpid();
    for (size_t i = 0; i < quarlin_bpf_object_count; i++) {
      const quarlin_bpf_object& o = quarlin_bpf_objects[i];
      Error e = write_file(dir.path + "/" + o.name, o.start, o.end);
      if (!e.Empty()) {
        // Drops any files already written, so the next call starts again from mkdtemp.
        dir.Remove();
        return e;
      }
    }
  }
  // An inherited value would have libxdp load some other program, whose maps
  // quarlin cannot find: ours always wins. Unchanged values are not rewritten,
  // so later calls do not touch an environment other threads may read.
  const char* current = std::getenv(kObjectPathVariable);
  if (current == nullptr || dir.path != current) {
    if (::setenv(kObjectPathVariable, dir.path.c_str(), 1) != 0) {
      Error e = make_error("setenv ", kObjectPathVariable, ": ", std::strerror(errno));
      dir.Remove();
      return e;
    }
  }
  return Error();
}

void remove_xdp_objects() {
  std::lock_guard<std::mutex> lock(dir_mutex());
  object_dir().Remove();
}

std::string xdp_objects_dir() {
  std::lock_guard<std::mutex> lock(dir_mutex());
  return object_dir().path;
}

}  // namespace quarlin
