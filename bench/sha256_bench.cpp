// SHA-256 over 64 MiB, the size of the stale-product measure: ours on the
// processor's SHA extensions (where present) and on plain rounds, against
// OpenSSL's (through its EVP interface).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>

#include "util/sha256.h"

namespace {

// Same generator as the MD5 benchmark's input but seeded with 54321; built once and fetched before
// any timing.
const Bytes& Data() {
    static const Bytes data = [] {
        Bytes b(64u << 20, '\0');
        uint32_t x = 54321;
        for (char& c : b) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 24);
        }
        return b;
    }();
    return data;
}

// Shared body of both own-hash cases; path is Best or Portable, as captured at registration.
void OwnSha256Bench(benchmark::State& state, Sha256Path path) {
    const Bytes& data = Data();
    for (auto _ : state) {
        // A fresh hasher per iteration, so each pass starts from the initial state and the timing
        // includes FinalHex.
        Sha256 sha(path);
        sha.Update(data);
        benchmark::DoNotOptimize(sha.FinalHex());
    }
    // Iterations times 67,108,864 bytes, widened first to avoid overflow, gives the throughput.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

void OpenSslSha256Bench(benchmark::State& state) {
    const Bytes& data = Data();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

}  // namespace

// BENCHMARK_CAPTURE passes the path as the extra argument; Name replaces the generated case name.
BENCHMARK_CAPTURE(OwnSha256Bench, best, Sha256Path::Best)->Name("Sha256/64MiB")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OwnSha256Bench, portable, Sha256Path::Portable)
    ->Name("Sha256_portable/64MiB")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(OpenSslSha256Bench)->Name("OpenSSL_SHA256/64MiB")->Unit(benchmark::kMillisecond);
