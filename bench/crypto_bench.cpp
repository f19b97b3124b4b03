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

// Measures CRC throughput over one shared buffer and turns the results into ratios against a
// baseline. main first compares the CRC-32 with zlib's, then runs the registered benchmarks
// through RatioReporter. The reporter stores each speed by benchmark name as results arrive, and
// pairs them up only in Finalize, when both sides have run. Its table also names cipher and MAC
// benchmarks, which get a line only if they ran in the same process.
constexpr size_t kBufferSize = 64 * 1024;

// Filled once, on the first call, and shared from then on. main makes that call before any
// benchmark starts.
const std::vector<uint8_t>& buffer() {
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> d(kBufferSize);
        // The fixed seed gives the same bytes in every run, so figures from separate runs cover
        // the same input.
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
        // The base class prints the usual table; without this call only the ratios would appear.
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            // Aggregates such as a mean or median over repetitions are left out, as are failed
            // runs. If a name is reported more than once, the last speed stays.
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            // This counter exists only for benchmarks that call SetBytesProcessed; others are not
            // stored and so get no ratio.
            auto rate = run.counters.find("bytes_per_second");
            if (rate != run.counters.end()) speeds_[run.benchmark_name()] = rate->second.value;
        }
    }
    // Each of ours against its baseline; also one tab-separated RESULT line each for bench/run.
    void Finalize() override {
        ConsoleReporter::Finalize();
        struct Pair {
            const char* ours;
            const char* baseline;
            const char* figure;
            const char* goal;
            double least;  // ratio that meets the goal (0: none set)
        };
        // The first two strings are lookup keys and must equal the reported names, arguments
        // included. CRC-16 is also held against zlib's CRC-32.
        const Pair pairs[] = {
            {"BM_Crc32", "BM_Crc32Zlib", "CRC-32 on 64 KiB", ">= 1.0x", 1.0},
            {"BM_Crc16", "BM_Crc32Zlib", "CRC-16 on 64 KiB", ">= 1.0x", 1.0},
            {"BM_AesCtr/key_bits:128", "BM_AesCtrMbedTls/key_bits:128", "AES-128-CTR on 1 MiB",
             "(report)", 0},
            {"BM_AesCtr/key_bits:256", "BM_AesCtrMbedTls/key_bits:256", "AES-256-CTR on 1 MiB",
             "(report)", 0},
            {"BM_Des", "BM_DesMbedTls", "DES, one block with its key", "(report)", 0},
            {"BM_D3des", "BM_D3desMbedTls", "two-key triple DES, one block", "(report)", 0},
            {"BM_RetailMac", "BM_RetailMacMbedTls", "retail MAC on 248 bytes", "(report)", 0},
        };
        std::printf("\nspeeds against their baselines:\n");
        for (const Pair& p : pairs) {
            auto ours = speeds_.find(p.ours);
            auto base = speeds_.find(p.baseline);
            // A benchmark filter can leave out either side; such a pair is skipped without a
            // message. The last test keeps the division below from a zero baseline.
            if (ours == speeds_.end() || base == speeds_.end() || base->second <= 0) continue;
            // Both are bytes per second, so above 1 means ours is faster: 3000 MB/s against 1500
            // MB/s gives 2.00.
            const double ratio = ours->second / base->second;
            const char* met = p.least == 0 ? "-" : ratio >= p.least ? "met" : "missed";
            std::printf("  %-32s %9.1f MB/s | %-30s %9.1f MB/s | ratio %.2f\n", p.figure,
                        ours->second / 1e6, p.baseline, base->second / 1e6, ratio);
            // The + 3 skips the "BM_" prefix, so "BM_Crc32Zlib" is written as "Crc32Zlib". Each
            // baseline name must therefore begin with those three characters.
            std::printf("RESULT\t%s\t%.1f\tMB/s\t%s\t%.1f\t%.4f\t%s\t%s\n", p.figure,
                        ours->second / 1e6, p.baseline + 3, base->second / 1e6, ratio, p.goal, met);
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
    // Takes the framework's own flags out of argv, and has to come before the benchmarks run.
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return EXIT_SUCCESS;
}
