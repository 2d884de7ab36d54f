// Writes the seed corpus of fuzz_server_text into <corpus root>/fuzz_server_text/: one line of
// each kind the interpreters take apart (tags, sharing, player lists, character information,
// lighting, music commands), so a short run starts inside their grammars.

#include "fuzz/SeedCorpus.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus root>\n", argv[0]);
        return 2;
    }
    const std::vector<std::string> lines{
        "¬pnBob¬pn has fallen",
        "¬sh¬pnAlice¬pn is sharing experiences with you.",
        "¬suYou are no longer sharing experiences with ¬pnErin¬pn.",
        "¬be¬wh¬pnAlice¬pn\t¬pnBob¬pn\t",
        "¬lg¬pnAlice¬pn and ¬pnCarol¬pn have logged on.",
        "¬dd¬lf¬pnAlice¬pn",
        "¬be¬in¬pnAlice¬pn\tHuman\tfemale\tFighter\t(12) The Guild\t3\tx\tRose\ty",
        "¬in¬pnAlice¬pn is in the clan ¬cnThe Guild¬cn.",
        "/nt 50 180 1",
        "/af on",
        "/music/whoBard/inst12/vol250/tempo-90/E/play/notesc d e/f g2 [ceg]",
        "/music/WBard/P/M/Nc d e",
        "/music/S",
    };
    seedcorpus::write(argv[1], "fuzz_server_text", lines);
    return 0;
}
