/*
 * Opens a resource container, from a path or from bytes in memory, and answers lookups by type and
 * id. Both constructors fill `storage_` and then run `load()`, which checks the header, builds
 * `index_` and publishes `mappedData_` and `hasData_` only once the whole index has been read. A
 * refused file ends with an empty index, no storage and a text in `openFailure_`. The views that
 * `bytes()` hands out point into `storage_`, which stays unchanged after construction until the
 * core is destroyed.
 */
#include "Tarnwick/DataFiles/TWFileCore.h"

#include "Platform/Logging/Logging.h"
#include "datautils/RXDataReader.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// ---- errors ----------------------------------------------------------------------------------

TWResourceFileError::TWResourceFileError(Kind kind, std::uint32_t type, std::uint32_t id, std::string message)
    : std::runtime_error(kind == Kind::resourceNotFound
                             ? "Resource '" + fourCharCodeText(type) + "' " + std::to_string(id) + " not found"
                             : message),
      kind_(kind),
      type_(type),
      id_(id),
      message_(std::move(message)) {}

TWResourceFileError TWResourceFileError::resourceNotFound(std::uint32_t type, std::uint32_t id) {
    return TWResourceFileError(Kind::resourceNotFound, type, id, {});
}

TWResourceFileError TWResourceFileError::unknown(std::string message) {
    return TWResourceFileError(Kind::unknown, 0, 0, std::move(message));
}

std::string describe(const TWResourceFileError& error) {
    if (error.kind() == TWResourceFileError::Kind::resourceNotFound)
        return "resourceNotFound(type: " + std::to_string(error.type()) + ", id: " + std::to_string(error.id()) + ")";
    return "unknown(message: \"" + error.message() + "\")";
}

std::string fourCharCodeText(std::uint32_t code) {
    std::string text;
    // Takes the highest byte first, so 0x56657273 yields 0x56, 0x65, 0x72, 0x73 and thus "Vers";
    // the cast drops the higher bits that the shift leaves.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<unsigned char>(code >> shift);
        text.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
    }
    return text;
}

// ---- storage ---------------------------------------------------------------------------------

// The file's bytes: a read-only private mapping, or a buffer when mapping is not possible.
struct TWFileCore::Storage {
    void* mapping = nullptr;
    std::size_t mappingLength = 0;
    std::vector<std::uint8_t> buffer;

    ~Storage() {
        if (mapping) munmap(mapping, mappingLength);
    }
    std::span<const std::uint8_t> bytes() const {
        if (mapping) return {static_cast<const std::uint8_t*>(mapping), mappingLength};
        return buffer;
    }
};

// Maps the regular file at `path` (or reads it when it cannot be mapped). Nothing when the file
// cannot be opened or read.
std::unique_ptr<TWFileCore::Storage> TWFileCore::readFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // Closes the descriptor on each return below. A mapping outlives its descriptor, so the
    // storage need not keep it open.
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};

    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) return nullptr;
    auto storage = std::make_unique<TWFileCore::Storage>();
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > std::numeric_limits<std::size_t>::max()) return nullptr;
    // `mmap` fails for a length of zero, so an empty file returns here with an empty buffer.
    if (size == 0) return storage;

    // The installer replaces data files by renaming a new file over the old one, so a mapped
    // file is never truncated underneath us.
    void* mapping = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapping != MAP_FAILED) {
        storage->mapping = mapping;
        storage->mappingLength = static_cast<std::size_t>(size);
        return storage;
    }
    storage->buffer.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < storage->buffer.size()) {
        const ssize_t n = ::read(fd, storage->buffer.data() + done, storage->buffer.size() - done);
        // A read interrupted by a signal is repeated. A return of 0 before the buffer is full
        // means the file became shorter after `fstat`, and the partial data is given up.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return nullptr;
        done += static_cast<std::size_t>(n);
    }
    return storage;
}

// ---- the core --------------------------------------------------------------------------------

std::size_t TWFileCore::KeyHash::operator()(const Key& key) const noexcept {
    // Type first, then id, mixed so that consecutive ids of one type spread over the buckets.
    std::uint64_t h = (std::uint64_t(key.type) << 32) | key.id;
    // The key fills all 64 bits and each step can be reversed, so two different keys never share
    // the 64-bit value. The right shifts bring the type bits down to the low end, which matters
    // where the low bits choose the bucket.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return static_cast<std::size_t>(h);
}

TWFileCore::TWFileCore(std::filesystem::path path) : path_(std::move(path)), storage_(readFile(path_)) {
    // Noted before `load()`, which also resets `storage_` for a file it refuses; tested
    // afterwards, a damaged file would be logged like a missing one.
    const bool readable = storage_ != nullptr;
    if (!readable) openFailure_ = "File " + url() + " could not be read.";
    load();

    // In-memory cores (tests, merges in progress) stay quiet; installed files are worth a line.
    static const Logger logger("datafiles.reader");
    if (!readable) {
        logger.debug(*openFailure_);  // a missing file is normal before the first update
    } else if (openFailure_) {
        logger.error(*openFailure_);
    }
    if (droppedEntries_ > 0)
        logger.warning("Index entries past the end of the file ignored",
                       {{"file", path_.string()}, {"count", std::to_string(droppedEntries_)}});
}

