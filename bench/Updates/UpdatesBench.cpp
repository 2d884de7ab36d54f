// Inflate-and-merge throughput of a multi-megabyte delta (files on disk, as an update runs),
// beside zlib's own inflate of the same compressed bytes in memory.

#include "Tarnwick/DataFiles/TWFileCore.h"
#include "Tarnwick/Updates/UpdateFiles.h"
#include "tests/Tarnwick/Updates/UpdateTestSupport.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

using namespace updatetest;

namespace {

// An installed release and the gzip'd delta to the next one, about 8 MiB of changed resources.
struct Fixture {
    TemporaryFolder folder;
    fs::path installed = folder.path() / "TW_Images.twdata";
    fs::path download = folder.path() / "TW_Images.1223to1224.gz";
    fs::path inflated = folder.path() / "TW_Images.1223to1224.decompressed.twdata";
    fs::path merged = folder.path() / "merged";
    Bytes compressed;
    std::size_t deltaSize = 0;

    Fixture() {
        const Bytes older = imageRelease(1223, 0, 8 << 20), newer = imageRelease(1224, 0, 8 << 20);
        const Bytes delta = UpdateHttp::encodeDelta(older, newer);
        deltaSize = delta.size();
        compressed = UpdateHttp::gzip(delta);
        writeFile(installed, older);
        writeFile(download, compressed);
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

void BM_InflateAndMergeDelta(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        decompressGZip(f.download, f.inflated);
        mergeDeltaFiles(TWFileCore(f.installed), TWFileCore(f.inflated), f.merged);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(f.deltaSize));
}
BENCHMARK(BM_InflateAndMergeDelta)->Unit(benchmark::kMillisecond);

void BM_InflateToFile(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) decompressGZip(f.download, f.inflated);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(f.deltaSize));
}
BENCHMARK(BM_InflateToFile)->Unit(benchmark::kMillisecond);

void BM_ZlibInflateInMemory(benchmark::State& state) {
    Fixture& f = fixture();
    Bytes out(f.deltaSize);
    for (auto _ : state) {
        z_stream stream{};
        inflateInit2(&stream, 15 + 16);
        stream.next_in = f.compressed.data();
        stream.avail_in = static_cast<uInt>(f.compressed.size());
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        if (inflate(&stream, Z_FINISH) != Z_STREAM_END) state.SkipWithError("inflate failed");
        inflateEnd(&stream);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(f.deltaSize));
}
BENCHMARK(BM_ZlibInflateInMemory)->Unit(benchmark::kMillisecond);

}  // namespace
