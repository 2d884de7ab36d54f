/*
 * Tests how TWFileCore turns the bytes of a resource file, given directly or read from a path,
 * into an index searched by type code and id. The cases build a file with ResourceFileWriter or
 * from literal bytes, open it, then query it. Together they fix a layout of a 12-byte header
 * followed by 16-byte index entries, and require an unusable file to give an empty core instead of
 * an exception or a partial index.
 */
#include "Platform/Logging/Logging.h"
#include "tests/Tarnwick/DataFiles/DataFilesTestSupport.h"
#include "Tarnwick/DataFiles/TWSoundFile.h"

#include "tests/support/DataFileFixtures/RecordEncoders.h"
#include "tests/support/DataFileFixtures/ResourceFileWriter.h"

#include <gtest/gtest.h>

using namespace datafixtures;

namespace {

Bytes bytesOf(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// Each unit fills eight bits, so Bit2 gives 42 69 74 32, and a fifth character pushes the first
// one out at the top.
TEST(FourCharCode, PacksCodeUnitsFirstMostSignificant) {
    EXPECT_EQ(fourCharCode("Bit2"), 0x42697432u);
    EXPECT_EQ(fourCharCode("Vers"), 0x56657273u);
    EXPECT_EQ(fourCharCode(""), 0u);
    EXPECT_EQ(fourCharCode("snd "), 0x736E6420u);
    EXPECT_EQ(fourCharCode("xPDf5"), fourCharCode("PDf5"));  // only the last four survive
    EXPECT_EQ(fourCharCode("\xC3\xA9"), 0xE9u);              // one UTF-16 unit, not two bytes
    static_assert(fourCharCode("Clrs") == 0x436C7273u);
}

TEST(TWFileCore, HeaderOnlyFileOpensEmptyWithUnknownVersion) {
    // The same checks run on the writer's default output and on a hand-written header, which ties
    // the writer's empty file to literal bytes.
    for (const Bytes& file : {ResourceFileWriter().build(), bytesOf({0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2})}) {
        TWFileCore core(file, "/tmp/empty.twdata");
        EXPECT_TRUE(core.hasData());
        EXPECT_FALSE(core.openFailure());
        EXPECT_TRUE(core.index().empty());
        EXPECT_EQ(core.version(), TWVersion::unknown());
        EXPECT_TRUE(core.idRange(fourCharCode("PDf5")).isEmpty());
    }
}

TEST(TWFileCore, RefusesWrongMarkerOrFormatWithItsMessage) {
    // The first two bytes are reported as a signed 16-bit number, so FF FE becomes -2. The format
    // number appears only when the marker is right: the third header also ends in 3, yet its
    // message omits it.
    struct Case {
        Bytes header;
        std::string message;
    } cases[] = {
        {bytesOf({0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3}),
         "File file:///tmp/bad.twdata is in an unsupported format (v2 3)."},
        {bytesOf({0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}),
         "File file:///tmp/bad.twdata is in an unsupported format (v1 1)."},
        {bytesOf({0xFF, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3}),
         "File file:///tmp/bad.twdata is in an unsupported format (v1 -2)."},
    };
    for (const Case& c : cases) {
        Bytes file = c.header;
        // A version resource behind the bad header must not be read either.
        ResourceFileWriter writer;
        writer.add("Vers", 0, encodeVersion(1223));
        Bytes good = writer.build();
        // Both headers are 12 bytes long, so the swap leaves the entry's offset pointing at the
        // version data. If the header were accepted, version() would find 1223.
        file.insert(file.end(), good.begin() + 12, good.end());
        // Byte 5 is the low byte of the big-endian entry count. With a count of zero the index
        // would be empty even without a refusal.
        file[5] = 1;  // count 1
        TWFileCore core(file, "/tmp/bad.twdata");
        EXPECT_FALSE(core.hasData());
        EXPECT_EQ(core.openFailure(), c.message);
        EXPECT_TRUE(core.index().empty());
        EXPECT_EQ(core.version(), TWVersion::unknown());
    }
}

TEST(TWFileCore, UnreadableShortOrTruncatedFilesGiveAnEmptyCore) {
    ResourceFileWriter twoEntries;
    twoEntries.add("PDf5", 1, Bytes(4, 1)).add("PDf5", 2, Bytes(4, 2));
    Bytes truncatedIndex = twoEntries.build();
    // Two entries need 12 + 2 * 16 = 44 bytes. Cutting at 36 keeps the first entry whole, so a
    // reader storing entries as it went would leave id 1 behind.
    truncatedIndex.resize(12 + 16 + 8);  // ends inside the second entry

    ResourceFileWriter hugeCount;
    // The header claims 0xFFFFFFFF entries while the file holds one, so the count must be checked
    // against the file size.
    hugeCount.setHeader({.countOverride = 0xFFFFFFFFu}).add("Vers", 0, encodeVersion(7));

    const Bytes files[] = {{}, Bytes(11, 0xFF), truncatedIndex, hugeCount.build()};
    for (const Bytes& file : files) {
        TWFileCore core(file, "/tmp/short.twdata");
        EXPECT_FALSE(core.hasData());
        EXPECT_TRUE(core.openFailure());
        EXPECT_TRUE(core.index().empty()) << "a truncated index must not leave a partial index";
        EXPECT_FALSE(core.data(fourCharCode("PDf5"), 1));
        EXPECT_EQ(core.version(), TWVersion::unknown());
    }

    TempDirectory dir;
    for (const auto& path : {dir.path() / "missing.twdata", dir.path()}) {
        TWFileCore core(path);
        EXPECT_FALSE(core.hasData());
        EXPECT_EQ(core.version(), TWVersion::unknown());
        EXPECT_TRUE(core.idRange(fourCharCode("PDf5")).isEmpty());
    }

    // An installed file that was read but cannot be used is worth an error line.
    const auto truncated = dir.path() / "truncated.twdata";
    writeFile(truncated, truncatedIndex);
    // Capturing starts after the failed opens above, so the single record expected below belongs
    // to the truncated file.
    ScopedLogCapture capture;
    EXPECT_TRUE(TWFileCore(truncated).openFailure());
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].label, "datafiles.reader");
    EXPECT_EQ(records[0].level, LogLevel::error);
}

