/*
 * Chooses which nodes of a model run in 8-bit integers, going by the bytes of the model and not by
 * its file name or path. tables_for hashes the bytes and compares the result with the one digest
 * that belongs to the requested kind. On a match it returns spans over the constant arrays below,
 * so nothing is copied and the result stays valid for the life of the program. Otherwise both
 * spans are empty, and the loader skips its 8-bit attempt.
 */
#include "ocr/paddle/int8_tables.h"

#include <array>

#include "crypto/primitives.h"

namespace pagewren::ocr::paddle::int8_tables {

namespace {

// SHA-256 of the shipped model files.
constexpr std::array<std::uint8_t, 32> kDetectorDigest = {
    0x30, 0xa8, 0x6f, 0x57, 0x31, 0x18, 0x14, 0x61, 0xd0, 0x80, 0x21, 0x40, 0x27, 0x66, 0x60, 0x1e,
    0x43, 0x02, 0xa9, 0xb9, 0xb9, 0x66, 0x6b, 0xe8, 0xaf, 0xf4, 0x02, 0x69, 0x63, 0x39, 0xcd, 0xff};
constexpr std::array<std::uint8_t, 32> kRecogniserDigest = {
    0x06, 0xb3, 0xe6, 0xaf, 0x6c, 0x59, 0xa1, 0xba, 0x5d, 0x53, 0x79, 0x0e, 0xd8, 0xc2, 0xe4, 0xb2,
    0xde, 0x38, 0x98, 0x70, 0xb6, 0xcf, 0x5a, 0x97, 0xf3, 0x49, 0xf3, 0x41, 0x2c, 0xb2, 0x69, 0xc0};

// Node, input range, output range.
constexpr simplify::Int8Conv kDetectorConvs[] = {
    {"p2o.Conv.10", -0.375f, 20.977f, -3.0f, 13.938f},
    {"p2o.Conv.12", -7.7341f, 8.3026f, -3.0f, 10.318f},
    {"p2o.Conv.14", -0.375f, 12.922f, -3.0f, 11.3f},
    {"p2o.Conv.16", -0.375f, 17.781f, -3.0f, 11.169f},
    {"p2o.Conv.18", -0.375f, 17.705f, -3.0f, 8.9327f},
    {"p2o.Conv.20", -0.375f, 16.073f, -3.0f, 8.2773f},
    {"p2o.Conv.24", -5.7773f, 8.4875f, -3.0f, 15.516f},
    {"p2o.Conv.28", -1.2054f, 23.417f, -3.0f, 12.421f},
    {"p2o.Conv.30", -0.375f, 20.961f, -3.0f, 8.0184f},
    {"p2o.Conv.32", -0.375f, 18.586f, -3.0f, 4.3404f},
    {"p2o.Conv.36", -0.375f, 4.3407f, -32.402f, 24.756f},
    {"p2o.Conv.37", -32.402f, 24.756f, -111.99f, 104.01f},
    {"p2o.Conv.49", -141.63f, 157.35f, -828.94f, 615.98f},
    {"p2o.Conv.52", -163.62f, 164.57f, -1314.0f, 1698.8f},
    {"p2o.Conv.55", -165.74f, 168.51f, -1410.1f, 1803.2f},
    {"p2o.Conv.58", -174.77f, 192.35f, -1405.0f, 1656.1f},
    {"p2o.Conv.61", -2434.7f, 3359.2f, -23034.0f, 32392.0f},
};

// Node names repeat between the two networks with different ranges: p2o.Conv.14 reads inputs up to
// 12.922 in the detector but 3.4539 here. A table is therefore meaningless without the digest it
// goes with.
constexpr simplify::Int8Conv kRecogniserConvs[] = {
    {"p2o.Conv.14", -0.375f, 3.4539f, -3.0f, 4.5676f},  {"p2o.Conv.16", -0.375f, 7.2134f, -3.0f, 4.3606f},
    {"p2o.Conv.18", -0.375f, 7.1276f, -3.0f, 3.8766f},  {"p2o.Conv.20", -0.375f, 6.9256f, -3.0f, 4.4586f},
    {"p2o.Conv.24", -0.6769f, 1.7488f, -3.0f, 4.2223f}, {"p2o.Conv.28", -0.91552f, 2.6377f, -3.0f, 7.3223f},
    {"p2o.Conv.30", -0.375f, 7.8215f, -3.0f, 5.7175f},  {"p2o.Conv.32", -0.375f, 11.89f, -3.0f, 22.274f},
    {"p2o.Conv.33", -1.3272f, 52.985f, -256.03f, 205.92f},
    {"p2o.Conv.35", -1.067f, 1.7935f, -1.6587f, 2.6823f},
    {"p2o.Conv.36", -1.3272f, 49.757f, -59.893f, 62.986f},
};

// The class scores of each step.
constexpr std::string_view kRecogniserMatMuls[] = {"p2o.MatMul.24"};

}  // namespace

Tables tables_for(ModelKind kind, std::span<const std::uint8_t> bytes) {
  // No table exists for the classifier, so its bytes are not hashed.
  if (kind == ModelKind::Classification) return {};
  const auto digest = crypto::primitives::sha256(bytes);
  // A failed hash counts as an unknown model: the 8-bit step is lost, not the load.
  if (!digest) return {};
  // Kind and digest must both match, so the detector's file loaded as a recogniser gets no table.
  if (kind == ModelKind::Detection && *digest == kDetectorDigest) return Tables{kDetectorConvs, {}};
  if (kind == ModelKind::Recognition && *digest == kRecogniserDigest)
    return Tables{kRecogniserConvs, kRecogniserMatMuls};
  return {};
}

}  // namespace pagewren::ocr::paddle::int8_tables
