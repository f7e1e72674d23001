// FlowTable: the connections of a TcpReassembly, by 32-bit flow key.
//
// Internal to TcpReassembly. A lookup costs one probe into a small array of
// (key, index) slots and one access to the dense array of values, instead of
// the three dependent loads of a node-based map; with many connections those
// loads are cache misses. Values live in one vector: inserting or erasing
// may move other values, so references into the table die at the next
// Insert or Erase (never during a lookup or an iteration).
//
// Open addressing with linear probing and backward-shift deletion; the slot
// array is a power of two kept at most half full. Both arrays shrink again
// once the table holds a sixteenth of its slot count, so a flood of
// connections does not keep its memory after the connections are gone.
//
// Thread rules: none; one owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace quarlin::net::tcp_reassembly_internal {

template <typename T>
class FlowTable {
 public:
  FlowTable() : slots(kInitialSlots), shift(32 - kInitialBits) {}

  // The value under key, or null.
  T* Find(uint32_t key) {
    for (size_t i = Home(key);; i = Next(i)) {
      const Slot& s = slots[i];
      if (s.index == kEmpty) return nullptr;
      if (s.key == key) return &values[s.index].second;
    }
  }
  const T* Find(uint32_t key) const { return const_cast<FlowTable*>(this)->Find(key); }

  // Adds a value under key and returns it. REQUIRES: key is absent.
  T& Insert(uint32_t key, T&& value) {
    if ((values.size() + 1) * 2 > slots.size()) Grow();
    values.emplace_back(key, std::move(value));
    Place(key, static_cast<uint32_t>(values.size() - 1));
    return values.back().second;
  }

  // Removes the value under key; false when absent.
  bool Erase(uint32_t key) {
    size_t i = Home(key);
    for (;; i = Next(i)) {
      if (slots[i].index == kEmpty) return false;
      if (slots[i].key == key) break;
    }
    const uint32_t index = slots[i].index;
    // Backward shift: pull later entries of the probe run into the hole so
    // that every entry stays reachable from its home slot.
    for (size_t j = Next(i);; j = Next(j)) {
      if (slots[j].index == kEmpty) break;
      const size_t home = Home(slots[j].key);
      const bool movable = (j > i) ? (home <= i || home > j) : (home <= i && home > j);
      if (movable) {
        slots[i] = slots[j];
        i = j;
      }
    }
    slots[i] = Slot{0, kEmpty};
    // Keep the values dense: the last value moves into the freed place.
    const uint32_t last = static_cast<uint32_t>(values.size() - 1);
    if (index != last) {
      values[index] = std::move(values[last]);
      SlotOf(values[index].first).index = index;
    }
    values.pop_back();
    if (slots.size() >= kInitialSlots * 4 && values.size() * 16 <= slots.size()) Shrink();
    return true;
  }

  size_t Size() const { return values.size(); }

  // Calls f(key, value) for every entry. f must not insert or erase.
  template <typename F>
  void ForEach(F&& f) {
    for (auto& kv : values) f(kv.first, kv.second);
  }

 private:
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
  static constexpr unsigned kInitialBits = 4;
  static constexpr size_t kInitialSlots = size_t{1} << kInitialBits;

  struct Slot {
    uint32_t key = 0;
    uint32_t index = kEmpty;
  };

  // Fibonacci hashing: flow keys are hashes already, but the multiply keeps
  // the slot choice good for any key pattern.
  size_t Home(uint32_t key) const { return static_cast<uint32_t>(key * 0x9E3779B1u) >> shift; }
  size_t Next(size_t i) const { return (i + 1) & (slots.size() - 1); }

  Slot& SlotOf(uint32_t key) {
    size_t i = Home(key);
    while (slots[i].key != key || slots[i].index == kEmpty) i = Next(i);
    return slots[i];
  }

  void Place(uint32_t key, uint32_t index) {
    size_t i = Home(key);
    while (slots[i].index != kEmpty) i = Next(i);
    slots[i] = Slot{key, index};
  }

  void Grow() {
    std::vector<Slot> old(slots.size() * 2);
    old.swap(slots);
    --shift;
    for (uint32_t index = 0; index < values.size(); ++index) Place(values[index].first, index);
  }

  // To a quarter of the slots (then at most a quarter full), releasing the
  // values' spare capacity too.
  void Shrink() {
    values.shrink_to_fit();
    std::vector<Slot> fewer(slots.size() / 4);
    fewer.swap(slots);
    shift += 2;
    for (uint32_t index = 0; index < values.size(); ++index) Place(values[index].first, index);
  }

  std::vector<Slot> slots;
  unsigned shift;  // 32 - log2(slots.size())
  std::vector<std::pair<uint32_t, T>> values;
};

}  // namespace quarlin::net::tcp_reassembly_internal
