// Writes the seed corpus of fuzz_sound_resource into <corpus root>/fuzz_sound_resource/: one
// resource of every header kind and sample width, built with the test fixture builder.

#include "fuzz/SeedCorpus.h"
#include "tests/support/DataFileFixtures/SoundResourceBuilder.h"

#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    using datafixtures::SoundResourceRecipe;
    std::vector<datafixtures::Bytes> seeds{datafixtures::squareWaveSound(64)};
    for (auto header : {SoundResourceRecipe::Header::extended, SoundResourceRecipe::Header::compressed})
        for (std::uint16_t bits : {8, 16})
            for (std::uint32_t channels : {1u, 2u}) {
                SoundResourceRecipe recipe;
                recipe.header = header;
                recipe.bitsPerSample = bits;
                recipe.channels = channels;
                recipe.samples.assign(32, 0x40);
                seeds.push_back(datafixtures::soundResource(recipe));
            }
    seedcorpus::write(argv[1], "fuzz_sound_resource", seeds);
    return 0;
}
