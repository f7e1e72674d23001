// quarlin::Mutex, quarlin::RecursiveMutex and quarlin::MutexLock: the
// standard mutexes as capabilities the thread-safety analysis knows
// (libstdc++'s std::mutex carries no annotation, so GUARDED_BY on a
// std::mutex checks nothing).
//
//   quarlin::Mutex mutex;
//   int count GUARDED_BY(mutex) = 0;
//   void Add() {
//     quarlin::MutexLock lock(mutex);
//     ++count;
//   }
//
// Waiting on a condition variable goes through the lock, so the analysis
// sees the mutex held before and after the wait:
//
//   quarlin::MutexLock lock(mutex);
//   while (count == 0) lock.Wait(wake);
//
// Thread rules: those of the standard types they wrap.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/thread_annotations.h"

namespace quarlin {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mutex.lock(); }
  void Unlock() RELEASE() { mutex.unlock(); }

  // The wrapped mutex, for MutexLock's condition-variable waits.
  std::mutex& Native() { return mutex; }

 private:
  std::mutex mutex;
};

// A thread holding it may take it again; each Lock needs its Unlock.
class CAPABILITY("mutex") RecursiveMutex {
 public:
  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void Lock() ACQUIRE() { mutex.lock(); }
  void Unlock() RELEASE() { mutex.unlock(); }

 private:
  std::recursive_mutex mutex;
};

// Holds `mutex` from construction to destruction.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock(mutex.Native()) {}
  ~MutexLock() RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Gives the mutex back for a while (say, around a slow call) and takes it
  // again; the destructor releases only what is held.
  void Unlock() RELEASE() { lock.unlock(); }
  void Lock() ACQUIRE() { lock.lock(); }

  // Waits for a notification of `cv` (or a spurious wake-up) with the mutex
  // given back meanwhile; held again on return.
  void Wait(std::condition_variable& cv) { cv.wait(lock); }

  // As Wait, returning at `deadline` at the latest; false when it passed.
  template <typename Clock, typename Duration>
  bool WaitUntil(std::condition_variable& cv, const std::chrono::time_point<Clock, Duration>& deadline) {
    return cv.wait_until(lock, deadline) == std::cv_status::no_timeout;
  }

 private:
  std::unique_lock<std::mutex> lock;
};

// Holds a RecursiveMutex from construction to destruction.
class SCOPED_CAPABILITY RecursiveMutexLock {
 public:
  explicit RecursiveMutexLock(RecursiveMutex& mutex) ACQUIRE(mutex) : mutex(mutex) { mutex.Lock(); }
  ~RecursiveMutexLock() RELEASE() { mutex.Unlock(); }
  RecursiveMutexLock(const RecursiveMutexLock&) = delete;
  RecursiveMutexLock& operator=(const RecursiveMutexLock&) = delete;

 private:
  RecursiveMutex& mutex;
};

}  // namespace quarlin
