#include "Tarnwick/Updates/UpdateFiles.h"

#include "Platform/Core/NeverDestroyed.h"
#include "Platform/Core/SafeFiles.h"
#include "Platform/Logging/Logging.h"
#include "Tarnwick/DataFiles/TWFileCore.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <span>
#include <utility>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace {

const Logger& logger() { return updateStepsLogger(); }

std::string errnoText(int error) { return std::strerror(error); }

void stopIfAsked(const StopRequested& stop) {
    if (stop && stop()) throw UpdateStopped();
}

// An open file descriptor that is closed when it goes out of scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Closes now and reports a failure of close itself (a delayed write error on some systems).
    int close() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

// Writes every byte of `bytes` or throws; a short write (a full disk) is a failure.
void writeAll(int fd, std::span<const std::uint8_t> bytes, const std::string& what) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw UpdateFileError("Couldn't write " + what + " (" + errnoText(n < 0 ? errno : EIO) + ")");
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
}

// A new output file that is removed again unless `commit` flushed and closed it.
class OutputFile {
public:
    // An existing file at `path` is replaced by a new one rather than truncated: ext4 treats a
    // truncated and rewritten file as a replacement that must reach the disk at close, which
    // would undo the point of not flushing these files.
    OutputFile(std::filesystem::path path, std::string what)
        : path_(std::move(path)),
          what_(std::move(what)),
          fd_((::unlink(path_.c_str()),
               ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644))) {
        if (fd_.get() < 0) throw UpdateFileError("Couldn't create " + what_ + " (" + errnoText(errno) + ")");
    }
    ~OutputFile() {
        if (!committed_) {
            fd_.close();
            ::unlink(path_.c_str());
        }
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Small pieces are gathered in a buffer (allocated on first use); large ones go out directly.
    void write(std::span<const std::uint8_t> bytes) {
        if (buffer_.size() + bytes.size() > bufferSize) flush();
        if (bytes.size() >= directSize) {
            flush();
            writeAll(fd_.get(), bytes, what_);
        } else {
            buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        }
    }

    // Writes `pieces` one after the other straight from where they lie (no copy through the
    // buffer), many to a system call. A batch holds at most `kGatherBytes` (a large piece is cut),
    // and `stop` is asked before each, so that a step no longer wanted ends within one batch.
    void writeGathered(const std::vector<std::span<const std::uint8_t>>& pieces, const StopRequested& stop) {
        flush();
        std::vector<iovec> batch;
        batch.reserve(std::min<std::size_t>(pieces.size(), kGatherBatch));
        std::size_t batchBytes = 0;
        const auto send = [&] {
            stopIfAsked(stop);
            writeAllGathered(batch);
            batch.clear();
            batchBytes = 0;
        };
        for (std::span<const std::uint8_t> piece : pieces) {
            while (!piece.empty()) {
                const std::size_t take = std::min(piece.size(), kGatherBytes - batchBytes);
                batch.push_back(iovec{const_cast<std::uint8_t*>(piece.data()), take});
                batchBytes += take;
                piece = piece.subspan(take);
                if (batch.size() == kGatherBatch || batchBytes == kGatherBytes) send();
            }
        }
        if (!batch.empty()) send();
    }

    // Writes what is buffered and closes the file. It is not flushed to disk here: these files
    // are steps on the way to the installed file, and prepareDataFileForInstall flushes the one
    // file that replaces it before the rename (flushing every step cost more than the rest of the
    // work).
    void commit() {
        flush();
        if (fd_.close() != 0) throw UpdateFileError("Couldn't close " + what_ + " (" + errnoText(errno) + ")");
        committed_ = true;
    }

private:
    static constexpr std::size_t bufferSize = 1 << 20;
    static constexpr std::size_t directSize = 64 << 10;
    static constexpr std::size_t kGatherBatch = 512;  // well below IOV_MAX
    static constexpr std::size_t kGatherBytes = 8 << 20;

    void writeAllGathered(std::vector<iovec>& pieces) {
        std::size_t next = 0;
        while (next < pieces.size()) {
            const ssize_t n = ::writev(fd_.get(), pieces.data() + next, static_cast<int>(pieces.size() - next));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw UpdateFileError("Couldn't write " + what_ + " (" + errnoText(n < 0 ? errno : EIO) + ")");
            // Step over what went out; a piece written in part is trimmed.
            auto left = static_cast<std::size_t>(n);
            while (next < pieces.size() && left >= pieces[next].iov_len) left -= pieces[next++].iov_len;
            if (left > 0) {
                pieces[next].iov_base = static_cast<std::uint8_t*>(pieces[next].iov_base) + left;
                pieces[next].iov_len -= left;
            }
        }
    }
    void flush() {
        writeAll(fd_.get(), buffer_, what_);
        buffer_.clear();
    }

    std::filesystem::path path_;
    std::string what_;
    FileDescriptor fd_;
    std::vector<std::uint8_t> buffer_;
    bool committed_ = false;
};

