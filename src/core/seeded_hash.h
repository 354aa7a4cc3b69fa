#pragma once
// Hash for integer keys of maps filled from untrusted input (object numbers,
// byte offsets). The seed is random per process, so a crafted file cannot
// choose keys that all collide.
#include <cstdint>
#include <cstddef>

namespace pagewren::core {

// The process-wide seed, drawn once from the system's random source.
std::uint64_t process_hash_seed();

struct SeededHash {
  std::size_t operator()(std::uint64_t key) const noexcept {
    // splitmix64 finaliser over the seeded key.
    std::uint64_t z = key + process_hash_seed() + 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return static_cast<std::size_t>(z ^ (z >> 31));
  }
};

}  // namespace pagewren::core
