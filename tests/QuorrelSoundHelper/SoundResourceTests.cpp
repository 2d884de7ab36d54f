/*
 * Builds small sound resources, decodes them, and compares either the resulting buffer or the text
 * of the refusal. A test changes a few fields of a common recipe, the fixture turns it into bytes,
 * and decodeSoundResource reads them back. A rejected format keeps its own text, while running out
 * of bytes shows as the reader's error, so the two kinds of failure can't be mistaken for each
 * other. The last test looks sounds up by id in a resource file.
 */
#include "QuorrelSoundHelper/SoundResource.h"

#include "datautils/RXDataReader.h"
#include "tests/support/DataFileFixtures/SoundResourceBuilder.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using datafixtures::Bytes;
using datafixtures::SoundResourceRecipe;
using Header = SoundResourceRecipe::Header;

// Turns the outcome of a decode into one string that a table can hold. Format errors keep their
// text, reader errors get the prefix "reader: ", and a resource that decodes gives "accepted",
// which matches none of the expected texts. Any other exception type leaves the function and fails
// the test.
std::string refusalOf(const Bytes& resource) {
    try {
        decodeSoundResource(resource);
    } catch (const TWSoundError& e) {
        return e.text();
    } catch (const RXDataReaderError& e) {
        return "reader: " + e.describe();
    }
    return "accepted";
}

// The offset-binary conversion as single-precision arithmetic does it: 128 comes out a hair
// above 1/255.
float offsetBinary(int b) { return static_cast<float>(b) * 2.0f / 255.0f - 1.0f; }

// Recipes come back by value, so a change made for one case can't reach the next. The three
// samples are the lowest, highest and middle byte, which decode to -1, 1 and about 1/255.
SoundResourceRecipe with(std::function<void(SoundResourceRecipe&)> change) {
    SoundResourceRecipe recipe;
    recipe.samples = {0, 255, 128};
    change(recipe);
    return recipe;
}

TEST(SoundResourceTest, EveryHeaderKindDecodes) {
    {
        // Standard: offset binary, odd length, fractional rate.
        auto buffer = decodeSoundResource(datafixtures::soundResource(with([](auto& s) {
            s.rateInteger = 8000;
            // The fraction counts in 65536ths: 32768 / 65536 = 0.5, hence the rate 8000.5 below.
            s.rateFraction = 32768;
        })));
        EXPECT_EQ(buffer->format, (PCMFormat{8000.5, 1}));
        EXPECT_EQ(buffer->frameLength, 3u);
        EXPECT_EQ(buffer->channels[0], (std::vector<float>{-1.0f, 1.0f, offsetBinary(128)}));
    }
    {
        // Extended 8-bit stereo: frames interleaved.
        auto buffer = decodeSoundResource(datafixtures::soundResource(with([](auto& s) {
            s.header = Header::extended;
            s.channels = 2;
            // Two frames of two bytes: 0x00 and 0xFF are the first frame, 0x80 and 0x80 the
            // second. Channel 0 takes bytes 0 and 2, channel 1 takes bytes 1 and 3.
            s.samples = {0x00, 0xFF, 0x80, 0x80};
        })));
        EXPECT_EQ(buffer->format.channelCount, 2u);
        EXPECT_EQ(buffer->channels[0], (std::vector<float>{-1.0f, offsetBinary(128)}));
        EXPECT_EQ(buffer->channels[1], (std::vector<float>{1.0f, offsetBinary(128)}));
    }
    {
        // Extended 8-bit mono with an odd frame count: every byte converted.
        auto buffer =
            decodeSoundResource(datafixtures::soundResource(with([](auto& s) { s.header = Header::extended; })));
        EXPECT_EQ(buffer->frameLength, 3u);
        EXPECT_EQ(buffer->channels[0][2], offsetBinary(128));
        EXPECT_NEAR(offsetBinary(128), 1.0f / 255.0f, 1e-6);
    }
    {
        // Compressed "twos" 16-bit: big-endian two's complement over 32767.
        auto buffer = decodeSoundResource(datafixtures::soundResource(with([](auto& s) {
            s.header = Header::compressed;
            s.bitsPerSample = 16;
            // 0xFFFF is -1, 0x8000 is -32768 and 0x7FFF is 32767. With 32767 as the divisor the
            // lowest sample comes out slightly below -1, and the expected value keeps it there
            // unclamped.
            s.samples = {0xFF, 0xFF, 0x80, 0x00, 0x7F, 0xFF};
        })));
        EXPECT_EQ(buffer->channels[0], (std::vector<float>{-1.0f / 32767.0f, -32768.0f / 32767.0f, 1.0f}));
    }
    {
        // Length 0: an empty buffer at its rate.
        auto buffer = decodeSoundResource(datafixtures::soundResource(with([](auto& s) { s.samples.clear(); })));
        EXPECT_EQ(buffer->frameLength, 0u);
        EXPECT_EQ(buffer->format.sampleRate, 22050.0);
    }
}

