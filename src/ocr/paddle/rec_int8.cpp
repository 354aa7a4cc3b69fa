/*
 * Releases a fixed table of convolution ranges only after two checks on a model: its kind, then
 * the digest of its bytes. Failing either gives an empty span.
 */
#include "ocr/paddle/rec_int8.h"

#include <array>

#include "crypto/primitives.h"

namespace pagewren::ocr::paddle::rec_int8 {

namespace {

// SHA-256 of the shipped recognition model file.
constexpr std::array<std::uint8_t, 32> kShippedDigest = {
    0x06, 0xb3, 0xe6, 0xaf, 0x6c, 0x59, 0xa1, 0xba, 0x5d, 0x53, 0x79, 0x0e, 0xd8, 0xc2, 0xe4, 0xb2,
    0xde, 0x38, 0x98, 0x70, 0xb6, 0xcf, 0x5a, 0x97, 0xf3, 0x49, 0xf3, 0x41, 0x2c, 0xb2, 0x69, 0xc0};

// Node, input range, output range.
constexpr simplify::Int8Conv kShippedConvs[] = {
    {"p2o.Conv.14", -0.375f, 3.4539f, -3.0f, 4.5676f},  {"p2o.Conv.16", -0.375f, 7.2134f, -3.0f, 4.3606f},
    {"p2o.Conv.18", -0.375f, 7.1276f, -3.0f, 3.8766f},  {"p2o.Conv.20", -0.375f, 6.9256f, -3.0f, 4.4586f},
    {"p2o.Conv.24", -0.6769f, 1.7488f, -3.0f, 4.2223f}, {"p2o.Conv.28", -0.91552f, 2.6377f, -3.0f, 7.3223f},
    {"p2o.Conv.30", -0.375f, 7.8215f, -3.0f, 5.7175f},  {"p2o.Conv.32", -0.375f, 11.89f, -3.0f, 22.274f},
    {"p2o.Conv.33", -1.3272f, 52.985f, -256.03f, 205.92f},
    {"p2o.Conv.35", -1.067f, 1.7935f, -1.6587f, 2.6823f},
    {"p2o.Conv.36", -1.3272f, 49.757f, -59.893f, 62.986f},
};

}  // namespace

std::span<const simplify::Int8Conv> convs_for(ModelKind kind, std::span<const std::uint8_t> bytes) {
  // Tested before hashing, so a model of another kind costs no digest.
  if (kind != ModelKind::Recognition) return {};
  const auto digest = crypto::primitives::sha256(bytes);
  // A digest that could not be computed counts as a mismatch. The test of `digest` has to stay
  // first, as it guards the dereference.
  if (!digest || *digest != kShippedDigest) return {};
  // The span views a constant of static storage: it stays valid for the whole run and nobody frees
  // it.
  return kShippedConvs;
}

}  // namespace pagewren::ocr::paddle::rec_int8
