/*
 * Keeps a text log in a file of its own, inside a folder named after the character. start makes
 * both names, opens the file and returns the object that owns the descriptor, or null after
 * reporting why it could not. write then adds text, and the destructor closes the file. A failed
 * write does not end the log: failing_ carries the failure from call to call, so one run of
 * failures is reported once, and so is the recovery.
 */
#include "Tarnwick/Auxiliary/TextLogFile.h"

#include "Platform/Logging/Logging.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const Logger& logger() {
    static const Logger instance{"ui.textLog"};
    return instance;
}

constexpr std::size_t maximumComponentBytes = 255;

// The length of the longest prefix of `text` of at most `limit` bytes that does not end inside a
// UTF-8 sequence.
std::size_t utf8Prefix(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    // text[end] is the first byte left out; if it is a continuation byte, the cut moves back to
    // the start of that character. With limit 255 and a two-byte letter at 254 and 255, end goes
    // from 255 to 254 and the whole letter is dropped.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return end;
}

}  // namespace

std::string TextLogFile::folderName(std::string_view characterName) {
    std::string name;
    name.reserve(characterName.size());
    for (char c : characterName) {
        // Where char is signed, the bytes of non-ASCII letters are negative and would pass the
        // test for control characters below.
        const auto byte = static_cast<unsigned char>(c);
        name.push_back(c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F ? '_' : c);
    }
    if (name.empty()) return name;
    // Without this, the names "." and ".." would mean the chosen folder itself or its parent; ".."
    // becomes "_.".
    if (name.front() == '.') name.front() = '_';
    name.resize(utf8Prefix(name, maximumComponentBytes));
    return name;
}

std::string TextLogFile::fileName(std::chrono::system_clock::time_point start) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(start);
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y:%m:%d %H.%M.%S", &local);
    return std::string("TW Log ") + buffer + ".txt";
}

std::unique_ptr<TextLogFile> TextLogFile::start(const fs::path& folder, const std::string& characterName,
                                                std::chrono::system_clock::time_point now, const Reporter& report) {
    auto tell = [&](const std::string& text) {
        if (report) report(text);
    };
    // A log without a character's name (a movie whose player is unnamed) goes into the chosen
    // folder itself, which the player picked and which may well be a link.
    const std::string component = folderName(characterName);
    const fs::path characterFolder = component.empty() ? folder : folder / component;

    std::error_code error;
    const fs::file_status status =
        component.empty() ? fs::status(characterFolder, error) : fs::symlink_status(characterFolder, error);
    if (fs::exists(status)) {
        // A link is refused like a file: it could lead out of the chosen folder.
        if (!fs::is_directory(status)) {
            tell("* Failed to create text log folder contains a file named '" + characterName + "'.");
            return nullptr;
        }
    } else {
        error.clear();
        fs::create_directories(characterFolder, error);
        // There is no return here: if the folder is still missing, the open below fails too,
        // reports its own error and returns null.
        if (error) tell("* Failed to create text log folder for '" + characterName + "'." + ": " + error.message());
    }

    const fs::path file = characterFolder / fileName(now);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        tell("* Failed to create text log file: " + std::generic_category().message(errno));
        return nullptr;
    }
    return std::unique_ptr<TextLogFile>(new TextLogFile(fd, file, report));
}

TextLogFile::~TextLogFile() {
    if (fd_ >= 0) ::close(fd_);
}

void TextLogFile::write(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd_, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in for it. What is left of the
            // text is dropped, not kept for a later call.
            writeFailed(written < 0 ? errno : EIO);
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    if (!failing_) return;
    failing_ = false;
    logger().notice("Writing the text log again", {{"path", path_.string()}});
    if (report_) report_("* The text log is being saved again.");
}

void TextLogFile::writeFailed(int error) {
    if (failing_) return;
    // Set before reporting, so that a reporter which itself writes to this log and fails again
    // returns at the check above.
    failing_ = true;
    logger().error("Failed to write the text log", {{"path", path_.string()}, {"error", std::strerror(error)}});
    if (report_)
        report_("* Failed to write the text log: " + std::string(std::strerror(error)) +
                ". Lines are not being saved until writing works again.");
}
