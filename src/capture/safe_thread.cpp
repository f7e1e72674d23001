/*
 * Runs a stored body on a new named thread, pins it to one core once it has started, and joins it
 * in the destructor.
 */
#include "capture/safe_thread.h"

#include <pthread.h>
#include <sched.h>

#include <cstring>

#include "core/log.h"

namespace quarlin {

SafeThread::SafeThread(std::string name, std::function<void()> body, int core, bool pin)
    : Name(std::move(name)), Body(std::move(body)), Core(core), Pin(pin) {}

SafeThread::~SafeThread() {
  if (Thread.joinable() && !Joined) Thread.join();
  Joined = true;
}

void SafeThread::Start() {
  Thread = std::thread(&SafeThread::Run, this);
  if (!Pin) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  // An out-of-range Core leaves the set empty, so the affinity call fails and only that error is
  // logged.
  if (Core >= 0 && Core < CPU_SETSIZE) CPU_SET(Core, &set);
  const int rc = pthread_setaffinity_np(Thread.native_handle(), sizeof(set), &set);
  if (rc != 0) {
    log_at(Log::Level::Error, "Stick thread to core ", Core, " error: ", std::strerror(rc));
  }
}

void SafeThread::Run() const {
  (void)pthread_setname_np(pthread_self(), Name.substr(0, 15).c_str());
  log_at(Log::Level::Debug, "Starting thread ", Name);
  Finished = false;
  Body();
  Finished = true;
  log_at(Log::Level::Debug, "Exiting thread ", Name);
}

}  // namespace quarlin
