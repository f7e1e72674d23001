// quarlin::HostChanges: the changes a run has made to the host, as one object
// whose destruction undoes them.
//
// Every change to the host (promiscuous mode, channel count, a capture device
// whose opening attached the kernel program) registers the action that undoes
// it right after it was made. Undo, and the destructor, run the actions last
// change first, so each runs against the state its change left; every action
// runs once. Because the object is a local of the capture run, every way out
// of it (an early return, a failure, a thrown exception) restores the host.
//
//   HostChanges changes;
//   changes.Add([revert] { revert(); });   // after the change succeeded
//   ...                                     // any return or throw undoes it
//
// Thread rules: main thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "core/defer.h"

namespace quarlin {

class HostChanges {
 public:
  HostChanges() = default;
  HostChanges(const HostChanges&) = delete;
  HostChanges& operator=(const HostChanges&) = delete;
  ~HostChanges() { Undo(); }

  // Registers the action that undoes the change just made.
  // REQUIRES: undo is callable.
  void Add(std::function<void()> undo) { undoActions.push_back(std::make_unique<Defer>(std::move(undo))); }

  // Runs the registered actions, last registered first, and forgets them.
  void Undo() {
    while (!undoActions.empty()) undoActions.pop_back();
  }

  size_t size() const { return undoActions.size(); }

 private:
  std::vector<std::unique_ptr<Defer>> undoActions;
};

}  // namespace quarlin
