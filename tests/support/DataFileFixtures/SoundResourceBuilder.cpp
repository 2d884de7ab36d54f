/*
 * Writes sampled-sound resources from a recipe and wraps finished ones in a data file.
 * soundResource lays down the format part, the commands, the sound header and the samples in one
 * pass, so the header's offset is computed before the commands that carry it are written. The
 * recipe's overrides replace single values without changing the rest of the layout, which lets a
 * caller make one field disagree with the others. squareWaveSound fills a recipe with generated
 * samples, and soundDataFile passes resources to ResourceFileWriter.
 */
#include "tests/support/DataFileFixtures/SoundResourceBuilder.h"

#include "tests/support/DataFileFixtures/RecordEncoders.h"

#include <algorithm>

namespace datafixtures {

Bytes soundResource(const SoundResourceRecipe& recipe) {
    Bytes out;
    appendU16(out, recipe.format);
    // Any format other than 2 takes the list form, with six bytes per data format.
    if (recipe.format == 2) {
        appendU16(out, recipe.referenceCount);
    } else {
        appendU16(out, static_cast<std::uint16_t>(recipe.dataFormats.size()));
        for (auto type : recipe.dataFormats) {
            appendU16(out, type);
            appendU32(out, 0);
        }
    }
    appendU16(out, recipe.commandCount);
    // Each command takes 8 bytes, so this is where the commands will end. The default recipe gives
    // 12 + 8 = 20.
    const std::uint32_t natural = static_cast<std::uint32_t>(out.size() + 8u * recipe.commandCount);
    const std::uint32_t offset = recipe.headerOffset.value_or(natural);
    for (int i = 0; i < recipe.commandCount; ++i) {
        appendU16(out, recipe.commandFlags);
        appendU16(out, 0);
        appendU32(out, offset);
    }
    // An offset far past the commands is written as it is, with the header after the commands.
    if (offset < out.size() + 4096) out.resize(std::max<std::size_t>(out.size(), offset), 0);

    const bool standard = recipe.header == SoundResourceRecipe::Header::standard;
    // The override changes this byte alone; which fields follow still depends on `recipe.header`.
    const std::uint8_t encoding =
        recipe.encodingOverride.value_or(standard                                                 ? 0x00
                                         : recipe.header == SoundResourceRecipe::Header::extended ? 0xFF
                                                                                                  : 0xFE);
    // Two channels of 16 bits give 4 bytes. The lower bound of 1 avoids a division by zero below,
    // as with one channel of 4 bits, where 4 / 8 rounds down to 0.
    const std::uint32_t bytesPerFrame =
        standard ? 1 : std::max<std::uint32_t>(1, recipe.channels * recipe.bitsPerSample / 8);
    const std::uint32_t frames =
        recipe.frameCount.value_or(static_cast<std::uint32_t>(recipe.samples.size() / bytesPerFrame));

    appendU32(out, recipe.samplePointer);
    // This slot holds the frame count in a standard header but the channel count in the other two,
    // which write their frame count after the common 22 bytes.
    appendU32(out, standard ? frames : recipe.channels);
    appendU16(out, recipe.rateInteger);
    appendU16(out, recipe.rateFraction);
    appendU32(out, 0);  // loop start
    appendU32(out, 0);  // loop end
    appendU8(out, encoding);
    appendU8(out, 60);  // base frequency
    if (!standard) {
        appendU32(out, frames);
        appendU32(out, 0x400E);  // the 80-bit rate, ignored
        appendU32(out, 0);
        appendU16(out, 0);
        appendU32(out, 0);  // marker chunk
        // Both branches must add 24 bytes to the 40 written so far, so that the samples start 64
        // bytes after the header.
        if (recipe.header == SoundResourceRecipe::Header::extended) {
            appendU32(out, 0);  // instrument info
            appendU32(out, 0);  // audio info
            appendU16(out, recipe.bitsPerSample);
            for (int i = 0; i < 3; ++i) appendU32(out, 0);
            appendU16(out, 0);
        } else {
            // Always four bytes: a shorter code is padded with spaces and a longer one is cut.
            for (int i = 0; i < 4; ++i)
                out.push_back(i < static_cast<int>(recipe.compressionFormat.size()) ? recipe.compressionFormat[i]
                                                                                    : ' ');
            appendU32(out, 0);  // reserved
            appendU32(out, 0);  // state vars
            appendU32(out, 0);  // left-over samples
            appendU16(out, 0);  // compression id
            appendU16(out, 0);  // bits per packet
            appendU16(out, 0);  // synthesizer id
            appendU16(out, recipe.bitsPerSample);
        }
    }
    out.insert(out.end(), recipe.samples.begin(), recipe.samples.end());
    return out;
}

// The level changes every 25 frames, starting low, so a full wave is 50 frames: 441 Hz at the
// default rate. An amplitude of 100 alternates between 28 and 228.
Bytes squareWaveSound(std::uint32_t frames, int amplitude, std::uint16_t rate) {
    SoundResourceRecipe recipe;
    recipe.rateInteger = rate;
    for (std::uint32_t i = 0; i < frames; ++i)
        recipe.samples.push_back(static_cast<std::uint8_t>((i / 25) % 2 ? 128 + amplitude : 128 - amplitude));
    return soundResource(recipe);
}

Bytes soundDataFile(const std::vector<std::pair<std::uint32_t, Bytes>>& sounds, std::uint32_t major) {
    ResourceFileWriter writer;
    writer.add("Vers", 0, encodeVersion(major));
    // The type code needs all four characters, so the space at the end of the name is part of it.
    // Ids are written as given, duplicates included.
    for (const auto& [id, bytes] : sounds) writer.add("snd ", id, bytes);
    return writer.build();
}

}  // namespace datafixtures