void appendU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                                   static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    out.insert(out.end(), bytes, bytes + 4);
}

}  // namespace

const Logger& updateStepsLogger() {
    static const NeverDestroyed<Logger> instance("update.session");
    return *instance;
}

// ---- names ---------------------------------------------------------------------------------

std::string versionComponent(const TWVersion& version) {
    if (version.isUnknown()) return "0";
    std::string text = std::to_string(version.majorVersion());
    if (version.minorVersion() != 0) text += "_" + std::to_string(version.minorVersion());
    return text;
}

std::string wholeFileUpdatePath(const std::string& fileName, const TWVersion& to) {
    return "data/" + fileName + "." + versionComponent(to) + ".gz";
}

std::string deltaUpdatePath(const std::string& fileName, const TWVersion& from, const TWVersion& to) {
    return "data/" + fileName + "." + versionComponent(from) + "to" + versionComponent(to) + ".gz";
}

std::string decompressedFileName(const std::string& fileName, const TWVersion& from, const TWVersion& to,
                                 bool isDelta) {
    const std::string versions = isDelta ? versionComponent(from) + "to" + versionComponent(to) : versionComponent(to);
    return fileName + "." + versions + ".decompressed.twdata";
}

// ---- inflation -----------------------------------------------------------------------------

namespace {

// Buffers of the inflation, kept for the life of the thread: an update inflates one file after
// another on a few worker threads, and fresh zero-filled megabytes for every file cost more than
// inflating a small one.
struct InflateBuffers {
    static constexpr std::size_t inputSize = 256 * 1024;
    static constexpr std::size_t outputSize = 1 << 20;
    std::unique_ptr<std::uint8_t[]> input{new std::uint8_t[inputSize]};
    std::unique_ptr<std::uint8_t[]> output{new std::uint8_t[outputSize]};
    // zlib's state and window, set up once and reset for each member.
    z_stream stream{};
    bool streamReady = false;
    InflateBuffers() = default;
    InflateBuffers(const InflateBuffers&) = delete;
    InflateBuffers& operator=(const InflateBuffers&) = delete;
    ~InflateBuffers() {
        if (streamReady) ::inflateEnd(&stream);
    }
    z_stream& gzipStream() {
        if (!streamReady) {
            if (::inflateInit2(&stream, 15 + 16) != Z_OK)
                throw UpdateFileError("The downloaded file cannot be inflated");
            streamReady = true;
        }
        return stream;
    }
};

InflateBuffers& inflateBuffers() {
    thread_local InflateBuffers buffers;
    return buffers;
}

// The gzip members of one file: a file larger than the buffer is mapped whole where possible (no
// copy, and the inflater sees every byte at once); a smaller one, or one that cannot be mapped,
// is read through the buffer (for a small file that is cheaper than setting up a mapping).
class GzipSource {
public:
    GzipSource(const std::filesystem::path& path, std::uint8_t* buffer, std::size_t capacity)
        : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), buffer_(buffer), capacity_(capacity) {
        if (fd_.get() < 0) return;
        struct stat info {};
        if (::fstat(fd_.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return;
        const auto size = static_cast<std::size_t>(info.st_size);
        if (size <= capacity_) {
            // Read whole at once.
            available(capacity_);
            return;
        }
        void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd_.get(), 0);
        if (mapping == MAP_FAILED) return;
        ::madvise(mapping, size, MADV_SEQUENTIAL);
        mapping_ = static_cast<std::uint8_t*>(mapping);
        buffer_ = mapping_;
        end_ = size;
        eof_ = true;
    }
    ~GzipSource() {
        if (mapping_) ::munmap(mapping_, end_);
    }
    GzipSource(const GzipSource&) = delete;
    GzipSource& operator=(const GzipSource&) = delete;

    bool isOpen() const { return fd_.get() >= 0; }

    // Bytes at hand, refilled from the file when fewer than `wanted` are (at the end of the file
    // fewer may stay).
    std::span<const std::uint8_t> available(std::size_t wanted = 1) {
        if (end_ - begin_ < wanted && !eof_) {
            std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
            while (end_ < capacity_ && !eof_) {
                const ssize_t n = ::read(fd_.get(), buffer_ + end_, capacity_ - end_);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) throw damaged(errnoText(errno));
                if (n == 0) eof_ = true;
                end_ += static_cast<std::size_t>(n);
                if (end_ - begin_ >= wanted) break;
            }
        }
        return {buffer_ + begin_, end_ - begin_};
    }
    void consume(std::size_t count) { begin_ += count; }

