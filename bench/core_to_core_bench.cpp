// core_to_core_bench: what one cache line costs to go from one CPU to
// another on this machine, timed.
//
//   core_to_core_bench [--rounds N]
//
// For every ordered pair of CPUs the process may run on, two threads pinned
// to them pass a counter back and forth N times (default 20,000) through one
// cache line; half a round trip is the time for the line to reach the other
// CPU. Prints the matrix in nanoseconds (row: the CPU that starts) and the
// smallest, median and largest value. Every packet the capture thread hands
// to a worker crosses between two CPUs: its frame's lines (once read by the
// worker, once again when the capture thread writes the reused buffer) and
// its packet object, so these figures bound what a worker pool can gain over
// one thread doing all the work. On a virtual machine they change when the
// host moves the virtual CPUs. Not a test: it never fails on a figure.
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

bool pin(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof(set), &set) == 0;
}

// Half the mean round trip between CPUs a and b, in nanoseconds; negative
// when a thread cannot be pinned.
double one_way_ns(int a, int b, long rounds) {
  alignas(64) static std::atomic<long> line{0};
  line.store(0);
  bool pinnedB = true;
  std::thread other([&] {
    pinnedB = pin(b);
    for (long i = 0; i < rounds; ++i) {
      while (line.load(std::memory_order_acquire) != 2 * i + 1) {
      }
      line.store(2 * i + 2, std::memory_order_release);
    }
  });
  const bool pinnedA = pin(a);
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < rounds; ++i) {
    line.store(2 * i + 1, std::memory_order_release);
    while (line.load(std::memory_order_acquire) != 2 * i + 2) {
    }
  }
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  other.join();
  if (!pinnedA || !pinnedB) return -1;
  return ns / static_cast<double>(rounds) / 2.0;
}

}  // namespace

int main(int argc, char** argv) {
  long rounds = 20000;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      rounds = std::strtol(argv[++i], nullptr, 10);
    } else {
      std::fprintf(stderr, "usage: core_to_core_bench [--rounds N]\n");
      return 2;
    }
  }
  if (rounds <= 0) {
    std::fprintf(stderr, "core_to_core_bench: --rounds must be positive\n");
    return 2;
  }
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) {
    std::perror("sched_getaffinity");
    return 1;
  }
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
  }
  if (cpus.size() < 2) {
    std::fprintf(stderr, "core_to_core_bench: needs two CPUs, has %zu\n", cpus.size());
    return 1;
  }
  std::printf("one-way cache line transfer, ns (row: first CPU), %ld round trips each\n     ", rounds);
  for (int c : cpus) std::printf(" %5d", c);
  std::printf("\n");
  std::vector<double> all;
  for (int a : cpus) {
    std::printf("%5d", a);
    for (int b : cpus) {
      if (a == b) {
        std::printf(" %5s", "-");
        continue;
      }
      const double ns = one_way_ns(a, b, rounds);
      if (ns < 0) {
        std::printf(" %5s", "?");
        continue;
      }
      all.push_back(ns);
      std::printf(" %5.0f", ns);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  if (all.empty()) return 1;
  std::sort(all.begin(), all.end());
  std::printf("result: pairs=%zu min_ns=%.0f median_ns=%.0f max_ns=%.0f\n", all.size(), all.front(),
              all[all.size() / 2], all.back());
  return 0;
}
