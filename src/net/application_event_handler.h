// ApplicationEventHandler: the process-wide hook for the stop signals.
//
// onApplicationInterrupted installs handlers for SIGINT, SIGTERM, SIGHUP and
// SIGQUIT (the ways a terminal, `kill`, systemd or a container runtime ask a
// process to end). The first of these signals runs the callback once, on a
// thread of this class (never inside the signal handler, so the callback may
// log and allocate). When the first signal came while no callback was
// registered, the next registration runs its callback at once, on the
// registering thread: a stop asked for during start-up is never lost. Every
// later signal sets the process's hurry flag (core/shutdown.h) so that long
// shutdown flushes end early; it runs no callback.
//
// clearApplicationInterrupted forgets the callback: when it returns, the
// callback is not running and will not run again, so the caller may release
// what the cookie points to.
//
// Thread rules: all members may be called from any thread.
#pragma once

#include <atomic>

#include "core/mutex.h"
#include "core/thread_annotations.h"

namespace quarlin::net {

class ApplicationEventHandler {
 public:
  using InterruptedCallback = void (*)(void* cookie);

  static ApplicationEventHandler& getInstance();

  // Registers the callback (replacing an earlier one) and arms the handlers.
  // Returns false when a signal handler or the thread cannot be set up.
  bool onApplicationInterrupted(InterruptedCallback callback, void* cookie);

  // Arms the handlers without a callback: a stop signal from now on is kept
  // for the first registration. Returns false as onApplicationInterrupted.
  bool arm();

  // Forgets the callback; waits for a running callback to finish.
  void clearApplicationInterrupted();

  // True once the first stop signal has arrived (it stays true).
  bool interrupted() const { return m_Interrupted.load(); }

 private:
  ApplicationEventHandler() = default;
  bool start() REQUIRES(m_Mutex);
  void waitForSignals() EXCLUDES(m_Mutex);

  Mutex m_Mutex;
  InterruptedCallback m_Callback GUARDED_BY(m_Mutex) = nullptr;
  void* m_Cookie GUARDED_BY(m_Mutex) = nullptr;
  bool m_Started GUARDED_BY(m_Mutex) = false;
  bool m_Delivered GUARDED_BY(m_Mutex) = false;  // a callback has run for the first signal
  std::atomic<bool> m_Interrupted{false};
};

}  // namespace quarlin::net