    // Whether a gzip member starts here: its two magic bytes.
    bool atMember() {
        const auto head = available(2);
        return head.size() >= 2 && head[0] == 0x1F && head[1] == 0x8B;
    }

    UpdateFileError damaged(const std::string& why) const {
        return UpdateFileError("The downloaded file is damaged (" + path_.string() + ": " + why + ")");
    }

private:
    std::filesystem::path path_;
    FileDescriptor fd_;
    std::uint8_t* mapping_ = nullptr;
    std::uint8_t* buffer_;
    std::size_t capacity_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
};

}  // namespace

namespace {

// Opens `source` for inflation: throws (and logs) when it cannot be opened or holds no gzip data.
void checkGzipSource(GzipSource& input, const std::filesystem::path& source, int openError) {
    if (!input.isOpen()) {
        logger().error("gzopen failed, errno = " + std::to_string(openError));
        throw UpdateFileError("Couldn't open the downloaded file (" + errnoText(openError) + ")");
    }
    if (!input.atMember()) {
        logger().error("Downloaded file '" + source.string() + "' doesn't seem to be compressed.");
        throw UpdateFileError("The downloaded file is not gzip data");
    }
}

// Inflates every gzip member of `input`, one after the other (bytes after the last member that
// do not start another one are ignored, as gzip readers do). `output(total)` gives the space to
// inflate into next, `total` bytes having been produced so far; `produced(count)` is told how many
// of them were filled.
template <typename Output, typename Produced>
std::uint64_t inflateMembers(GzipSource& input, Output&& output, Produced&& produced) {
    z_stream& stream = inflateBuffers().gzipStream();

    std::uint64_t total = 0;
    for (bool member = true; member; member = input.atMember()) {
        ::inflateReset(&stream);
        int status = Z_OK;
        while (status != Z_STREAM_END) {
            const auto in = input.available();
            if (in.empty()) throw input.damaged("unexpected end of file");
            const std::span<std::uint8_t> space = output(total);
            stream.next_in = const_cast<Bytef*>(in.data());
            stream.avail_in = static_cast<uInt>(in.size());
            stream.next_out = space.data();
            stream.avail_out = static_cast<uInt>(space.size());
            status = ::inflate(&stream, Z_NO_FLUSH);
            if (status == Z_NEED_DICT) status = Z_DATA_ERROR;
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
                throw input.damaged(stream.msg ? stream.msg : (status == Z_MEM_ERROR ? "out of memory" : "read error"));
            input.consume(in.size() - stream.avail_in);
            const std::size_t count = space.size() - stream.avail_out;
            total += count;
            if (total > maxDataFileSize) throw UpdateFileError("The downloaded file inflates to more than 4 GiB");
            produced(count);
        }
    }
    return total;
}

}  // namespace

