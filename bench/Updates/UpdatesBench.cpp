// Inflate-and-merge throughput of a delta (files on disk, as an update runs), small and
// multi-megabyte, beside zlib's own inflate of the same compressed bytes in memory and beside the
// file-system floor: the same files opened, created, written and closed with no inflate or merge,
// which bounds the small case.

#include "Tarnwick/DataFiles/TWFileCore.h"
#include "Tarnwick/Updates/UpdateFiles.h"
#include "tests/Tarnwick/Updates/UpdateTestSupport.h"
#include "bench/support/BenchLimit.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <map>
#include <memory>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace updatetest;

namespace {

// An installed release and the gzip'd delta to the next one, with about `padding` bytes of
// changed resources. The changed resources are sprites (run-length bitmaps of shaded figures on a
// transparent ground), which compress about as the game's artwork does; noise would not compress,
// turning zlib's inflate into a plain copy that no update of real data resembles.
struct Fixture {
    TemporaryFolder folder;
    fs::path installed = folder.path() / "TW_Images.twdata";
    fs::path download = folder.path() / "TW_Images.1223to1224.gz";
    fs::path inflated = folder.path() / "TW_Images.1223to1224.decompressed.twdata";
    fs::path merged = folder.path() / "merged";
    Bytes compressed;
    std::size_t deltaSize = 0;

    explicit Fixture(std::size_t padding) {
        const Bytes older = spriteRelease(1223, padding), newer = spriteRelease(1224, padding);
        const Bytes delta = UpdateHttp::encodeDelta(older, newer);
        deltaSize = delta.size();
        compressed = UpdateHttp::gzip(delta);
        writeFile(installed, older);
        writeFile(download, compressed);
    }
};

Fixture& fixture(std::size_t padding) {
    static std::map<std::size_t, std::unique_ptr<Fixture>> instances;
    auto& instance = instances[padding];
    if (!instance) instance = std::make_unique<Fixture>(padding);
    return *instance;
}

// zlib's inflate of the whole delta from memory into memory: the limit.
void inflateInMemory(const Fixture& f, Bytes& out) {
    z_stream stream{};
    inflateInit2(&stream, 15 + 16);
    stream.next_in = const_cast<Bytef*>(f.compressed.data());
    stream.avail_in = static_cast<uInt>(f.compressed.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
    if (status != Z_STREAM_END) throw std::runtime_error("inflate failed");
    benchmark::DoNotOptimize(out.data());
}

// What a merge does to the file system, and nothing else: the installed file opened and mapped,
// the download opened and read, the merged file's old copy removed, the new one created, written
// with as many bytes as the merge writes, and closed.
void fileSystemFloor(const Fixture& f, const Bytes& mergedBytes) {
    const int installed = ::open(f.installed.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (installed < 0 || ::fstat(installed, &info) != 0) throw std::runtime_error("open failed");
    void* mapping = ::mmap(nullptr, std::size_t(info.st_size), PROT_READ, MAP_PRIVATE, installed, 0);
    ::close(installed);
    if (mapping == MAP_FAILED) throw std::runtime_error("mmap failed");
    static Bytes input(1 << 16);
    const int download = ::open(f.download.c_str(), O_RDONLY | O_CLOEXEC);
    if (download < 0) throw std::runtime_error("open failed");
    while (::read(download, input.data(), input.size()) > 0) {
    }
    ::close(download);
    ::unlink(f.merged.c_str());
    const int out = ::open(f.merged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (out < 0) throw std::runtime_error("create failed");
    const bool written = ::write(out, mergedBytes.data(), mergedBytes.size()) == ssize_t(mergedBytes.size());
    ::close(out);
    ::munmap(mapping, std::size_t(info.st_size));
    if (!written) throw std::runtime_error("write failed");
}

// Argument: the size of the changed resources (small updates and a multi-megabyte one).
void BM_InflateAndMergeDelta(benchmark::State& state) {
    Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
    const auto start = std::chrono::steady_clock::now();
    // As an update does with a delta: inflated to a file and merged from there.
    for (auto _ : state) {
        decompressGZip(f.download, f.inflated);
        mergeDeltaFiles(TWFileCore(f.installed), TWFileCore(f.inflated), f.merged);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(f.deltaSize));
    state.counters["compression"] = static_cast<double>(f.deltaSize) / static_cast<double>(f.compressed.size());
    Bytes out(f.deltaSize);
    const double rate = static_cast<double>(state.iterations()) / seconds;
    // A small delta is bound by the files, not by inflating: its floor is the file system's.
    const Bytes mergedBytes(static_cast<std::size_t>(fs::file_size(f.merged)));
    const double floor = benchlimit::itemsPerSecond([&] { fileSystemFloor(f, mergedBytes); });
    state.counters["fsFloor"] = floor;
    state.counters["fsRatio"] = rate / floor;
    benchlimit::report(state, rate, benchlimit::itemsPerSecond([&] { inflateInMemory(f, out); }),
                       ">= 80% of zlib inflate",
                       "zlib inflate of the same delta in memory; fsFloor: the same file steps without inflate");
}
BENCHMARK(BM_InflateAndMergeDelta)->Arg(16 << 10)->Arg(256 << 10)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

// The file-system floor alone, for the table.
void BM_DeltaFileSystemFloor(benchmark::State& state) {
    Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
    decompressGZip(f.download, f.inflated);
    mergeDeltaFiles(TWFileCore(f.installed), TWFileCore(f.inflated), f.merged);
    const Bytes mergedBytes(static_cast<std::size_t>(fs::file_size(f.merged)));
    for (auto _ : state) fileSystemFloor(f, mergedBytes);
}
BENCHMARK(BM_DeltaFileSystemFloor)->Arg(16 << 10)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

void BM_InflateToFile(benchmark::State& state) {
    Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) decompressGZip(f.download, f.inflated);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(f.deltaSize));
}
BENCHMARK(BM_InflateToFile)->Arg(16 << 10)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

void BM_ZlibInflateInMemory(benchmark::State& state) {
    Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
    Bytes out(f.deltaSize);
    for (auto _ : state) inflateInMemory(f, out);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(f.deltaSize));
}
BENCHMARK(BM_ZlibInflateInMemory)->Arg(16 << 10)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
