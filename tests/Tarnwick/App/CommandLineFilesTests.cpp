// The movie files of a start's command line: options skipped, file names kept byte for byte.

#include "Tarnwick/App/CommandLineFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> filesOf(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);  // argv ends as a program's does
    return commandLineFiles(std::span<char* const>(argv.data(), argv.size() - 1));
}

TEST(CommandLineFilesTest, FilesKeepTheirBytesAndOptionsAreSkipped) {
    const fs::path here = fs::current_path();
    struct Case {
        std::vector<std::string> arguments;
        std::vector<fs::path> files;
    };
    const std::vector<Case> cases = {
        // Latin-1 "café", which is no UTF-8: a text round trip would make it "caf\uFFFD".
        {{"Tarnwick", "caf\xe9.twmov"}, {here / "caf\xe9.twmov"}},
        {{"Tarnwick", "/m/\xff\xfe.twmov", "/m/ok.twmov"}, {"/m/\xff\xfe.twmov", "/m/ok.twmov"}},
        {{"Tarnwick", "--server", "example.org:4000", "/m/a.twmov"}, {"/m/a.twmov"}},
        {{"Tarnwick", "--server=example.org", "/m/a.twmov"}, {"/m/a.twmov"}},
        {{"Tarnwick", "/m/a.twmov", "--", "-dash.twmov", "--server"}, {"/m/a.twmov", here / "-dash.twmov", here / "--server"}},
        {{"Tarnwick", "-"}, {here / "-"}},
        {{"Tarnwick", "--server"}, {}},
        {{"Tarnwick"}, {}},
    };
    for (const auto& c : cases) {
        const auto files = filesOf(c.arguments);
        EXPECT_EQ(files, c.files) << ::testing::PrintToString(c.arguments);
        for (std::size_t i = 0; i < std::min(files.size(), c.files.size()); ++i)
            EXPECT_EQ(files[i].native(), c.files[i].native()) << "the bytes changed";
    }
}

}  // namespace
