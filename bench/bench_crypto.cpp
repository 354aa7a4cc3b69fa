// Throughput of object decryption and the cost of password checks.
#include <benchmark/benchmark.h>

#include "core/security.h"
#include "crypto/kdf.h"
#include "crypto/primitives.h"
#include "crypto/standard.h"

namespace {
using namespace pagewren::crypto;

// Times decryption and password work on fixed inputs, with encryption and handler creation kept
// outside the timed loops. Stream benchmarks encrypt a body once, then decrypt the same bytes
// again and again. Both directions must use the same key, method and object number, here 7 0,
// because RC4 and AESV2 mix the object number into the key.
void BM_DecryptStream(benchmark::State& state, CryptMethod method) {
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    const SecretBytes key(method == CryptMethod::AesV3 ? 32 : 16, 0x42);
    const Bytes plain(size, 0x61);
    const Bytes enc = *encrypt_data(key, 7, 0, plain, method);
    for (auto _ : state) {
        auto out = decrypt_data(key, 7, 0, enc, method);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}
// The 64-byte run shows mostly the fixed cost per call, the 1 MiB run the bulk speed.
BENCHMARK_CAPTURE(BM_DecryptStream, rc4, CryptMethod::Rc4)->Arg(64)->Arg(1 << 20);
BENCHMARK_CAPTURE(BM_DecryptStream, aes128, CryptMethod::AesV2)->Arg(64)->Arg(1 << 20);
BENCHMARK_CAPTURE(BM_DecryptStream, aes256, CryptMethod::AesV3)->Arg(64)->Arg(1 << 20);

// Through the document's handler, as the store decrypts a stream body.
void BM_HandlerDecryptStream(benchmark::State& state) {
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    EncryptionOptions opt;
    opt.user_password = to_secret(as_bytes("u"));
    opt.method = EncryptionMethod::Aes128;
    auto made = pagewren::core::new_encryption(opt, std::string(16, 'i'));
    auto handler = pagewren::core::SecurityHandler::create(made->params);
    (void)handler->authenticate("u");
    // The body is encrypted directly with the generated file key, while the handler was given only
    // the parameters and the password. Decryption works only if authentication leads it to that
    // same key.
    const auto enc = *pagewren::core::encrypt_data(made->file_key, 7, 0, std::string(size, 'a'), CryptMethod::AesV2);
    for (auto _ : state) {
        auto out = handler->decrypt_data(7, 0, enc, CryptMethod::AesV2);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_HandlerDecryptStream)->Arg(64)->Arg(1 << 20);

void BM_Md5(benchmark::State& state) {
    const Bytes data(static_cast<std::size_t>(state.range(0)), 0x33);
    for (auto _ : state) benchmark::DoNotOptimize(primitives::md5(data));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Md5)->Arg(64)->Arg(1 << 20);

void BM_HashR6(benchmark::State& state) {
    const Bytes salt(8, 1), udata(48, 2);
    // No byte rate is set, so the result is simply time per hash.
    for (auto _ : state) benchmark::DoNotOptimize(kdf::hash_r6(as_bytes("password"), salt, udata));
}
BENCHMARK(BM_HashR6);

void BM_AuthenticateR3(benchmark::State& state) {
    auto made = new_md5_encryption(3, Bytes(16, 9), -4, as_bytes("user"), as_bytes("owner"), CryptMethod::Rc4);
    // Checking an owner password in this scheme first recovers the user password and then verifies
    // it, so this takes the longer path.
    for (auto _ : state) benchmark::DoNotOptimize(authenticate(made.params, as_bytes("owner")));
}
BENCHMARK(BM_AuthenticateR3);

}  // namespace

BENCHMARK_MAIN();
