/*
 * Assembles a resource container in memory and saves it on request. Calls to add resources and raw
 * entries only collect data; offsets are worked out when the index is asked for, since each
 * further entry moves every body by 16 bytes. build takes its index from entries, which relies on
 * bodyOffset, and then writes header, index and bodies in that order. These three must agree on
 * the layout, or the index would point at the wrong bytes.
 */
#include "tests/support/DataFileFixtures/ResourceFileWriter.h"

#include <fstream>
#include <stdexcept>

namespace datafixtures {

void appendU8(Bytes& out, std::uint8_t value) { out.push_back(value); }

void appendU16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void appendU32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The cast keeps the two's complement bit pattern, so the default header marker −1 is written as
// FF FF.
void appendI16(Bytes& out, std::int16_t value) { appendU16(out, static_cast<std::uint16_t>(value)); }

namespace {
// Must equal what build writes before the index: 2 + 4 + 4 + 2 bytes. Likewise an entry is four
// 32-bit fields.
constexpr std::size_t headerSize = 12;
constexpr std::size_t entrySize = 16;
}  // namespace

ResourceFileWriter& ResourceFileWriter::setHeader(const ResourceFileHeader& header) {
    header_ = header;
    return *this;
}

ResourceFileWriter& ResourceFileWriter::add(std::uint32_t type, std::uint32_t id, Bytes bytes) {
    resources_.push_back(Resource{type, id, std::move(bytes)});
    return *this;
}

ResourceFileWriter& ResourceFileWriter::addRawEntry(const IndexEntry& entry) {
    rawEntries_.push_back(RawEntry{entry, std::nullopt});
    return *this;
}

// Here `start` is stored in the offset field, still relative to the resource; entries adds the
// position of the body.
ResourceFileWriter& ResourceFileWriter::addSharedEntry(std::uint32_t type, std::uint32_t id, std::size_t resource,
                                                       std::uint32_t start, std::uint32_t length) {
    rawEntries_.push_back(RawEntry{IndexEntry{start, length, type, id}, resource});
    return *this;
}

// Raw entries take up index space too, though they have no bodies. With two resources and one raw
// entry the first body starts at 12 + 3 × 16 = 60. An `n` past the last resource gives the end of
// the last body.
std::uint32_t ResourceFileWriter::bodyOffset(std::size_t n) const {
    std::size_t offset = headerSize + entrySize * (resources_.size() + rawEntries_.size());
    for (std::size_t i = 0; i < n && i < resources_.size(); ++i) offset += resources_[i].bytes.size();
    return static_cast<std::uint32_t>(offset);
}

std::vector<IndexEntry> ResourceFileWriter::entries() const {
    std::vector<IndexEntry> result;
    result.reserve(resources_.size() + rawEntries_.size());
    std::uint32_t offset = bodyOffset(0);
    for (const Resource& r : resources_) {
        result.push_back(IndexEntry{offset, static_cast<std::uint32_t>(r.bytes.size()), r.type, r.id});
        offset += static_cast<std::uint32_t>(r.bytes.size());
    }
    for (const RawEntry& raw : rawEntries_) {
        IndexEntry entry = raw.entry;
        // Works on a copy, so the stored entry stays relative and the index can be computed again
        // after more additions. Entries without a resource keep their offset untouched.
        if (raw.resource) entry.offset += bodyOffset(*raw.resource);
        result.push_back(entry);
    }
    return result;
}

Bytes ResourceFileWriter::build() const {
    const std::vector<IndexEntry> index = entries();
    Bytes out;
    appendI16(out, header_.marker);
    // An override changes only the claimed count; the whole index is still written and the offsets
    // stay the same.
    appendU32(out, header_.countOverride.value_or(static_cast<std::uint32_t>(index.size())));
    appendU32(out, header_.reserved);
    appendU16(out, header_.format);
    for (const IndexEntry& e : index) {
        appendU32(out, e.offset);
        appendU32(out, e.length);
        appendU32(out, e.type);
        appendU32(out, e.id);
    }
    for (const Resource& r : resources_) out.insert(out.end(), r.bytes.begin(), r.bytes.end());
    return out;
}

void ResourceFileWriter::writeTo(const std::filesystem::path& path) const { writeFile(path, build()); }

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    // Binary mode keeps bytes that look like line ends from being translated on platforms that do
    // so.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot create " + path.string());
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace datafixtures