TEST(SoundResourceTest, RefusalsCarryTheirTexts) {
    const struct {
        std::string expected;
        SoundResourceRecipe recipe;
    } cases[] = {
        {"Unknown sound header format 3.", with([](auto& s) { s.format = 3; })},
        {"Unknown sound data format 4.", with([](auto& s) { s.dataFormats = {4}; })},
        {"Unsupported format two sound resource.", with([](auto& s) { s.format = 2; })},
        {"We can't play sound resources containing multiple formats.", with([](auto& s) { s.dataFormats = {}; })},
        {"We can't play sound resources containing multiple formats.", with([](auto& s) {
             s.dataFormats = {5, 5};
         })},
        {"We can only play sampled sounds.", with([](auto& s) { s.dataFormats = {3}; })},
        {"We can't play multi-command sound resources.", with([](auto& s) { s.commandCount = 0; })},
        {"We can't play multi-command sound resources.", with([](auto& s) { s.commandCount = 2; })},
        {"We can only play buffer commands.", with([](auto& s) { s.commandFlags = 81; })},
        {"We can only play buffer commands.", with([](auto& s) { s.commandFlags = 0x8000 | 80; })},
        {"Unknown encoding unknown", with([](auto& s) { s.encodingOverride = 0x13; })},
        {"Unknown sound encoding 7.", with([](auto& s) { s.encodingOverride = 7; })},
        {"We can only read standard sound headers with inline data.", with([](auto& s) { s.samplePointer = 1; })},
        {"We can only read extended sound headers with inline data.", with([](auto& s) {
             s.header = Header::extended;
             s.samplePointer = 1;
         })},
        {"We can only read compressed sound headers with inline data.", with([](auto& s) {
             s.header = Header::compressed;
             s.samplePointer = 1;
         })},
        {"Unsupported sound compression format ima4.", with([](auto& s) {
             s.header = Header::compressed;
             s.compressionFormat = "ima4";
         })},
        {"Unsupported sound format, 24 bit signed.", with([](auto& s) {
             s.header = Header::extended;
             s.bitsPerSample = 24;
         })},
        {"Can't handle a sound with 3 channels.", with([](auto& s) {
             s.header = Header::extended;
             // Three channels have a text of their own, while 0 and 0xFFFFFFFF below count as an
             // unsupported format.
             s.channels = 3;
         })},
        // A zero rate or zero channels is no playable format.
        {"Unsupported AVAudioFormat.", with([](auto& s) { s.rateInteger = 0; })},
        {"Unsupported AVAudioFormat.", with([](auto& s) {
             s.header = Header::extended;
             s.channels = 0;
         })},
        // Absurd channel counts are refused before anything is allocated.
        {"Unsupported AVAudioFormat.", with([](auto& s) {
             s.header = Header::compressed;
             s.channels = 0xFFFFFFFF;
             // With no frames the data would take 0 * 0xFFFFFFFF = 0 bytes, so a check of the data
             // length alone would let this through; the channel count itself has to be refused.
             s.frameCount = 0;
         })},
    };
    for (const auto& c : cases) EXPECT_EQ(refusalOf(datafixtures::soundResource(c.recipe)), c.expected) << c.expected;
}

TEST(SoundResourceTest, ShortResourcesFailWithoutReadingPastTheirBytes) {
    // rfind with position 0 can match only at the start of the text, so a result of 0 means that
    // the text begins with the prefix. The cuts run from no bytes at all to one byte short of the
    // whole.
    const auto standard = datafixtures::soundResource(with([](auto&) {}));
    // Every cut of a good resource fails cleanly with the reader's error.
    for (std::size_t n = 0; n < standard.size(); ++n)
        EXPECT_EQ(refusalOf(Bytes(standard.begin(), standard.begin() + n)).rfind("reader: ", 0), 0u) << n;

    const struct {
        const char* name;
        SoundResourceRecipe recipe;
    } cases[] = {
        // Format 2 reads its commands first: a cut command list is a short read, not the format-two text.
        {"format two, cut commands", with([](auto& s) {
             s.format = 2;
             s.commandCount = 5;
         })},
        {"standard length beyond the bytes", with([](auto& s) { s.frameCount = 1000; })},
        {"extended byte count beyond the bytes", with([](auto& s) {
             s.header = Header::extended;
             s.bitsPerSample = 16;
             // At 2 channels of 2 bytes this asks for 4294967295 * 4 = 17179869180 bytes. The
             // product is beyond 32 bits, and the expected outcome is still a plain short read.
             s.frameCount = 0xFFFFFFFF;
             s.channels = 2;
         })},
        {"compressed frames beyond the rest", with([](auto& s) {
             s.header = Header::compressed;
             s.bitsPerSample = 16;
             // 100 frames of 16 bits need at least 200 bytes, and the recipe carries three.
             s.frameCount = 100;
         })},
        {"header offset past the end", with([](auto& s) { s.headerOffset = 0xFFFFFFF0; })},
    };
    for (const auto& c : cases) {
        auto bytes = datafixtures::soundResource(c.recipe);
        // Six bytes hold the format 2 fields up to the command count and eight hold one command,
        // so the list breaks off after the first of five.
        if (std::string(c.name) == "format two, cut commands") bytes.resize(6 + 8);
        EXPECT_EQ(refusalOf(bytes).rfind("reader: ", 0), 0u) << c.name << ": " << refusalOf(bytes);
    }
}

TEST(SoundResourceTest, LoadingFromTheFileFindsResourcesById) {
    TWFileCore file(datafixtures::soundDataFile({{7, datafixtures::squareWaveSound(100)}}));
    EXPECT_EQ(loadSound(file, 7)->frameLength, 100u);
    try {
        loadSound(file, 8);
        FAIL() << "a missing id loaded";
    } catch (const TWResourceFileError& e) {
        // The error has to name the type and id that were asked for; the type code has four
        // characters, the last one a space.
        EXPECT_EQ(e, TWResourceFileError::resourceNotFound(fourCharCode("snd "), 8));
    }
}

}  // namespace
