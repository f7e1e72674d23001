// quarlin::SafeThread: a named thread that runs one body and is joined by its
// destructor.
//
// The thread runs Run() on this object, so the object must not move while the
// thread runs (hold it by std::unique_ptr). Construction does not start the
// thread; Start() does.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace quarlin {

class SafeThread {
 public:
  SafeThread(std::string name, std::function<void()> body, int core = -1, bool pin = false);
  SafeThread(const SafeThread&) = delete;
  SafeThread& operator=(const SafeThread&) = delete;
  // Joins the thread if it was started and not yet joined.
  ~SafeThread();

  // Starts the thread; pins it to Core when Pin is set (a failure is logged
  // and the thread runs unpinned). Throws std::system_error when no thread
  // can be created.
  void Start();

  // Runs on the new thread: sets the OS thread name (first 15 characters),
  // runs Body. An exception leaving Body ends the process.
  void Run() const;

  std::string Name;
  std::function<void()> Body;
  int Core;
  bool Pin;
  std::thread Thread;
  bool Joined = false;
  mutable bool Finished = false;
};

}  // namespace quarlin
