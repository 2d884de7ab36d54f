// Throughput of the hot readers against a plain memcpy of the same buffer, so the ratio to the
// memory limit shows.

#include "datautils/FastRXBitReader.h"
#include "datautils/RXBitReader.h"
#include "datautils/RXDataReader.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

// The fixed seed gives the same bytes for the same size on each call, so the copy and both kinds
// of reader work on identical data and their rates can be compared.
std::vector<std::uint8_t> makeBuffer(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    std::mt19937 random(42);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
}

void BM_Memcpy(benchmark::State& state) {
    const auto source = makeBuffer(static_cast<std::size_t>(state.range(0)));
    std::vector<std::uint8_t> target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}

template <typename T> void BM_ReadBigEndian(benchmark::State& state) {
    const auto source = makeBuffer(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // A fresh reader for each iteration starts again at the first byte; one kept across
        // iterations would be exhausted after the first pass.
        RXDataReader reader(source);
        // The sum may wrap, harmlessly since T is unsigned here; it exists to give the reads a
        // result that must be kept.
        T sum = 0;
        while (reader.remainingCount() >= static_cast<std::ptrdiff_t>(sizeof(T))) sum += reader.read<T>();
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}

template <typename Reader> void BM_BitReader(benchmark::State& state) {
    const auto source = makeBuffer(static_cast<std::size_t>(state.range(0)));
    const int bitCount = static_cast<int>(state.range(1));
    // Rounds down so that no read passes the end: 1048576 bytes are 8388608 bits, which at 5 bits
    // make 1677721 fields with 3 bits left unread.
    const std::size_t fields = source.size() * 8 / static_cast<std::size_t>(bitCount);
    for (auto _ : state) {
        // Only the branch matching Reader is instantiated, and its result is built directly in
        // `reader`, without a copy or move.
        Reader reader = [&] {
            if constexpr (std::is_same_v<Reader, FastRXBitReader>)
                return Reader(source.data(), source.size());
            else
                return Reader(std::span<const std::uint8_t>(source));
        }();
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i < fields; ++i) sum += reader.readUnsigned(bitCount);
        benchmark::DoNotOptimize(sum);
    }
    // Counts bytes rather than fields, so different bit widths share the memcpy's scale.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}

// A multiple of 8, so the big-endian loops consume the whole buffer at every integer width.
constexpr std::int64_t kSize = 1 << 20;

}  // namespace

BENCHMARK(BM_Memcpy)->Arg(kSize);
BENCHMARK_TEMPLATE(BM_ReadBigEndian, std::uint8_t)->Arg(kSize);
BENCHMARK_TEMPLATE(BM_ReadBigEndian, std::uint16_t)->Arg(kSize);
BENCHMARK_TEMPLATE(BM_ReadBigEndian, std::uint32_t)->Arg(kSize);
BENCHMARK_TEMPLATE(BM_ReadBigEndian, std::uint64_t)->Arg(kSize);
// The second argument is the field width in bits.
BENCHMARK_TEMPLATE(BM_BitReader, FastRXBitReader)
    ->Args({kSize, 1})
    ->Args({kSize, 5})
    ->Args({kSize, 11})
    ->Args({kSize, 32});
// Both widths are also run for FastRXBitReader, which gives direct pairs to compare.
BENCHMARK_TEMPLATE(BM_BitReader, RXBitReader)->Args({kSize, 5})->Args({kSize, 11});
