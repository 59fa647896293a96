// MD5 over 64 MiB: ours against OpenSSL's (through its EVP interface).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>

#include "util/md5.h"

namespace {

// Built once, on first call, as a function-local static of 64 << 20 = 67,108,864 bytes; both
// benchmarks fetch it before timing, so generating it is never measured.
const Bytes& Data() {
    static const Bytes data = [] {
        Bytes b(64u << 20, '\0');
        uint32_t x = 12345;
        for (char& c : b) {
            // Linear congruential step wrapping modulo 2^32 through uint32_t overflow; only the
            // top byte is kept, as the low bits of such a generator repeat with short periods.
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 24);
        }
        return b;
    }();
    return data;
}

void Md5HexBench(benchmark::State& state) {
    const Bytes& data = Data();
    for (auto _ : state) benchmark::DoNotOptimize(Md5Hex(data));
    // Widened to int64_t before multiplying, so iterations times 67,108,864 cannot overflow.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

void OpenSslMd5Bench(benchmark::State& state) {
    const Bytes& data = Data();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

}  // namespace

BENCHMARK(Md5HexBench)->Name("Md5Hex/64MiB")->Unit(benchmark::kMillisecond);
BENCHMARK(OpenSslMd5Bench)->Name("OpenSSL_MD5/64MiB")->Unit(benchmark::kMillisecond);
