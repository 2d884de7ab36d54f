// Writes the movie reader's seed corpus into <corpus root>/FuzzMovieReader/: movies recorded with
// the real writer (short and long runs of datagrams) and a hand-built minimal one.

#include "tests/support/MovieFixtures/MovieBuilder.h"

#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus root>\n", argv[0]);
        return 2;
    }
    const fs::path folder = fs::path(argv[1]) / "FuzzMovieReader";
    fs::create_directories(folder);
    const fs::path scratch = folder / "recording";
    fs::create_directories(scratch);
    int index = 0;
    for (std::uint32_t frames : {1u, 3u, 12u}) {
        const fs::path recorded = MovieFixtures::recordMovie(scratch, frames);
        fs::rename(recorded, folder / ("seed-" + std::to_string(index++)));
    }
    fs::remove_all(scratch);
    MovieFixtures::writeFile(folder / ("seed-" + std::to_string(index++)),
                             MovieFixtures::minimalMovie({MovieFixtures::datagram(1), MovieFixtures::datagram(2)}));
    return 0;
}