TEST(TWFileCore, ReadsResourcesAndVersionFromAFileOnDisk) {
    TempDirectory dir;
    ResourceFileWriter writer;
    writer.add("Vers", 0, encodeVersion(1223, 1)).add("snd ", 300, Bytes{1, 2, 3}).add("snd ", 301, Bytes{});
    writer.writeTo(dir.path() / "TW_Sounds.twdata");

    TWFileCore core(dir.path() / "TW_Sounds.twdata");
    ASSERT_TRUE(core.hasData());
    EXPECT_EQ(core.path(), dir.path() / "TW_Sounds.twdata");
    EXPECT_EQ(core.version(), TWVersion::specific(1223, 1));
    EXPECT_EQ(core.data(fourCharCode("snd "), 300), (Bytes{1, 2, 3}));
    // A zero-length resource is present and gives an optional holding no bytes, whereas the absent
    // id 302 gives an empty optional. Callers can tell them apart.
    EXPECT_EQ(core.data(fourCharCode("snd "), 301), Bytes{});
    EXPECT_FALSE(core.data(fourCharCode("snd "), 302));
    EXPECT_FALSE(core.data(fourCharCode("Bit2"), 300));

    TWSoundFile sounds(std::make_shared<const TWFileCore>(dir.path() / "TW_Sounds.twdata"));
    EXPECT_FALSE(sounds.impersonatedVersion());
    // The impersonated version is kept apart from the core's own, so file().version() still gives
    // 1223 afterwards.
    sounds.setImpersonatedVersion(TWVersion::specific(1300, 0));
    EXPECT_EQ(sounds.impersonatedVersion(), TWVersion::specific(1300, 0));
    EXPECT_EQ(sounds.file().version(), TWVersion::specific(1223, 1));
}

TEST(TWFileCore, VersionResource) {
    // The first three bytes form a big-endian number and the fourth is the second part of the
    // version: 00 04 C7 is 4 * 256 + 199 = 1223.
    struct Case {
        Bytes vers;
        TWVersion expected;
    } cases[] = {
        {bytesOf({0x00, 0x04, 0xC7, 0x00}), TWVersion::specific(1223, 0)},
        {bytesOf({0x00, 0x04, 0xC7, 0x01}), TWVersion::specific(1223, 1)},
        {bytesOf({0x00, 0x04, 0xC7, 0x01, 0xAA, 0xBB}), TWVersion::specific(1223, 1)},  // extra bytes ignored
        {bytesOf({0x00, 0x04, 0xC7}), TWVersion::unknown()},                            // too short to hold one
    };
    for (const Case& c : cases) {
        ResourceFileWriter writer;
        writer.add("Vers", 0, c.vers);
        EXPECT_EQ(TWFileCore(writer.build()).version(), c.expected);
    }
    ResourceFileWriter otherId;
    otherId.add("Vers", 1, encodeVersion(5));
    EXPECT_EQ(TWFileCore(otherId.build()).version(), TWVersion::unknown());
}

