// The mapped movie file under faults and long searches: the SIGBUS guard answers only the pages
// of a movie that shrank, and every other SIGBUS ends the program as it would have without the
// guard; the search for a frame's end over gigabytes keeps little memory and stops when told.

#include "Tarnwick/Movies/MovieFileData.h"
#include "Tarnwick/Movies/MovieFileReader.h"
#include "tests/support/MovieFixtures/MovieBuilder.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/mman.h>
#include <unistd.h>

using namespace MovieFixtures;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPage = 65536;  // a multiple of every page size in use

// A file of three pages of 0x5A, mapped as a movie, then cut to nothing: each of its pages is one
// that vanished.
std::shared_ptr<const MovieFileData> shrunkMovie(const fs::path& folder, const std::string& name) {
    const fs::path file = folder / name;
    writeFile(file, Bytes(3 * kPage, 0x5A));
    auto data = MovieFileData::map(file);
    fs::resize_file(file, 0);
    return data;
}

// The action SIGBUS has now.
struct sigaction busAction() {
    struct sigaction action {};
    ::sigaction(SIGBUS, nullptr, &action);
    return action;
}

// For the death tests: a process of their own, in which the guard is installed afresh over the
// default action (the test program's sanitizer installs a SIGBUS handler of its own at start).
void startWithDefaultBusAction() {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGBUS, &fallback, nullptr);
}

TEST(MovieFileGuardTest, TheGuardAnswersEveryVanishedPageAndStaysInstalled) {
    TempFolder folder;
    const auto first = shrunkMovie(folder.path(), "a.twmov");
    const auto installed = busAction();
    // Twice in one movie, then in another: zeros each time, and the guard is still the handler.
    EXPECT_EQ(first->bytes()[kPage + 3], 0);
    EXPECT_EQ(first->bytes()[2 * kPage + 3], 0);
    const auto second = shrunkMovie(folder.path(), "b.twmov");
    EXPECT_EQ(second->bytes()[7], 0);
    const auto now = busAction();
    EXPECT_TRUE(now.sa_flags & SA_SIGINFO);
    EXPECT_EQ(now.sa_sigaction, installed.sa_sigaction);
}

// Every SIGBUS that is not the kernel's answer to a vanished movie page.
struct OtherBusError {
    const char* name;
    std::function<void(const fs::path& folder)> raise;
};

TEST(MovieFileGuardTest, AnyOtherBusErrorEndsTheProgramAsSigbus) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<OtherBusError> cases = {
        {"kill -BUS", [](const fs::path&) { ::kill(::getpid(), SIGBUS); }},
        {"sigqueue", [](const fs::path&) { ::sigqueue(::getpid(), SIGBUS, sigval{}); }},
        {"to this thread", [](const fs::path&) { ::pthread_kill(::pthread_self(), SIGBUS); }},
        // Sent with the address of a movie page that did vanish: still not the kernel's fault.
        {"sent for a movie page",
         [](const fs::path& folder) {
             const auto data = shrunkMovie(folder, "sent.twmov");
             siginfo_t info{};
             info.si_signo = SIGBUS;
             info.si_code = SI_QUEUE;
             info.si_addr = const_cast<std::uint8_t*>(data->bytes().data() + kPage);
             ::syscall(SYS_rt_tgsigqueueinfo, ::getpid(), ::gettid(), SIGBUS, &info);
         }},
        // A real fault in a mapping that is no movie's.
        {"a fault outside any movie",
         [](const fs::path& folder) {
             const fs::path file = folder / "other";
             writeFile(file, Bytes(2 * kPage, 1));
             const int fd = ::open(file.c_str(), O_RDONLY);
             auto* bytes = static_cast<volatile std::uint8_t*>(::mmap(nullptr, 2 * kPage, PROT_READ, MAP_PRIVATE, fd, 0));
             fs::resize_file(file, 0);
             (void)bytes[kPage];
         }},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        EXPECT_EXIT(
            {
                startWithDefaultBusAction();
                shrunkMovie(folder.path(), "guarded.twmov");
                c.raise(folder.path());
                std::_Exit(0);
            },
            testing::KilledBySignal(SIGBUS), "")
            << c.name;
    }
}