TWFileCore::TWFileCore(std::vector<std::uint8_t> bytes, std::filesystem::path path)
    : path_(std::move(path)), storage_(std::make_unique<Storage>()) {
    storage_->buffer = std::move(bytes);
    load();
}

// Defined here because destroying the `unique_ptr` needs the full `Storage`, which the header only
// declares.
TWFileCore::~TWFileCore() = default;

std::string TWFileCore::url() const {
    std::string text = "file://";
    std::string absolute = path_.empty() ? std::string() : std::filesystem::absolute(path_).string();
    static constexpr char hex[] = "0123456789ABCDEF";
    // Works on unsigned bytes so that the table index stays within 0 to 15 for bytes from 0x80 up.
    // A space, 0x20, becomes "%20"; each byte of a multi-byte character is escaped on its own.
    for (unsigned char c : absolute) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           std::string_view("-._~/!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
        if (plain) {
            text.push_back(static_cast<char>(c));
        } else {
            text.push_back('%');
            text.push_back(hex[c >> 4]);
            text.push_back(hex[c & 15]);
        }
    }
    return text;
}

void TWFileCore::load() {
    if (storage_) {
        const std::span<const std::uint8_t> file = storage_->bytes();
        RXDataReader reader(file);
        if (file.size() < headerSize) {
            openFailure_ = "File " + url() + " is shorter than its header.";
        } else {
            // The four reads take 2 + 4 + 4 + 2 = 12 bytes, which leaves the reader at the first
            // index entry; the reserved field has to be read although its value is dropped.
            const auto marker = reader.read<std::int16_t>();
            const auto count = reader.read<std::uint32_t>();
            reader.read<std::uint32_t>();  // reserved
            const auto format = reader.read<std::uint16_t>();
            if (marker != -1) {
                openFailure_ = "File " + url() + " is in an unsupported format (v1 " + std::to_string(marker) + ").";
            } else if (format != 2) {
                openFailure_ = "File " + url() + " is in an unsupported format (v2 " + std::to_string(format) + ").";
            } else if (std::uint64_t(count) > (file.size() - headerSize) / indexEntrySize) {
                // Checked before reading so that a huge count costs nothing.
                openFailure_ = "File " + url() + " is truncated inside its index.";
            } else {
                // The check above bounds the count by the file's size: 100 bytes leave room for
                // (100 - 12) / 16 = 5 entries, so a count of 6 is refused before this reservation.
                index_.reserve(count);
                for (std::uint32_t i = 0; i < count; ++i) {
                    const auto offset = reader.read<std::uint32_t>();
                    const auto length = reader.read<std::uint32_t>();
                    const auto type = reader.read<std::uint32_t>();
                    const auto id = reader.read<std::uint32_t>();
                    // Added in 64 bits: offset 0xFFFFFFF0 and length 0x20 give 0x100000010, while
                    // a 32-bit sum would wrap to 0x10 and pass the test in a small file.
                    const std::uint64_t end = std::uint64_t(offset) + length;
                    if (end > file.size()) {
                        // Past the end of the file (or past 32 bits): as if the entry were absent.
                        ++droppedEntries_;
                        continue;
                    }
                    // When a key occurs twice, the later entry that was not dropped wins. An entry
                    // of length 0 is kept and is later found as an empty resource.
                    index_.insert_or_assign(Key{type, id}, ByteRange{offset, static_cast<std::uint32_t>(end)});
                }
                mappedData_ = file;
                hasData_ = true;
            }
        }
    }
    if (!hasData_) {
        index_.clear();
        storage_.reset();
    }

    // Has to follow the block above, because `bytes()` finds nothing until `hasData_` is set. A
    // resource of fewer than 4 bytes leaves `version_` at its default.
    if (auto vers = bytes(fourCharCode("Vers"), 0); vers && vers->size() >= 4) {
        version_ = TWVersion::fromWireValue(RXDataReader(*vers).read<std::uint32_t>());
    }
}

// An empty optional means there is no such entry, while an empty span means a resource of length
// 0, so callers must test the optional and not the size.
std::optional<std::span<const std::uint8_t>> TWFileCore::bytes(std::uint32_t type, std::uint32_t id) const {
    if (!hasData_) return std::nullopt;
    const auto it = index_.find(Key{type, id});
    if (it == index_.end()) return std::nullopt;
    return mappedData_.subspan(it->second.lowerBound, it->second.count());
}

std::optional<std::vector<std::uint8_t>> TWFileCore::data(std::uint32_t type, std::uint32_t id) const {
    const auto view = bytes(type, id);
    if (!view) return std::nullopt;
    return std::vector<std::uint8_t>(view->begin(), view->end());
}

// Walks the whole index, since the hash table keeps no order, so the cost grows with all resources
// and not just those of `type`. Ids 3, 7 and 9 give 3 ..< 10: the range can have gaps, and
// `bytes()` still decides whether an id exists.
TWFileCore::IdRange TWFileCore::idRange(std::uint32_t type) const {
    std::uint32_t lowest = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t highest = 0;
    bool found = false;
    for (const auto& entry : index_) {
        if (entry.first.type != type) continue;
        found = true;
        lowest = std::min(lowest, entry.first.id);
        highest = std::max(highest, entry.first.id);
    }
    if (!found) return {};
    return IdRange{lowest, std::uint64_t(highest) + 1};
}
