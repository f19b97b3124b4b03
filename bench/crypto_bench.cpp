// CRC speeds on 64 KiB against zlib's CRC-32 in the same run, printed as ratios at the end.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "crypto/checksums.h"
#include "link/frame.h"

namespace {

constexpr size_t kBufferSize = 64 * 1024;

const std::vector<uint8_t>& buffer() {
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> d(kBufferSize);
        std::mt19937 rng(64);
        for (auto& b : d) b = static_cast<uint8_t>(rng());
        return d;
    }();
    return data;
}

void BM_Crc32Zlib(benchmark::State& state) {
    const auto& d = buffer();
    for (auto _ : state) benchmark::DoNotOptimize(crc32_z(0, d.data(), d.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}

void BM_Crc32(benchmark::State& state) {
    const auto& d = buffer();
    for (auto _ : state) benchmark::DoNotOptimize(vorlix::crc32_update(0, d.data(), d.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}

void BM_Crc16(benchmark::State& state) {
    const auto& d = buffer();
    for (auto _ : state) benchmark::DoNotOptimize(vorlix::crc16(d.data(), d.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}

// Prints the usual table, then each CRC's speed relative to zlib's CRC-32.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            auto rate = run.counters.find("bytes_per_second");
            if (rate != run.counters.end()) speeds_[run.benchmark_name()] = rate->second.value;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        auto zlib = speeds_.find("BM_Crc32Zlib");
        if (zlib == speeds_.end() || zlib->second <= 0) return;
        std::printf("\nspeed on %zu bytes relative to zlib crc32 (%.2f GB/s):\n", kBufferSize,
                    zlib->second / 1e9);
        for (const char* name : {"BM_Crc32", "BM_Crc16"}) {
            auto it = speeds_.find(name);
            if (it == speeds_.end()) continue;
            std::printf("  %-10s %6.2f GB/s  ratio %.2f\n", name, it->second / 1e9,
                        it->second / zlib->second);
        }
    }

  private:
    std::map<std::string, double> speeds_;
};

}  // namespace

BENCHMARK(BM_Crc32Zlib);
BENCHMARK(BM_Crc32);
BENCHMARK(BM_Crc16);

int main(int argc, char** argv) {
    // A benchmark of a wrong result means nothing: check against zlib first.
    const auto& d = buffer();
    if (vorlix::crc32_update(0, d.data(), d.size()) != crc32_z(0, d.data(), d.size())) {
        std::fprintf(stderr, "CRC-32 differs from zlib's\n");
        return EXIT_FAILURE;
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return EXIT_SUCCESS;
}
