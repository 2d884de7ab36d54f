// Writes the seed corpora of the update targets into <corpus root>/<target>/, built with the test
// fixture builders: a delta merge of a small image data file with an update of it, and that file
// gzipped as a download (whole, and after the target's own header).

#include "fuzz/SeedCorpus.h"
#include "tests/support/DataFileFixtures/ImageFileBuilder.h"
#include "tests/support/UpdateHttpServer/UpdateHttpServer.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

using datafixtures::Bytes;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path root = argv[1];
    using namespace datafixtures;

    ImageFileBuilder installed;
    installed.setVersion(1222).addImage(gradientImage(1, 4, 3)).addImage(gradientImage(2, 3, 3, 4));
    ImageFileBuilder delta;
    delta.setVersion(1223).addImage(gradientImage(2, 5, 2, 6)).addImage(gradientImage(3, 2, 2));
    const Bytes before = installed.build();
    const Bytes update = delta.build();

    // Two bytes give the installed file's length; the delta follows it.
    Bytes merge{static_cast<std::uint8_t>(before.size() >> 8), static_cast<std::uint8_t>(before.size() & 0xFF)};
    merge.insert(merge.end(), before.begin(), before.end());
    merge.insert(merge.end(), update.begin(), update.end());
    seedcorpus::write(root, "fuzz_delta_merge", {merge});

    // An even first byte: the rest is the download as it is; an odd one: the target writes a
    // gzip header of its own before the rest.
    const Bytes download = UpdateHttp::gzip(update);
    Bytes whole{0};
    whole.insert(whole.end(), download.begin(), download.end());
    Bytes body{1};
    body.insert(body.end(), download.begin() + 10, download.end());
    seedcorpus::write(root, "fuzz_update_inflate", {whole, body});
    return 0;
}
