// quarlin::Defer: a scope-exit guard.
//
// Runs its action exactly once, when it is destroyed. Used for local clean-up
// and for the actions that undo changes to the host's network interfaces.
// Guards kept in a std::vector<std::unique_ptr<Defer>> run in registration
// order when the vector is destroyed (first registered first), because the
// vector destroys its elements front to back.
#pragma once

#include <functional>
#include <utility>

namespace quarlin {

class Defer {
 public:
  // REQUIRES: action is callable (never empty).
  template <typename F>
  explicit Defer(F&& f) : action(std::forward<F>(f)) {}
  Defer(const Defer&) = delete;
  Defer& operator=(const Defer&) = delete;
  ~Defer() {
    if (action) action();
    action = nullptr;
  }

  std::function<void()> action;
};

}  // namespace quarlin