std::uint64_t decompressGZip(const std::filesystem::path& source, const std::filesystem::path& destination,
                             const StopRequested& stop) {
    InflateBuffers& buffers = inflateBuffers();
    errno = 0;
    GzipSource input(source, buffers.input.get(), InflateBuffers::inputSize);
    checkGzipSource(input, source, errno);
    OutputFile output(destination, "the decompressed file");
    const std::uint64_t total = inflateMembers(
        input, [&](std::uint64_t) { return std::span<std::uint8_t>(buffers.output.get(), InflateBuffers::outputSize); },
        [&](std::size_t count) {
            output.write({buffers.output.get(), count});
            // At most a buffer (a megabyte) after the update ended: a quit does not wait for
            // the gigabytes a file may still inflate to.
            stopIfAsked(stop);
        });
    output.commit();
    return total;
}

// ---- merge ---------------------------------------------------------------------------------

std::optional<std::string> dataFileProblem(const TWFileCore& core) {
    if (!core.hasData()) return core.openFailure().value_or("The file " + core.url() + " could not be read.");
    if (core.droppedEntryCount() > 0)
        return "The file " + core.url() + " has " + std::to_string(core.droppedEntryCount()) +
               " index entries outside its bytes.";
    return std::nullopt;
}

namespace {

// A resource of one of the merged files, under its key as one number (type, then id).
struct KeyedRange {
    std::uint64_t order;
    TWFileCore::ByteRange range;
    const TWFileCore* source;
    TWFileCore::Key key() const { return {static_cast<std::uint32_t>(order >> 32), static_cast<std::uint32_t>(order)}; }
};

// Sorts by `order`, keeping the order of equal keys. A data file's index comes in no order, and
// for its thousands of keys a radix sort (a pass for each 11 bits in which the keys differ) is
// several times faster than a comparison sort.
void stableSortByOrder(std::vector<KeyedRange>& entries) {
    if (entries.size() < 256) {
        std::stable_sort(entries.begin(), entries.end(),
                         [](const KeyedRange& a, const KeyedRange& b) { return a.order < b.order; });
        return;
    }
    constexpr int digitBits = 11;
    constexpr std::size_t buckets = std::size_t(1) << digitBits;
    std::vector<KeyedRange> sorted(entries.size());
    std::vector<std::size_t> starts(buckets);
    for (int shift = 0; shift < 64; shift += digitBits) {
        const auto digit = [shift](const KeyedRange& entry) { return (entry.order >> shift) & (buckets - 1); };
        std::fill(starts.begin(), starts.end(), 0);
        for (const KeyedRange& entry : entries) ++starts[digit(entry)];
        if (starts[digit(entries.front())] == entries.size()) continue;  // every key has this digit
        std::size_t start = 0;
        for (std::size_t& count : starts) start += std::exchange(count, start);
        for (const KeyedRange& entry : entries) sorted[starts[digit(entry)]++] = entry;
        entries.swap(sorted);
    }
}

}  // namespace

