#pragma once
// Writes resource data files (the container of "TW_Images.twdata" and "TW_Sounds.twdata"):
// a 12-byte header, an index of 16-byte entries, then the resources' bytes.
//
// The layout is deliberate and simple: resources added with `add` get one index entry each, in
// the order added, and their bytes follow the index in the same order. Raw entries may point
// anywhere (overlapping other resources, past the end of the file) to build broken files.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace datafixtures {

using Bytes = std::vector<std::uint8_t>;

// The four-character code of a resource type: first character in the most significant byte.
constexpr std::uint32_t typeCode(std::string_view fourChars) {
    std::uint32_t code = 0;
    for (char c : fourChars) code = (code << 8) | static_cast<std::uint8_t>(c);
    return code;
}

// Big-endian appenders shared by every encoder here.
void appendU8(Bytes& out, std::uint8_t value);
void appendU16(Bytes& out, std::uint16_t value);
void appendU32(Bytes& out, std::uint32_t value);
void appendI16(Bytes& out, std::int16_t value);

struct IndexEntry {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::uint32_t type = 0;
    std::uint32_t id = 0;
};

struct ResourceFileHeader {
    std::int16_t marker = -1;
    std::uint32_t reserved = 0;
    std::uint16_t format = 2;
    // Written in place of the real entry count (to claim more or fewer entries than written).
    std::optional<std::uint32_t> countOverride;
};

class ResourceFileWriter {
public:
    ResourceFileWriter& setHeader(const ResourceFileHeader& header);
    ResourceFileWriter& add(std::uint32_t type, std::uint32_t id, Bytes bytes);
    ResourceFileWriter& add(std::string_view type, std::uint32_t id, Bytes bytes) {
        return add(typeCode(type), id, std::move(bytes));
    }
    // An index entry written as given, after the entries of the added resources.
    ResourceFileWriter& addRawEntry(const IndexEntry& entry);
    // An index entry for bytes inside the n-th added resource (sharing them), resolved when built:
    // `length` bytes from `start` within that resource (which may reach beyond it).
    ResourceFileWriter& addSharedEntry(std::uint32_t type, std::uint32_t id, std::size_t resource, std::uint32_t start,
                                       std::uint32_t length);

    // The index as `build` writes it: added resources first, then raw entries.
    std::vector<IndexEntry> entries() const;
    // Where the bytes of the n-th added resource begin in the built file (as it stands now: adding
    // entries moves the bodies).
    std::uint32_t bodyOffset(std::size_t n) const;

    Bytes build() const;
    // Writes the built file, replacing any file at `path`. Throws std::runtime_error on failure.
    void writeTo(const std::filesystem::path& path) const;

private:
    struct Resource {
        std::uint32_t type;
        std::uint32_t id;
        Bytes bytes;
    };
    ResourceFileHeader header_;
    std::vector<Resource> resources_;
    struct RawEntry {
        IndexEntry entry;
        std::optional<std::size_t> resource;  // offset relative to that resource's body
    };
    std::vector<RawEntry> rawEntries_;
};

// Writes `bytes` to `path` (replacing it). Throws std::runtime_error on failure.
void writeFile(const std::filesystem::path& path, const Bytes& bytes);

}  // namespace datafixtures
