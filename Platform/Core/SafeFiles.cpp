/*
 * Replaces a file through a chain of system calls and formats the clock for file names. Once the
 * temporary file exists, a failed step clears `ok`, which skips every later step but the close,
 * and the first errno kept in `error` words the failure at one shared exit.
 */
#include "Platform/Core/SafeFiles.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Loops because write may accept only part of the bytes: 10 with 4 taken leaves 6, sent from
// offset 4. `error` is set only on failure.
bool writeAll(int fd, const std::string& bytes, int& error) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

}  // namespace

bool writeFileAtomically(const fs::path& file, const std::string& bytes, std::string& failure, mode_t mode) {
    const fs::path folder = file.parent_path();
    if (!folder.empty()) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) {
            failure = "cannot create folder " + folder.string() + ": " + ec.message();
            return false;
        }
    }
    // mkstemp fills in the X's in place, so `pattern` then holds the real name for rename and
    // unlink. Sharing the target's folder keeps the rename within one file system.
    std::string pattern = file.string() + ".tmp.XXXXXX";
    const int fd = ::mkstemp(pattern.data());  // created 0600; widened below only when asked
    if (fd < 0) {
        failure = "cannot create temporary file: " + std::string(std::strerror(errno));
        return false;
    }
    int error = 0;
    bool ok = writeAll(fd, bytes, error);
    if (ok && mode != 0600 && ::fchmod(fd, mode) != 0) {
        error = errno;
        ok = false;
    }
    // Must precede the rename, or a crash could leave the new name on unwritten content.
    if (ok && ::fsync(fd) != 0) {
        error = errno;
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        error = errno;
        ok = false;
    }
    if (ok && ::rename(pattern.c_str(), file.c_str()) != 0) {
        error = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(pattern.c_str());
        failure = "cannot write " + file.string() + ": " + std::strerror(error);
        return false;
    }
    // The rename itself reaches the disk only with its folder.
    const int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

std::string timestampForFileName(bool localTime) {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    if (localTime)
        ::localtime_r(&now, &parts);
    else
        ::gmtime_r(&now, &parts);
    // The text takes 15 characters and a terminator, as in 20240305-070809.
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &parts);
    return buffer;
}
