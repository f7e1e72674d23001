#include "net/application_event_handler.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "core/shutdown.h"

namespace quarlin::net {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Written by the signal handler, read by the waiting thread: the only things
// a signal handler may safely do here are an atomic store and a write.
int g_pipe[2] = {-1, -1};
std::atomic<int> g_signals{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free counter");

void on_stop_signal(int) {
  const int saved = errno;
  if (g_signals.fetch_add(1) == 0) {
    const char byte = 1;
    if (g_pipe[1] >= 0) (void)!write(g_pipe[1], &byte, 1);
  } else {
    request_hurried_shutdown();
  }
  errno = saved;
}

}  // namespace

ApplicationEventHandler& ApplicationEventHandler::getInstance() {
  // Never destroyed: the waiting thread may outlive main.
  static ApplicationEventHandler* instance = new ApplicationEventHandler();
  return *instance;
}

bool ApplicationEventHandler::start() {
  if (m_Started) return true;
  if (g_pipe[0] < 0 && pipe2(g_pipe, O_CLOEXEC) != 0) return false;
  (void)fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
  try {
    std::thread(&ApplicationEventHandler::waitForSignals, this).detach();
  } catch (...) {
    return false;
  }
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : kStopSignals) {
    if (sigaction(signal, &action, nullptr) != 0) return false;
  }
  m_Started = true;
  return true;
}

bool ApplicationEventHandler::onApplicationInterrupted(InterruptedCallback callback, void* cookie) {
  MutexLock lock(m_Mutex);
  m_Callback = callback;
  m_Cookie = cookie;
  const bool armed = start();
  if (m_Interrupted.load() && !m_Delivered && m_Callback != nullptr) {
    // The first signal came while nothing was registered: act on it now.
    m_Delivered = true;
    m_Callback = nullptr;
    m_Cookie = nullptr;
    callback(cookie);
  }
  return armed;
}

bool ApplicationEventHandler::arm() {
  MutexLock lock(m_Mutex);
  return start();
}

void ApplicationEventHandler::clearApplicationInterrupted() {
  MutexLock lock(m_Mutex);
  m_Callback = nullptr;
  m_Cookie = nullptr;
}

void ApplicationEventHandler::waitForSignals() {
  for (;;) {
    char byte;
    const ssize_t n = read(g_pipe[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    MutexLock lock(m_Mutex);
    m_Interrupted.store(true);
    InterruptedCallback callback = m_Callback;
    void* cookie = m_Cookie;
    // The callback acts once; later signals only hurry the shutdown.
    m_Callback = nullptr;
    m_Cookie = nullptr;
    if (callback != nullptr) {
      m_Delivered = true;
      callback(cookie);
    }
  }
}

}  // namespace quarlin::net
