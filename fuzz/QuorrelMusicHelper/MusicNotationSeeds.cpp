// Writes the seed corpus of FuzzMusicNotation into <corpus root>/FuzzMusicNotation/: an
// instrument byte, a tempo byte, then notation using each part of the grammar (notes and
// lengths, rests, chords, octaves, loops and endings, tempo and volume changes).

#include "fuzz/SeedCorpus.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus root>\n", argv[0]);
        return 2;
    }
    const std::vector<std::string> songs{
        "cdef",
        "c d e/f g2 [ceg]",
        "CDEFGAB cdefgab p c#d-e",
        "[ceg]4 [dfa]2 p2 [egb]",
        "(cde)3 fg",
        "@+20 cde @-10 fga",
        "%+2 cde %-4 cde",
        "=c /c \\c +c -c",
        "(cd|ef)2 !g <c>",
    };
    // Instrument 13 and tempo byte 60 (120 beats a minute) come first, as the target reads them.
    std::vector<std::string> seeds;
    for (const auto& notes : songs) seeds.push_back(std::string("\x0d\x3c") + notes);
    seedcorpus::write(argv[1], "FuzzMusicNotation", seeds);
    return 0;
}
