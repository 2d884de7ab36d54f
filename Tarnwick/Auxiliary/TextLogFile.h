#pragma once
// One log-in's text-log file: "<text-log folder>/<character>/TW Log yyyy:MM:dd HH.mm.ss.txt",
// or "<text-log folder>/TW Log …" when there is no character's name, UTF-8 without byte-order
// mark, one line per session-log line.
//
// The character's name may come from the server or from a movie file, so the subfolder is made
// from it as exactly one harmless path component and is never followed through a symbolic link:
// whatever the name, the file lands inside the chosen folder.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class TextLogFile {
public:
    // Receives the client notices ("* Failed to ...") of a start that went wrong.
    using Reporter = std::function<void(const std::string& clientMessage)>;

    // The subfolder's name for a character: path separators and control characters become "_",
    // a leading "." becomes "_" (no hidden folder, never "." or ".."), an empty name stays empty
    // (no subfolder), and the result is cut to 255 bytes at a character boundary.
    static std::string folderName(std::string_view characterName);
    // "TW Log " + the local time as "yyyy:MM:dd HH.mm.ss" + ".txt".
    static std::string fileName(std::chrono::system_clock::time_point start);

    // Makes the character's folder when needed and opens a new, empty file in it (a file of the
    // same name is emptied). Failures are reported and give no file; a failed folder creation is
    // reported and the file is still tried.
    static std::unique_ptr<TextLogFile> start(const std::filesystem::path& folder, const std::string& characterName,
                                              std::chrono::system_clock::time_point now, const Reporter& report);

    ~TextLogFile();
    TextLogFile(const TextLogFile&) = delete;
    TextLogFile& operator=(const TextLogFile&) = delete;

    // Appends the bytes. The rest of the log-in's lines are still tried after a failed write (a
    // full disk may get room again); the reporter given to `start` is told once when writing
    // starts failing and once when it works again.
    void write(std::string_view text);
    const std::filesystem::path& path() const { return path_; }

private:
    TextLogFile(int fd, std::filesystem::path path, Reporter report)
        : fd_(fd), path_(std::move(path)), report_(std::move(report)) {}
    void writeFailed(int error);
    int fd_;
    std::filesystem::path path_;
    Reporter report_;
    bool failing_ = false;
};
