// ApplicationEventHandler: the process-wide SIGINT hook.
//
// onApplicationInterrupted installs a SIGINT handler. The first SIGINT after
// registration runs the callback once, on a thread of this class (never inside
// the signal handler, so the callback may log and allocate); later SIGINTs are
// caught and do nothing. clearApplicationInterrupted forgets the callback:
// when it returns, the callback is not running and will not run again, so the
// caller may release what the cookie points to.
//
// Thread rules: all members may be called from any thread.
#pragma once

#include <mutex>

namespace quarlin::net {

class ApplicationEventHandler {
 public:
  using InterruptedCallback = void (*)(void* cookie);

  static ApplicationEventHandler& getInstance();

  // Registers the callback (replacing an earlier one) and arms the handler.
  // Returns false when the signal handler or its thread cannot be set up.
  bool onApplicationInterrupted(InterruptedCallback callback, void* cookie);

  // Forgets the callback; waits for a running callback to finish.
  void clearApplicationInterrupted();

 private:
  ApplicationEventHandler() = default;
  bool start();
  void waitForSignals();

  std::mutex m_Mutex;
  InterruptedCallback m_Callback = nullptr;
  void* m_Cookie = nullptr;
  bool m_Started = false;
};

}  // namespace quarlin::net