int handledElsewhere = 0;

TEST(MovieFileGuardTest, ASentSigbusGoesToTheHandlerBeforeAndTheGuardStays) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempFolder folder;
    EXPECT_EXIT(
        {
            struct sigaction earlier {};
            earlier.sa_handler = [](int) { ++handledElsewhere; };
            sigemptyset(&earlier.sa_mask);
            ::sigaction(SIGBUS, &earlier, nullptr);
            const auto data = shrunkMovie(folder.path(), "a.twmov");
            ::kill(::getpid(), SIGBUS);
            // The earlier handler had it, and a vanished page is still answered afterwards.
            std::_Exit(handledElsewhere == 1 && data->bytes()[kPage] == 0 ? 7 : 1);
        },
        testing::ExitedWithCode(7), "");
}

// The resident bytes of the mapping that begins at `address`.
std::size_t residentBytes(const void* address) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "%lx-", reinterpret_cast<unsigned long>(address));
    std::ifstream smaps("/proc/self/smaps");
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        if (line.find(':') > line.find(' ')) {  // a mapping's own line, not one of its fields
            inside = line.rfind(prefix, 0) == 0;
        } else if (inside && line.rfind("Rss:", 0) == 0) {
            return std::stoul(line.substr(4)) * 1024;
        }
    }
    ADD_FAILURE() << "no mapping at " << prefix;
    return 0;
}

// A valid header and a snapshot frame, then `size` bytes of zeros in all with no further sentinel:
// the snapshot's end is searched for over the whole file. Sparse: the zeros take no disk.
fs::path sparseMovie(const fs::path& folder, std::uint64_t size) {
    Bytes movie = header(1);
    const Bytes snapshot = frame(0, 0, 0x0004, emptyGameStateBody());
    movie.insert(movie.end(), snapshot.begin(), snapshot.end());
    const fs::path file = folder / "sparse.twmov";
    writeFile(file, movie);
    fs::resize_file(file, size);
    return file;
}

constexpr std::uint64_t kGiB = std::uint64_t(1) << 30;
constexpr std::size_t kMiB = std::size_t(1) << 20;

TEST(MovieFileSearchTest, SearchingGigabytesForAFramesEndKeepsAFewMegabytesAndStopsWhenTold) {
    TempFolder folder;
    NotificationCenter center;
    struct Case {
        const char* name;
        std::uint64_t fileSize;
        int stopAfter;  // looks at whether to stop; 0: never
        bool stopped;
    };
    const Case cases[] = {
        {"read to its end", kGiB / 8, 0, false},
        {"closed on the way", 64 * kGiB, 256, true},
    };
    for (const Case& c : cases) {
        const auto data = MovieFileReader::readFile(sparseMovie(folder.path(), c.fileSize));
        MovieFileReader reader(data, false, center);
        int looks = 0;
        std::size_t mostResident = 0;
        reader.stopWhen([&] {
            if (++looks % 8 == 0) mostResident = std::max(mostResident, residentBytes(data->bytes().data()));
            return looks == c.stopAfter;
        });
        const auto frame = reader.readFrame();
        ASSERT_TRUE(frame) << c.name;
        const auto* error = frame->getIf<MovieFrame::error>();
        ASSERT_TRUE(error) << c.name;
        EXPECT_GT(looks, 64) << c.name;
        // The frame being read, the stretch kept after it and the stretch being searched.
        EXPECT_LT(mostResident, 8 * kMiB) << c.name;
        bool stopped = false;
        try {
            error->rethrow();
        } catch (const MovieReadingStopped&) {
            stopped = true;
        } catch (const MovieError& damage) {
            // Searched to the end: the snapshot is damaged as before, its frame never ending.
            EXPECT_TRUE(damage.is<MovieError::missingFrameBoundary>()) << c.name;
        }
        EXPECT_EQ(stopped, c.stopped) << c.name;
        EXPECT_FALSE(reader.readFrame()) << c.name;
    }
}

}  // namespace