TEST(TWFileCore, LaterDuplicateEntryWinsAndOverlappingRangesAreFine) {
    ResourceFileWriter writer;
    // Added resources count from zero, so the shared entry below refers to index 2, the data of
    // Clrs 5, and takes two bytes from offset 2: 7 and 6.
    writer.add("Clrs", 4, Bytes{1, 1}).add("Clrs", 4, Bytes{2, 2, 2}).add("Clrs", 5, Bytes{9, 8, 7, 6});
    // An entry sharing the last two bytes of resource ("Clrs", 5).
    writer.addSharedEntry(fourCharCode("Lit1"), 1, 2, 2, 2);
    TWFileCore core(writer.build());
    EXPECT_EQ(core.data(fourCharCode("Clrs"), 4), (Bytes{2, 2, 2}));
    EXPECT_EQ(core.data(fourCharCode("Lit1"), 1), (Bytes{7, 6}));
    EXPECT_EQ(core.data(fourCharCode("Clrs"), 5), (Bytes{9, 8, 7, 6}));
}

TEST(TWFileCore, EntriesOutsideTheFileAreAbsent) {
    ResourceFileWriter writer;
    writer.add("Vers", 0, encodeVersion(1223));
    // Each raw entry adds 16 bytes of index, so the size is computed for three of them in advance.
    // Adding another means changing the 3, or the offsets below lose their meaning.
    const std::uint32_t fileSize = static_cast<std::uint32_t>(writer.build().size()) + 3 * 16;
    writer.addRawEntry({fileSize - 2, 3, fourCharCode("Bit2"), 1});    // ends one byte past the end
    writer.addRawEntry({fileSize + 100, 0, fourCharCode("Bit2"), 2});  // starts past the end
    // In 32 bits, 0xFFFFFFF0 + 0x20 wraps to 0x10, which would pass for an end inside the file.
    writer.addRawEntry({0xFFFFFFF0u, 0x20, fourCharCode("Bit2"), 3});  // end overflows 32 bits
    TWFileCore core(writer.build());
    ASSERT_TRUE(core.hasData());
    EXPECT_EQ(core.droppedEntryCount(), 3u);
    for (std::uint32_t id : {1u, 2u, 3u}) EXPECT_FALSE(core.bytes(fourCharCode("Bit2"), id)) << id;
    EXPECT_EQ(core.version(), TWVersion::specific(1223, 0));

    // An entry ending exactly at the end of the file is inside it.
    ResourceFileWriter exact;
    exact.add("Clrs", 1, Bytes{5, 6});
    exact.addSharedEntry(fourCharCode("Clrs"), 2, 0, 1, 1);
    EXPECT_EQ(TWFileCore(exact.build()).data(fourCharCode("Clrs"), 2), Bytes{6});
}

TEST(TWFileCore, IdRangeSpansLowestToHighestId) {
    ResourceFileWriter writer;
    for (std::uint32_t id : {5u, 9u, 7u}) writer.add("PDf5", id, Bytes{});
    writer.add("Lit1", 0, Bytes{}).add("Bit2", 0xFFFFFFFFu, Bytes{}).add("Bit2", 0xFFFFFFFEu, Bytes{});
    TWFileCore core(writer.build());
    // The range is half-open and ignores gaps: ids 5, 9 and 7 give 5 to 10 although 6 and 8 are
    // absent, so code walking it must expect missing ids.
    EXPECT_EQ(core.idRange(fourCharCode("PDf5")), (TWFileCore::IdRange{5, 10}));
    EXPECT_EQ(core.idRange(fourCharCode("Lit1")), (TWFileCore::IdRange{0, 1}));
    // One past the highest id is 0x100000000 here, so the end needs more than 32 bits; otherwise
    // it would wrap to 0.
    EXPECT_EQ(core.idRange(fourCharCode("Bit2")), (TWFileCore::IdRange{0xFFFFFFFEu, 0x100000000ull}));
    EXPECT_TRUE(core.idRange(fourCharCode("CIm4")).isEmpty());
    EXPECT_EQ(core.idRange(fourCharCode("CIm4")), (TWFileCore::IdRange{0, 0}));
}

TEST(TWFileCore, DataIsAnIndependentCopy) {
    ResourceFileWriter writer;
    writer.add("Clrs", 1, Bytes{1, 2});
    TWFileCore core(writer.build());
    // A core can be shared by several owners, so changing the returned bytes must not reach the
    // resource it holds.
    auto copy = core.data(fourCharCode("Clrs"), 1);
    ASSERT_TRUE(copy);
    (*copy)[0] = 99;
    EXPECT_EQ(core.data(fourCharCode("Clrs"), 1), (Bytes{1, 2}));
}

}  // namespace
