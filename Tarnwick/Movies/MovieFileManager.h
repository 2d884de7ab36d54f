#pragma once
// MovieFileManager: the movie library's folder ("Movies" in the application-support folder) and
// the repair of files whose frame count was never written.

#include <cstdint>
#include <filesystem>

class NotificationCenter;

class MovieFileManager {
public:
    static std::filesystem::path movieDirectory();
    // Whether `file` lies inside the movie folder.
    static bool isInMovieDirectory(const std::filesystem::path& file);

    // Counts the whole frames of a movie whose header says 0 (a recording that was not closed) and
    // writes that count into its header. Frames after a damaged one are not counted, so the file
    // plays up to its last whole frame. Returns the count; throws MovieError or
    // std::system_error when the file cannot be read or written, or holds no frame at all.
    static std::uint32_t repairMovieFrameCount(const std::filesystem::path& file, NotificationCenter& center);
};
