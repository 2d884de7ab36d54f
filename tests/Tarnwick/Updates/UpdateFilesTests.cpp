// Inflation, delta merge and installation on their own, on files in a temporary folder.

#include "Tarnwick/Updates/UpdateFiles.h"

#include "Platform/Logging/Logging.h"
#include "tests/Tarnwick/Updates/UpdateTestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <map>
#include <optional>
#include <random>

using namespace updatetest;
using datafixtures::ResourceFileWriter;
using datafixtures::typeCode;

namespace {

// A minor version of zero is left out of a name, any other follows an underscore: 1223 with minor
// 5 to 1224 with minor 1 gives 1223_5to1224_1, while 1223 with minor 0 gives plain 1223. An
// unknown start version becomes 0, so a delta from nothing to 7 with minor 255 is named 0to7_255.
TEST(UpdateFileNames, VersionsAndPathsAreBuiltFromNumbersOnly) {
    struct Case {
        TWVersion from, to;
        const char* delta;
        const char* whole;
        const char* inflatedDelta;
        const char* inflatedWhole;
    };
    const Case cases[] = {
        {TWVersion::specific(1223, 0), TWVersion::specific(1224, 0), "data/TW_Images.1223to1224.gz",
         "data/TW_Images.1224.gz", "TW_Images.1223to1224.decompressed.twdata", "TW_Images.1224.decompressed.twdata"},
        {TWVersion::specific(1223, 5), TWVersion::specific(1224, 1), "data/TW_Images.1223_5to1224_1.gz",
         "data/TW_Images.1224_1.gz", "TW_Images.1223_5to1224_1.decompressed.twdata",
         "TW_Images.1224_1.decompressed.twdata"},
        {TWVersion::unknown(), TWVersion::specific(7, 255), "data/TW_Images.0to7_255.gz", "data/TW_Images.7_255.gz",
         "TW_Images.0to7_255.decompressed.twdata", "TW_Images.7_255.decompressed.twdata"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(deltaUpdatePath("TW_Images", c.from, c.to), c.delta);
        EXPECT_EQ(wholeFileUpdatePath("TW_Images", c.to), c.whole);
        // The last argument picks the delta's name or the whole file's. The start version is
        // passed both times but must leave no trace in the whole file's name.
        EXPECT_EQ(decompressedFileName("TW_Images", c.from, c.to, true), c.inflatedDelta);
        EXPECT_EQ(decompressedFileName("TW_Images", c.from, c.to, false), c.inflatedWhole);
    }
    EXPECT_EQ(versionComponent(TWVersion::unknown()), "0");
}

class InflateTest : public ::testing::Test {
protected:
    // Declared first because members are built in declaration order and both paths below come from
    // it. It is also destroyed after them.
    TemporaryFolder folder;
    fs::path source = folder.path() / "download";
    fs::path destination = folder.path() / "inflated";
    Bytes content = imageRelease(1224, 0, 3 << 19);  // spans two 1 MiB buffers
};

TEST_F(InflateTest, InflatesAcrossBuffersAndReplacesTheDestination) {
    writeFile(source, UpdateHttp::gzip(content));
    // Ten stale bytes stand where the output goes. An inflation that appended to them or refused
    // an existing file would fail the comparison below.
    writeFile(destination, Bytes(10, 0xEE));
    EXPECT_EQ(decompressGZip(source, destination), content.size());
    EXPECT_EQ(readFile(destination), content);
}

TEST_F(InflateTest, BadInputFailsWithoutLeavingADestination) {
    const Bytes compressed = UpdateHttp::gzip(content);
    Bytes corrupt = compressed;
    // A gzip member ends with four bytes of CRC-32 and four of length, so the sixth byte from the
    // end is the third of the CRC. The compressed data itself stays intact, which leaves only the
    // checksum comparison to notice.
    corrupt[corrupt.size() - 6] ^= 0xFF;  // the stored CRC
    Bytes midStream = compressed;
    midStream[midStream.size() / 2] ^= 0x55;
    // The message tells input that doesn't start as gzip from input that does and then breaks.
    // Gzip's fixed header is ten bytes long, so the case with the header only gets past the first
    // check and fails for want of data.
    const struct Case {
        const char* name;
        Bytes body;
        const char* message;
    } cases[] = {
        {"plain bytes", content, "not gzip"},
        {"empty file", {}, "not gzip"},
        {"truncated", Bytes(compressed.begin(), compressed.begin() + compressed.size() / 2), "damaged"},
        {"header only", Bytes(compressed.begin(), compressed.begin() + 10), "damaged"},
        {"bad checksum", corrupt, "damaged"},
        {"damaged stream", midStream, "damaged"},
    };
    ScopedLogCapture capture;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(source, c.body);
        try {
            decompressGZip(source, destination);
            // Reached only when no exception came. ADD_FAILURE doesn't leave the test, so the
            // remaining cases still run.
            ADD_FAILURE() << "inflated";
        } catch (const UpdateFileError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
        EXPECT_FALSE(fs::exists(destination));
    }
    // One matching record over all cases is enough: they share the source path, and the capture
    // was opened before the loop.
    bool logged = false;
    for (const auto& record : capture.records())
        logged |= record.message == "Downloaded file '" + source.string() + "' doesn't seem to be compressed.";
    EXPECT_TRUE(logged);
}

TEST_F(InflateTest, MissingSourceOrUnwritableDestinationFails) {
    EXPECT_THROW(decompressGZip(folder.path() / "absent", destination), UpdateFileError);
    writeFile(source, UpdateHttp::gzip(content));
    // The source is good here, so the throw comes from the destination: its parent folder doesn't
    // exist and the inflation doesn't create it.
    EXPECT_THROW(decompressGZip(source, folder.path() / "no-such-folder" / "x"), UpdateFileError);
}

// ---- merge ----

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

class MergeTest : public ::testing::Test {
protected:
    TemporaryFolder folder;
    fs::path merged = folder.path() / "merged";

    // Merges two files given as bytes and returns what was written. Each call uses the same path,
    // so a later merge replaces the earlier result. An exception from the merge passes through
    // before the file is read, which the test of damaged inputs relies on.
    Bytes merge(const Bytes& installed, const Bytes& delta) {
        mergeDeltaFiles(TWFileCore(installed), TWFileCore(delta), merged);
        return readFile(merged);
    }
};

TEST_F(MergeTest, DeltaWinsAndTheResultIsSortedByTypeThenId) {
    const Bytes installed = ResourceFileWriter()
                                .add("Vers", 0, {0x00, 0x04, 0xC7, 0x00})
                                .add("PDf5", 1, bytesOf("old picture"))
                                .add("Bit2", 1, bytesOf("bits"))
                                .build();
    // Added with id 7 before id 1, so that the expected order can only come from the merge's own
    // sorting.
    const Bytes delta = ResourceFileWriter().add("PDf5", 7, bytesOf("seven")).add("PDf5", 1, bytesOf("new")).build();
    const Bytes result = merge(installed, delta);

    const Bytes header(result.begin(), result.begin() + 12);
    // The 4 is the number of entries: three installed and two from the delta, less the one they
    // share, PDf5 1.
    EXPECT_EQ(header, (Bytes{0xFF, 0xFF, 0, 0, 0, 4, 0, 0, 0, 0, 0, 2}));
    // Index order and a body layout without gaps, starting right after the index (offset 76).
    const std::pair<const char*, std::uint32_t> order[] = {{"Bit2", 1}, {"PDf5", 1}, {"PDf5", 7}, {"Vers", 0}};
    const Bytes bodies[] = {bytesOf("bits"), bytesOf("new"), bytesOf("seven"), {0x00, 0x04, 0xC7, 0x00}};
    // The header's 12 bytes and four index entries of 16 bytes each make 76.
    std::uint32_t offset = 76;
    // An entry holds offset, length, type and id, four bytes each; entry 1 thus lies at bytes 28
    // to 43. The bodies of 4, 3, 5 and 4 bytes start at 76, 80, 83 and 88, and the file must end
    // at 92.
    for (std::size_t i = 0; i < 4; ++i) {
        Bytes entry;
        datafixtures::appendU32(entry, offset);
        datafixtures::appendU32(entry, static_cast<std::uint32_t>(bodies[i].size()));
        datafixtures::appendU32(entry, datafixtures::typeCode(order[i].first));
        datafixtures::appendU32(entry, order[i].second);
        EXPECT_EQ(Bytes(result.begin() + 12 + 16 * i, result.begin() + 28 + 16 * i), entry) << i;
        EXPECT_EQ(Bytes(result.begin() + offset, result.begin() + offset + bodies[i].size()), bodies[i]) << i;
        offset += static_cast<std::uint32_t>(bodies[i].size());
    }
    EXPECT_EQ(result.size(), offset);
    // The version is read from the Vers resource, carried over from the installed file: 0x04C7 is
    // 1223, and the byte after it is the minor version 0.
    EXPECT_EQ(TWFileCore(result).version(), TWVersion::specific(1223, 0));
}

TEST_F(MergeTest, MergingAnEncodedDeltaGivesTheNewRelease) {
    const Bytes older = imageRelease(1223), newer = imageRelease(1225, 2);
    const Bytes result = merge(older, UpdateHttp::encodeDelta(older, newer));
    // Compared as resources and not as bytes, so the check doesn't depend on the order in which
    // the release's own file lays out its bodies.
    EXPECT_EQ(resourcesOf(result), resourcesOf(newer));
    EXPECT_EQ(TWFileCore(result).version(), TWVersion::specific(1225, 2));
    // An empty delta keeps exactly the installed resources.
    EXPECT_EQ(resourcesOf(merge(older, ResourceFileWriter().build())), resourcesOf(older));
}

// The merge of resources (type, id) → bytes as the file writer lays them out in key order: what a
// merge must write byte for byte.
using Resources = std::map<std::pair<std::uint32_t, std::uint32_t>, Bytes>;
Bytes fileOf(const Resources& resources) {
    ResourceFileWriter writer;
    // The map hands out its keys in ascending order, type before id, both compared as unsigned
    // numbers. That is the order the merge has to reach by its own sorting.
    for (const auto& [key, bytes] : resources) writer.add(key.first, key.second, bytes);
    return writer.build();
}

TEST_F(MergeTest, EveryWayADeltaReachesTheMergeGivesTheReferenceFile) {
    // Small files are sorted one way, files of a few hundred resources or more another; keys
    // spread over all 64 bits of (type, id), ties between the files included.
    std::mt19937 random(7);
    const auto randomKey = [&] { return std::pair{std::uint32_t(random()), std::uint32_t(random())}; };
    Resources small{{{typeCode("Bit2"), 1}, bytesOf("bits")}, {{typeCode("Vers"), 0}, {0, 4, 0xC7, 0}}};
    Resources large;
    while (large.size() < 600) large[randomKey()] = Bytes(random() % 40, static_cast<std::uint8_t>(random()));
    // Replaces about 300 of the 600 large resources and then fills up with new keys to 500, so the
    // merge ends with around 800. Lengths taken modulo 40 run from 0 to 39, which brings in empty
    // bodies too.
    Resources largeDelta;
    for (const auto& [key, bytes] : large)
        if (random() % 2) largeDelta[key] = Bytes(random() % 40, 0xAB);  // replaced
    while (largeDelta.size() < 500) largeDelta[randomKey()] = bytesOf("added");
    // The largest and the smallest possible key are ordinary resources. A merge that used either
    // as a marker for the end of its input would lose one here.
    const Resources atTheEnds{{{0xFFFFFFFFu, 0xFFFFFFFFu}, bytesOf("last")},
                              {{0, 0}, bytesOf("first")},
                              {{typeCode("Vers"), 0}, bytesOf("new version")}};
    // Keys that differ only in a type's top bit or across an 11-bit boundary of the id.
    Resources neighbours;
    // Signed comparison would put type 0x80000001 before 1 and id 0x80000000 before 0x7FFFFFFF;
    // these eight keys show such a mistake.
    for (std::uint32_t type : {1u, 0x80000001u})
        for (std::uint32_t id : {0x7FFu, 0x800u, 0x7FFFFFFFu, 0x80000000u}) neighbours[{type, id}] = Bytes(3, 1);
    Resources neighbourDelta{{{0x80000001u, 0x800u}, bytesOf("new")}, {{1u, 0x7FFu}, {}}};
    // These 300 resources of type 2 sort between the two neighbouring types and differ only in the
    // upper bits of the id. The two entries above replace existing keys, so the merged file has 8
    // + 300 = 308 resources.
    for (std::uint32_t id = 0; id < 300; ++id) neighbourDelta[{2u, id << 20}] = Bytes(1, 2);

    const struct Case {
        const char* name;
        Resources installed, delta;
    } cases[] = {
        {"empty delta", small, {}},
        {"a release that only drops resources (its delta is empty)", large, {}},
        {"resources at either end of the key order", small, atTheEnds},
        {"many resources, half replaced", large, largeDelta},
        {"every resource replaced", large, large},
        {"neighbouring keys and empty bodies", neighbours, neighbourDelta},
        {"only the delta has resources", {}, largeDelta},
    };
    const fs::path download = folder.path() / "delta.gz", inflated = folder.path() / "delta.twdata";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Inserting into a map skips keys that are already there, so the delta has to go in first
        // to win. Installed resources that the delta doesn't name stay, which means a merge cannot
        // drop a resource.
        Resources expected = c.delta;
        expected.insert(c.installed.begin(), c.installed.end());  // the delta's bytes win
        const Bytes reference = fileOf(expected), installed = fileOf(c.installed), delta = fileOf(c.delta);

        EXPECT_EQ(merge(installed, delta), reference);
        // As an update reaches it: gzip'd, inflated to a file and merged from there.
        writeFile(download, UpdateHttp::gzip(delta));
        decompressGZip(download, inflated);
        // Here the delta is opened from its path, while the merge above got it as bytes in memory.
        // Both ways must give the same file.
        mergeDeltaFiles(TWFileCore(installed), TWFileCore(inflated), merged);
        EXPECT_EQ(readFile(merged), reference);
    }
}

TEST_F(MergeTest, DamagedInputsAreRefusedAndNothingIsWritten) {
    const Bytes good = imageRelease(1223);
    Bytes truncatedIndex = good;
    // The header and the first entry take 28 bytes, so a cut at 40 falls inside the second entry.
    truncatedIndex.resize(40);
    ResourceFileWriter pastTheEnd;
    // Offset 0xFFFFFFF0 plus length 0x20 is 0x100000010. In 32 bits the sum wraps to 0x10, which
    // looks like a place inside the file, so the range check has to work without wrapping.
    pastTheEnd.add("PDf5", 1, bytesOf("x")).addRawEntry({0xFFFFFFF0u, 0x20, datafixtures::typeCode("PDf5"), 2});
    datafixtures::ResourceFileHeader wrongFormat;
    wrongFormat.format = 3;
    datafixtures::ResourceFileHeader hugeCount;
    // At 16 bytes an entry, 0x10000000 entries need exactly 4 GiB, which is 0 in 32 bits. A size
    // check that wraps would accept this index.
    hugeCount.countOverride = 0x10000000;
    const struct Case {
        const char* name;
        Bytes installed, delta;
    } cases[] = {
        {"installed missing", {}, good},
        {"delta truncated in its index", good, truncatedIndex},
        {"delta range past the end", good, pastTheEnd.build()},
        {"delta of another format", good, ResourceFileWriter().setHeader(wrongFormat).build()},
        {"delta claiming a huge count", good, ResourceFileWriter().setHeader(hugeCount).add("PDf5", 1, {1}).build()},
        {"installed range past the end", pastTheEnd.build(), good},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that the last check speaks of this case alone.
        fs::remove(merged);
        EXPECT_THROW(merge(c.installed, c.delta), UpdateFileError);
        EXPECT_FALSE(fs::exists(merged));
    }
}

// ---- installation ----

// The two steps of an installation: the check and flush refuse anything but a complete data
// file, the rename then puts it in place (also where no file was before).
TEST(InstallDataFile, ReplacesTheTargetOnlyWithAValidDataFile) {
    TemporaryFolder folder;
    const fs::path target = folder.path() / "TW_Images.twdata";
    const fs::path source = folder.path() / "new";
    const Bytes old = imageRelease(1223), fresh = imageRelease(1224);
    writeFile(target, old);

    // No file at all, bytes that are no data file, and a real one cut two bytes into its second
    // index entry.
    for (const Bytes& bad : {Bytes{}, Bytes(100, 0x42), Bytes(fresh.begin(), fresh.begin() + 30)}) {
        writeFile(source, bad);
        EXPECT_THROW(prepareDataFileForInstall(source), UpdateFileError);
        EXPECT_EQ(readFile(target), old);
    }
    EXPECT_THROW(prepareDataFileForInstall(folder.path() / "absent"), UpdateFileError);
    EXPECT_THROW(putDataFileInPlace(folder.path() / "absent", target), UpdateFileError);
    EXPECT_EQ(readFile(target), old);

    writeFile(source, fresh);
    prepareDataFileForInstall(source);
    // Preparing only checks and flushes the new file. Until the rename, the target still has to
    // hold the old release.
    EXPECT_EQ(readFile(target), old);
    putDataFileInPlace(source, target);
    EXPECT_EQ(readFile(target), fresh);
    // The source was moved and not copied, so nothing is left to clean up after a successful
    // installation.
    EXPECT_FALSE(fs::exists(source));

    // A first load: no file there before.
    writeFile(source, old);
    prepareDataFileForInstall(source);
    putDataFileInPlace(source, folder.path() / "TW_Sounds.twdata");
    EXPECT_EQ(readFile(folder.path() / "TW_Sounds.twdata"), old);
}

// Each long step asks whether to go on between its pieces of work, several times over a file of
// some megabytes; told to stop, it throws UpdateStopped and leaves nothing at its destination
// (the flush leaves its file to the caller, as any failure of it does).
TEST(UpdateFileSteps, StopWhenToldAndLeaveNothingBehind) {
    TemporaryFolder folder;
    const fs::path input = folder.path() / "input", output = folder.path() / "output";
    const Bytes installed = imageRelease(1223), large = imageRelease(1224, 0, 20 << 20);
    // The steps read the input path when they are called, so the loop must write a case's bytes
    // there first. The zeros for the inflation compress to a tiny file, which means the questions
    // have to follow the output produced and not the input read.
    const struct Case {
        const char* name;
        Bytes input;
        std::function<void(const StopRequested&)> step;
    } cases[] = {
        {"inflation", UpdateHttp::gzip(Bytes(20 << 20, 0)),
         [&](const StopRequested& stop) { decompressGZip(input, output, stop); }},
        {"merge", large,
         [&](const StopRequested& stop) { mergeDeltaFiles(TWFileCore(installed), TWFileCore(input), output, stop); }},
        {"flush", large, [&](const StopRequested& stop) { prepareDataFileForInstall(input, stop); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(input, c.input);
        int asked = 0;
        // The count is never below zero, so this answer is no each time: the step runs to its end
        // and only the questions are counted.
        c.step([&] { return ++asked < 0; });
        EXPECT_GE(asked, 2) << "not asked between the pieces of the work";
        std::error_code ignored;
        // Takes away what the full run wrote, or the check after the stopped run would find it.
        // The flush writes no output, so there may be nothing to remove.
        fs::remove(output, ignored);

        asked = 0;
        // Goes on at the first question and stops at the second, so some work is already done when
        // the stop comes. A count of exactly 2 shows that the step doesn't ask again after a yes.
        EXPECT_THROW(c.step([&] { return ++asked >= 2; }), UpdateStopped);
        EXPECT_EQ(asked, 2);
        EXPECT_FALSE(fs::exists(output));
        EXPECT_TRUE(fs::exists(input));
    }
}

}  // namespace

// zlib's own gzip file reader, the plain way the inflation once read downloads: what it yields,
// or that it failed.
std::optional<Bytes> inflatePlainly(const fs::path& path) {
    gzFile gz = ::gzopen(path.c_str(), "rb");
    if (!gz) return std::nullopt;
    Bytes out;
    std::optional<Bytes> result;
    // Zlib's reader hands through a file that isn't gzip unchanged, and gzdirect reports that. The
    // result then stays empty, which counts as a refusal.
    if (!::gzdirect(gz)) {
        std::vector<char> buffer(1 << 16);
        for (;;) {
            const int n = ::gzread(gz, buffer.data(), static_cast<unsigned>(buffer.size()));
            int code = Z_OK;
            // A read of 0 bytes can mean the end or a stream cut short, so gzerror must fill in
            // the code before it is tested. Only a clean end sets the result; bytes read before a
            // failure are dropped.
            if (n < 0 || (n == 0 && (::gzerror(gz, &code), code != Z_OK))) break;
            if (n == 0) {
                result = out;
                break;
            }
            out.insert(out.end(), buffer.begin(), buffer.begin() + n);
        }
    }
    ::gzclose(gz);
    return result;
}

TEST_F(InflateTest, InflatesEveryInputLikeZlibsGzipReader) {
    const Bytes a = UpdateHttp::gzip(bytesOf("the first member"));
    const Bytes b = UpdateHttp::gzip(content);  // larger than the input and output buffers
    // Takes its first argument by value, so appending the tail leaves the shared members a and b
    // as they are.
    const auto with = [](Bytes bytes, const Bytes& tail) {
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        return bytes;
    };
    Bytes badLength = a;
    // The length is stored with its lowest byte first, so this changes its third byte: 16 becomes
    // 16 + 65536 = 65552, while the CRC still matches.
    badLength[badLength.size() - 2] ^= 1;
    Bytes badMethod = a;
    // The third header byte names the compression method, and gzip defines only 8, deflate.
    badMethod[2] = 7;
    const struct Case {
        const char* name;
        Bytes body;
    } cases[] = {
        {"empty file", {}},
        {"one byte of the magic", {0x1F}},
        {"magic only", {0x1F, 0x8B}},
        {"one member", a},
        {"large member", b},
        {"two members", with(a, b)},
        {"large member, then a small one", with(b, a)},  // the last trailer gives a short size
        {"second member cut short", with(a, Bytes(b.begin(), b.begin() + 30))},
        {"trailing garbage", with(a, {'x', 'y'})},
        {"trailing lone 1F", with(a, {0x1F})},
        {"trailing magic", with(a, {0x1F, 0x8B})},
        {"trailing zeros", with(a, {0, 0, 0, 0})},
        {"bad length check", badLength},
        {"unknown method", badMethod},
        {"cut in the trailer", Bytes(a.begin(), a.end() - 3)},
        {"nothing compressed", UpdateHttp::gzip({})},
        // The last four bytes as a trailer would claim 4 GiB; the room is not taken from them.
        {"trailing word claiming 4 GiB", with(a, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"large member, trailing word claiming 4 GiB", with(b, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"large member cut short", Bytes(b.begin(), b.begin() + b.size() / 2)},
        // A file up to the read buffer's size is read whole, a larger one mapped.
        {"cut to the read buffer's size", Bytes(b.begin(), b.begin() + (256 << 10))},
        {"cut one byte past the read buffer's size", Bytes(b.begin(), b.begin() + (256 << 10) + 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(source, c.body);
        // The table doesn't say which inputs are good: zlib's reader decides that for the very
        // same file, and the inflation has to agree in both directions.
        const std::optional<Bytes> expected = inflatePlainly(source);
        try {
            const std::uint64_t size = decompressGZip(source, destination);
            ASSERT_TRUE(expected) << "inflated what zlib's reader refuses";
            EXPECT_EQ(size, expected->size());
            EXPECT_EQ(readFile(destination), *expected);
        } catch (const UpdateFileError& error) {
            EXPECT_FALSE(expected) << "refused what zlib's reader inflates: " << error.what();
            // The destination isn't cleared between cases, so a refusal must also remove the
            // output that an earlier, successful case left there.
            EXPECT_FALSE(fs::exists(destination));
        }
    }
}
