#include "Tarnwick/Movies/MovieFileManager.h"

#include "Tarnwick/Accounts/ApplicationSupportFolder.h"
#include "Tarnwick/Movies/MovieFileReader.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <system_error>
#include <unistd.h>

std::filesystem::path MovieFileManager::movieDirectory() { return applicationSupportFileURL("Movies"); }

bool MovieFileManager::isInMovieDirectory(const std::filesystem::path& file) {
    std::error_code ignored;
    const auto folder = std::filesystem::weakly_canonical(movieDirectory(), ignored);
    const auto path = std::filesystem::weakly_canonical(file, ignored);
    const auto relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

std::uint32_t MovieFileManager::repairMovieFrameCount(const std::filesystem::path& file, NotificationCenter& center) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::system_error(errno, std::generic_category(), "Cannot open " + file.string());
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                             std::istreambuf_iterator<char>());
    MovieFileReader reader(bytes, true, center);
    while (auto frame = reader.readFrame()) {
        if (frame->is<MovieFrame::error>()) break;
    }
    const std::uint32_t count = reader.framesRead();
    if (count == 0) throw MovieError(MovieError::general{"The movie holds no frame."});
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "Cannot open " + file.string());
    const std::uint8_t value[4] = {static_cast<std::uint8_t>(count >> 24), static_cast<std::uint8_t>(count >> 16),
                                   static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)};
    const bool written = ::pwrite(fd, value, sizeof value, 8) == static_cast<ssize_t>(sizeof value);
    const int saved = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed)
        throw std::system_error(written ? errno : saved, std::generic_category(), "Cannot write " + file.string());
    return count;
}
