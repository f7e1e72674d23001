#include "net/application_event_handler.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace quarlin::net {
namespace {

// Written by the signal handler, read by the waiting thread: the only thing a
// signal handler may safely do here is write a byte.
int g_pipe[2] = {-1, -1};

void on_sigint(int) {
  const int saved = errno;
  const char byte = 1;
  if (g_pipe[1] >= 0) (void)!write(g_pipe[1], &byte, 1);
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
  if (pipe2(g_pipe, O_CLOEXEC) != 0) return false;
  // A full pipe means a stop is pending already; further bytes may be lost.
  (void)fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
  try {
    std::thread(&ApplicationEventHandler::waitForSignals, this).detach();
  } catch (...) {
    return false;
  }
  struct sigaction action {};
  action.sa_handler = on_sigint;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (sigaction(SIGINT, &action, nullptr) != 0) return false;
  m_Started = true;
  return true;
}

bool ApplicationEventHandler::onApplicationInterrupted(InterruptedCallback callback, void* cookie) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_Callback = callback;
  m_Cookie = cookie;
  return start();
}

void ApplicationEventHandler::clearApplicationInterrupted() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_Callback = nullptr;
  m_Cookie = nullptr;
}

void ApplicationEventHandler::waitForSignals() {
  for (;;) {
    char byte;
    const ssize_t n = read(g_pipe[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    std::lock_guard<std::mutex> lock(m_Mutex);
    InterruptedCallback callback = m_Callback;
    void* cookie = m_Cookie;
    // The callback acts once; later signals find nothing registered.
    m_Callback = nullptr;
    m_Cookie = nullptr;
    if (callback != nullptr) callback(cookie);
  }
}

}  // namespace quarlin::net