void mergeDeltaFiles(const TWFileCore& installed, const TWFileCore& delta, const std::filesystem::path& destination,
                     const StopRequested& stop) {
    if (auto problem = dataFileProblem(installed)) throw UpdateFileError("The installed file is unusable: " + *problem);
    if (auto problem = dataFileProblem(delta)) throw UpdateFileError("The delta is unusable: " + *problem);

    // Every key of both files, the delta's after the installed file's, so that after a stable sort
    // by key the last entry of each run is the one that wins.
    std::vector<KeyedRange> entries;
    entries.reserve(installed.index().size() + delta.index().size());
    for (const TWFileCore* file : {&installed, &delta})
        for (const auto& [key, range] : file->index())
            entries.push_back(KeyedRange{std::uint64_t(key.type) << 32 | key.id, range, file});
    stableSortByOrder(entries);
    std::vector<KeyedRange> merged;
    merged.reserve(entries.size());
    for (const KeyedRange& entry : entries) {
        if (!merged.empty() && merged.back().order == entry.order) {
            merged.back() = entry;
        } else {
            merged.push_back(entry);
        }
    }

    // Lay the bodies out after the index; every offset and the count must fit in 32 bits.
    const std::uint64_t count = merged.size();
    std::uint64_t offset = TWFileCore::headerSize + TWFileCore::indexEntrySize * count;
    std::vector<std::uint8_t> head;
    head.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(offset, maxDataFileSize)));
    head.insert(head.end(), {0xFF, 0xFF});
    appendU32(head, static_cast<std::uint32_t>(count));
    appendU32(head, 0);
    head.insert(head.end(), {0x00, 0x02});
    for (const KeyedRange& entry : merged) {
        const std::uint64_t length = entry.range.count();
        if (offset + length > maxDataFileSize)
            throw UpdateFileError("The merged file would be larger than a data file can be");
        appendU32(head, static_cast<std::uint32_t>(offset));
        appendU32(head, static_cast<std::uint32_t>(length));
        appendU32(head, entry.key().type);
        appendU32(head, entry.key().id);
        offset += length;
    }

    std::vector<std::span<const std::uint8_t>> pieces;
    pieces.reserve(merged.size() + 1);
    pieces.emplace_back(head);
    for (const KeyedRange& entry : merged) {
        const auto bytes = entry.source->bytes(entry.key().type, entry.key().id);
        // The cores hand out only ranges inside their bytes; the winning range is the one indexed.
        if (!bytes || bytes->size() != entry.range.count())
            throw UpdateFileError("A resource vanished from its file during the merge");
        pieces.push_back(*bytes);
    }
    OutputFile output(destination, "the merged file");
    output.writeGathered(pieces, stop);
    output.commit();
}

// ---- installation --------------------------------------------------------------------------

namespace {

// A folder where the data file belongs would refuse the rename. It is not ours to delete, so it
// is moved to a new name beside it ("TW_Images.twdata.moved-aside-<time>"), never over anything.
void moveFolderAside(const std::filesystem::path& target) {
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
    const std::string base = target.string() + ".moved-aside-" + timestampForFileName(true);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string aside = attempt == 0 ? base : base + "-" + std::to_string(attempt);
        if (::renameat2(AT_FDCWD, target.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            logger().warning("A folder stood where the data file belongs; moved aside",
                             {{"folder", target.string()}, {"movedTo", aside}});
            return;
        }
        if (errno != EEXIST) break;
    }
    throw UpdateFileError("Couldn't move the folder " + target.filename().string() + " out of the data file's way (" +
                          errnoText(errno) + ")");
}

}  // namespace

void prepareDataFileForInstall(const std::filesystem::path& source, const StopRequested& stop) {
    {
        const TWFileCore core(source);
        if (auto problem = dataFileProblem(core))
            throw UpdateFileError("The new file is not a valid data file: " + *problem);
    }

    FileDescriptor file(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (file.get() < 0) throw UpdateFileError("Couldn't flush the new file (" + errnoText(errno) + ")");
    // A file of gigabytes just written may take a while to reach the disk: it is sent in
    // stretches, asking `stop` between them, and the final fsync then has little left to do.
    // A stretch that fails to go out is reported by that fsync.
    constexpr off_t stretch = 64 << 20;
    struct stat info {};
    const off_t size = ::fstat(file.get(), &info) == 0 ? info.st_size : 0;
    for (off_t offset = 0; offset < size; offset += stretch) {
        stopIfAsked(stop);
        ::sync_file_range(file.get(), offset, stretch,
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    }
    stopIfAsked(stop);
    if (::fsync(file.get()) != 0) throw UpdateFileError("Couldn't flush the new file (" + errnoText(errno) + ")");
    file.close();
}

void putDataFileInPlace(const std::filesystem::path& source, const std::filesystem::path& target) {
    moveFolderAside(target);
    if (::rename(source.c_str(), target.c_str()) != 0)
        throw UpdateFileError("Couldn't replace " + target.filename().string() + " (" + errnoText(errno) + ")");

    // Make the rename itself durable; the file is in place either way, so a failure here is only
    // worth a line in the log.
    FileDescriptor folder(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0 || ::fsync(folder.get()) != 0)
        logger().warning("Couldn't flush the data folder after installing",
                         {{"file", target.string()}, {"error", errnoText(errno)}});
}
