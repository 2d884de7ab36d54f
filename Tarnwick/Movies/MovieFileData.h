#pragma once
// MovieFileData: the bytes of one movie file, mapped read-only rather than copied, so that memory
// follows the pages a reader touches and not the file's size (a movie of hours stays cheap).
//
// Only a regular file is taken: the file is opened without blocking (a FIFO or a device named like
// a movie would otherwise hold the opening for good, or feed it without end) and its kind checked
// on the opened descriptor, so nothing can be swapped in between the check and the read.
//
// A mapped file may shrink while it is read (another program truncates or rewrites it). Touching a
// page that no longer has file behind it would raise SIGBUS; a handler installed with the first
// mapping answers such a fault inside a mapping of this class with a page of zeros, and the reader,
// which asks sizeNow() before every frame, sees the movie as cut short there. Only a fault the
// kernel raised is answered so: a SIGBUS sent from outside (kill -BUS), or a fault anywhere else,
// goes on to the handler that was installed before, or ends the program as SIGBUS does by default.
// The handler stays installed for as long as the program runs.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

// A path that names something other than a regular file.
class NotAMovieFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class MovieFileData {
public:
    // Maps the file. Throws NotAMovieFileError for anything but a regular file, std::system_error
    // ("Cannot open <path>", "Cannot read <path>") when it cannot be opened or mapped.
    static std::shared_ptr<const MovieFileData> map(const std::filesystem::path& file);
    // Bytes already in memory (built movies, fuzzing); they never shrink.
    static std::shared_ptr<const MovieFileData> holding(std::shared_ptr<const std::vector<std::uint8_t>> bytes);

    MovieFileData(const MovieFileData&) = delete;
    MovieFileData& operator=(const MovieFileData&) = delete;
    ~MovieFileData();

    // Every byte the file had when it was mapped.
    std::span<const std::uint8_t> bytes() const { return bytes_; }
    // How many of those bytes the file still has now (never more than bytes().size()).
    std::size_t sizeNow() const;
    // Lets the memory of the whole pages within bytes [from, to) go; touching them later reads
    // them from the file again. Returns the offset up to which pages went (at most `to`), where the
    // next call can go on from. Bytes held in memory stay: for them it returns `from`.
    std::size_t letPagesGo(std::size_t from, std::size_t to) const;

private:
    struct Mapping;
    MovieFileData() = default;

    std::span<const std::uint8_t> bytes_;
    std::shared_ptr<const std::vector<std::uint8_t>> held_;
    std::unique_ptr<Mapping> mapping_;
};
