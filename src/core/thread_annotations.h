// Clang thread-safety annotations: lock rules written where the analysis
// (-Wthread-safety) checks them. Other compilers see nothing.
//
// Defines:
//   CAPABILITY(name)           - a class that is a lock (quarlin::Mutex)
//   SCOPED_CAPABILITY          - a class that holds a lock for its lifetime
//   GUARDED_BY(mu)             - a member read or written only with mu held
//   PT_GUARDED_BY(mu)          - the pointee of a member is guarded by mu
//   REQUIRES(mu...)            - the caller holds mu
//   EXCLUDES(mu...)            - the caller does not hold mu (it is taken inside)
//   ACQUIRE(mu...), RELEASE(mu...) - the function takes or gives back mu
//   RETURN_CAPABILITY(mu)      - the function returns a reference to mu
//   NO_THREAD_SAFETY_ANALYSIS  - a function whose lock use the analysis cannot
//                                follow (say why beside it)
//
//   class Queue {
//     quarlin::Mutex mutex;
//     std::deque<int> items GUARDED_BY(mutex);
//     void PushLocked(int v) REQUIRES(mutex);
//   };
#pragma once

#if defined(__clang__)
#define QUARLIN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QUARLIN_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) QUARLIN_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY QUARLIN_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) QUARLIN_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) QUARLIN_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) QUARLIN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) QUARLIN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) QUARLIN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QUARLIN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(x) QUARLIN_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS QUARLIN_THREAD_ANNOTATION(no_thread_safety_analysis)
