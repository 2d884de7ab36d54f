#pragma once
// TWFileCore: the one reader of the resource data file container shared by "TW_Images.twdata"
// and "TW_Sounds.twdata": a 12-byte header, an index of typed, numbered resources, and their
// bytes. A core maps the file once, builds a hash index of it and afterwards answers "the bytes
// of resource (type, id)" and "which ids of this type exist". It never changes after
// construction, so any thread may read it at any time.
//
// Files are outside input: an unreadable file, a short header or a truncated index gives an
// empty core (no resources, version unknown); a wrong marker or format number is refused the same
// way with a message in `openFailure()`; an index entry whose range leaves the file is treated as
// absent. Nothing here reads outside the file's bytes or allocates by a count from the file.

#include "TWProtocolLib/TWVersion.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Text to a four-character code: for each UTF-16 code unit u of the text, in order,
// code = (code << 8) + u, kept to 32 bits. "Vers" gives the bytes 56 65 72 73; for a longer text
// only the last four units survive; the empty text gives 0.
constexpr std::uint32_t fourCharCode(std::string_view utf8) {
    std::uint32_t code = 0;
    auto addUnit = [&code](std::uint32_t unit) { code = (code << 8) + unit; };
    for (std::size_t i = 0; i < utf8.size();) {
        const auto byte = static_cast<std::uint8_t>(utf8[i]);
        std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        if (i + length > utf8.size()) length = 1;  // malformed tail: take the byte as it is
        std::uint32_t scalar = length == 1 ? byte : (byte & (0x7Fu >> length));
        for (std::size_t k = 1; k < length; ++k)
            scalar = (scalar << 6) | (static_cast<std::uint8_t>(utf8[i + k]) & 0x3Fu);
        if (scalar > 0xFFFF) {
            scalar -= 0x10000;
            addUnit(0xD800 + (scalar >> 10));
            addUnit(0xDC00 + (scalar & 0x3FF));
        } else {
            addUnit(scalar);
        }
        i += length;
    }
    return code;
}

// The error of the typed readers built on the container.
class TWResourceFileError : public std::runtime_error {
public:
    enum class Kind { resourceNotFound, unknown };

    // The index holds no resource (type, id).
    static TWResourceFileError resourceNotFound(std::uint32_t type, std::uint32_t id);
    // A failure described by a text.
    static TWResourceFileError unknown(std::string message);

    Kind kind() const noexcept { return kind_; }
    std::uint32_t type() const noexcept { return type_; }             // resourceNotFound only
    std::uint32_t id() const noexcept { return id_; }                 // resourceNotFound only
    const std::string& message() const noexcept { return message_; }  // unknown only

    bool operator==(const TWResourceFileError& other) const {
        return kind_ == other.kind_ && type_ == other.type_ && id_ == other.id_ && message_ == other.message_;
    }

private:
    TWResourceFileError(Kind kind, std::uint32_t type, std::uint32_t id, std::string message);
    Kind kind_;
    std::uint32_t type_ = 0;
    std::uint32_t id_ = 0;
    std::string message_;
};

// Printed form: "resourceNotFound(type: 1346659893, id: 7)" or "unknown(message: \"...\")".
std::string describe(const TWResourceFileError& error);

// A four-character code as text for messages ("PDf5"); bytes outside printable ASCII as '?'.
std::string fourCharCodeText(std::uint32_t code);

class TWFileCore {
public:
    struct Key {
        std::uint32_t type = 0;
        std::uint32_t id = 0;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept;
    };
    // A half-open byte range of the file, always inside the file's bytes.
    struct ByteRange {
        std::uint32_t lowerBound = 0;
        std::uint32_t upperBound = 0;
        std::uint32_t count() const noexcept { return upperBound - lowerBound; }
        friend bool operator==(const ByteRange&, const ByteRange&) = default;
    };
    // A half-open range of resource ids; the upper bound is 64-bit so that id 0xFFFFFFFF fits.
    struct IdRange {
        std::uint32_t lowerBound = 0;
        std::uint64_t upperBound = 0;
        bool isEmpty() const noexcept { return upperBound <= lowerBound; }
        friend bool operator==(const IdRange&, const IdRange&) = default;
    };
    using Index = std::unordered_map<Key, ByteRange, KeyHash>;

    static constexpr std::size_t headerSize = 12;
    static constexpr std::size_t indexEntrySize = 16;

    // Opens the file at `path`: memory-mapped where possible, read whole otherwise. Never throws
    // for the file's sake; see the class comment for what a bad file gives.
    explicit TWFileCore(std::filesystem::path path);
    // A file already in memory (a merged update, a test, a fuzz input), checked the same way.
    // `path` only names it.
    explicit TWFileCore(std::vector<std::uint8_t> bytes, std::filesystem::path path = {});
    ~TWFileCore();
    TWFileCore(const TWFileCore&) = delete;
    TWFileCore& operator=(const TWFileCore&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }
    // The path as a file URL ("file:///…"), as messages show it.
    std::string url() const;
    // From the "Vers" resource with id 0; unknown without one.
    const TWVersion& version() const noexcept { return version_; }
    // False when the file could not be read, was truncated or was refused.
    bool hasData() const noexcept { return hasData_; }
    // Why the core is empty, when it is: the refusal text of a wrong marker or format number
    // ("File file:///… is in an unsupported format (v1 1)."), or a note that the file could not be
    // read or was truncated.
    const std::optional<std::string>& openFailure() const noexcept { return openFailure_; }
    // How many index entries were dropped because their range leaves the file.
    std::size_t droppedEntryCount() const noexcept { return droppedEntries_; }

    // A copy of the bytes of resource (type, id), or nothing when there is no such resource.
    std::optional<std::vector<std::uint8_t>> data(std::uint32_t type, std::uint32_t id) const;
    // The same bytes without a copy; the view stays valid as long as this core lives.
    std::optional<std::span<const std::uint8_t>> bytes(std::uint32_t type, std::uint32_t id) const;
    // From the lowest to the highest id (plus one) of the resources of `type`; 0 ..< 0 for none.
    IdRange idRange(std::uint32_t type) const;
    const Index& index() const noexcept { return index_; }

private:
    struct Storage;
    static std::unique_ptr<Storage> readFile(const std::filesystem::path& path);
    void load();

    std::filesystem::path path_;
    TWVersion version_;
    std::unique_ptr<Storage> storage_;
    std::span<const std::uint8_t> mappedData_;
    Index index_;
    bool hasData_ = false;
    std::optional<std::string> openFailure_;
    std::size_t droppedEntries_ = 0;
};

// The version a data file claims towards the server instead of its own; the update manager sets
// it on the shared file objects, so it is guarded for use from any thread.
class TWImpersonatedVersion {
public:
    std::optional<TWVersion> get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(std::optional<TWVersion> value) {
        std::lock_guard lock(mutex_);
        value_ = value;
    }

private:
    mutable std::mutex mutex_;
    std::optional<TWVersion> value_;
};
