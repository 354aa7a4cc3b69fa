#include "core/seeded_hash.h"

#include <chrono>
#include <random>

namespace pagewren::core {

namespace {

std::uint64_t draw_seed() {
  std::uint64_t seed = 0;
  try {
    std::random_device rd;
    seed = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  } catch (...) {
    // No random source: fall back to the clock, still different per run.
    seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  return seed;
}

}  // namespace

std::uint64_t process_hash_seed() {
  static const std::uint64_t seed = draw_seed();
  return seed;
}

}  // namespace pagewren::core
