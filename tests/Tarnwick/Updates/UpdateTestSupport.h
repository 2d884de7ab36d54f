#pragma once
// Shared pieces of the update tests: a throw-away profile (data folder and settings file), the
// data files of two releases built by the fixture builders, and a recorder of published statuses.

#include "Platform/Logging/Logging.h"
#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/DataFiles/TWFileCore.h"
#include "Platform/NotificationCenter/NotificationCenter.h"
#include "Tarnwick/Updates/StagingFolder.h"
#include "Tarnwick/Updates/UpdateSession.h"
#include "tests/support/DataFileFixtures/ImageFileBuilder.h"
#include "tests/support/UpdateHttpServer/UpdateHttpServer.h"

#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace updatetest {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

inline Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const fs::path& path, const Bytes& bytes) { datafixtures::writeFile(path, bytes); }

// A fresh folder below the system's temporary folder, removed at the end.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (fs::temp_directory_path() / "tw-updates-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// One user's profile: the data folder and a settings store of its own.
struct Profile {
    TemporaryFolder root;
    fs::path dataFolder = root.path() / "data" / "Tarnwick";
    UserDefaults defaults{root.path() / "config" / "UserDefaults.json"};
    std::shared_ptr<NotificationCenter> center = std::make_shared<NotificationCenter>();

    UpdateDownload::SpeedFloor downloadFloor;
    UpdateEnvironment environment() { return UpdateEnvironment{dataFolder, &defaults, center, downloadFloor}; }
    fs::path imageFile() const { return dataFolder / "TW_Images.twdata"; }
    fs::path soundFile() const { return dataFolder / "TW_Sounds.twdata"; }
    void install(const Bytes& image, const Bytes& sound) {
        fs::create_directories(dataFolder);
        writeFile(imageFile(), image);
        writeFile(soundFile(), sound);
    }
    // The update sessions' staging folders in the data folder.
    std::vector<std::string> stagingFolders() const {
        std::vector<std::string> names;
        std::error_code error;
        for (fs::directory_iterator it(dataFolder, error), end; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (name.starts_with(StagingFolder::prefix)) names.push_back(name);
        }
        return names;
    }
    // Every regular file below the data folder, relative to it, but the lock files of the update
    // sessions (the data folder's stays, and a staging folder's goes with the folder).
    std::vector<std::string> files() const {
        // A finished session removes its (empty) staging folder from whichever thread releases
        // it last, so a listing that races with that removal is simply taken again.
        for (;;) {
            std::vector<std::string> names;
            std::error_code error;
            if (!fs::exists(dataFolder)) return names;
            fs::recursive_directory_iterator it(dataFolder, error), end;
            for (; !error && it != end; it.increment(error)) {
                std::error_code ignored;
                const auto name = it->path().filename();
                if (name == StagingFolder::creationLockName || name == StagingFolder::lockName) continue;
                if (it->is_regular_file(ignored)) names.push_back(it->path().lexically_relative(dataFolder).string());
            }
            if (error) continue;
            std::sort(names.begin(), names.end());
            return names;
        }
    }
};

// What the making of a staging folder or a sweep logs when it goes on without the data folder's lock.
constexpr const char* dataFolderLockWarning =
    "Couldn't lock the data folder for making or sweeping update folders; going on without its lock";

// Takes `folders` out of the process's writing while it lives, so that making or removing
// anything in them fails: a root process takes on another user's rights (for every thread), for
// whom the whole profile is out of reach, or read-only where others may read it; any other
// process makes the folders read-only.
class WritesRefused {
public:
    WritesRefused(Profile& profile, std::vector<fs::path> folders) {
        profile.defaults.synchronize();  // written now, not while out of reach
        if (::geteuid() == 0) {
            if (::seteuid(65534) != 0) throw std::runtime_error("seteuid failed");
            asRoot_ = true;
            return;
        }
        folders_ = std::move(folders);
        for (const auto& folder : folders_) fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    }
    ~WritesRefused() {
        if (asRoot_ && ::seteuid(0) != 0) std::abort();
        for (const auto& folder : folders_) fs::permissions(folder, fs::perms::owner_all);
    }
    WritesRefused(const WritesRefused&) = delete;
    WritesRefused& operator=(const WritesRefused&) = delete;

private:
    bool asRoot_ = false;
    std::vector<fs::path> folders_;
};

// Starts this test program again in a child process that runs only `test` (a disabled test,
// which no ordinary run includes), with `variables` ("NAME=value") added to its environment;
// returns the child's process id.
inline pid_t startTestChild(const std::string& test, const std::vector<std::string>& variables) {
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable) environment.emplace_back(*variable);
    environment.insert(environment.end(), variables.begin(), variables.end());
    std::vector<std::string> arguments{"/proc/self/exe", "--gtest_also_run_disabled_tests", "--gtest_filter=" + test};
    // Everything the child needs is made before fork: between fork and exec only exec runs.
    auto pointers = [](std::vector<std::string>& texts) {
        std::vector<char*> result;
        for (auto& text : texts) result.push_back(text.data());
        result.push_back(nullptr);
        return result;
    };
    auto argv = pointers(arguments);
    auto envp = pointers(environment);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execve("/proc/self/exe", argv.data(), envp.data());
        ::_exit(127);
    }
    return child;
}

// Waits for the child `child` to end; true when it exited with 0.
inline bool childSucceeded(pid_t child) {
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Another process that holds the exclusive lock of `file` (made when missing) until this goes: a
// forked child that takes the lock, says so and waits to be killed. It is killed and reaped when
// this goes, however the test ends, and by the kernel when this test program dies first.
class LockHeldElsewhere {
public:
    explicit LockHeldElsewhere(const fs::path& file) {
        const std::string path = file.string();  // made before fork: between fork and _exit only system calls run
        const pid_t parent = ::getpid();
        int told[2];
        if (::pipe2(told, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
        child_ = ::fork();
        if (child_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(1);
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
            const char locked = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 1 : 0;
            (void)!::write(told[1], &locked, 1);
            for (;;) ::pause();
        }
        ::close(told[1]);
        char locked = 0;
        const bool heard = child_ > 0 && ::read(told[0], &locked, 1) == 1;
        ::close(told[0]);
        if (!heard || !locked) {
            end();
            throw std::runtime_error("the child could not lock " + path);
        }
    }
    ~LockHeldElsewhere() { end(); }
    LockHeldElsewhere(const LockHeldElsewhere&) = delete;
    LockHeldElsewhere& operator=(const LockHeldElsewhere&) = delete;

    // Kills the holder now, which lets go of the lock.
    void end() {
        if (child_ <= 0) return;
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
        child_ = -1;
    }

private:
    pid_t child_ = -1;
};

// True when another process cannot take the exclusive lock of `file` now: a forked child tries it
// without waiting (with the flock() this program has, NFS-like or not).
inline bool lockedForOthers(const fs::path& file) {
    const std::string path = file.string();
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(path.c_str(), O_RDWR);
        ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 0 : 1);
    }
    return childSucceeded(child);
}

// Runs `work` on a thread of its own and waits at most `bound` for it; the time it took, or
// nothing when it was still waiting. Then `unblock` runs (it must end the wait) before the thread
// is joined, so that a test of code that waits for ever fails instead of hanging.
inline std::optional<std::chrono::steady_clock::duration> timeBounded(const std::function<void()>& work,
                                                                      std::chrono::seconds bound,
                                                                      const std::function<void()>& unblock) {
    const auto began = std::chrono::steady_clock::now();
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(bound) == std::future_status::ready) return std::chrono::steady_clock::now() - began;
    unblock();
    done.wait();
    return std::nullopt;
}

// The image data file of a release, being built: a few pictures, the window layout on the first
// of them, and a resource that every release changes; later releases add a picture per release.
inline datafixtures::ImageFileBuilder releaseBuilder(std::uint32_t major, std::uint8_t minor) {
    datafixtures::ImageFileBuilder builder;
    builder.setVersion(major, minor);
    builder.addImage(datafixtures::gradientImage(1, 12, 9));
    datafixtures::WindowLayoutRecord layout;
    layout.height = 9;
    layout.width = 12;
    layout.backgroundImageId = 1;
    builder.addWindowLayout(0, layout);
    builder.addImage(datafixtures::gradientImage(2, 5, 20, 4));
    for (std::uint32_t id = 1224; id <= major && id < 1240; ++id)
        builder.addImage(datafixtures::gradientImage(id, static_cast<std::uint16_t>(id % 17 + 3), 6));
    const std::string notes = "release " + std::to_string(major) + "." + std::to_string(minor);
    builder.addRaw("Note", 0, Bytes(notes.begin(), notes.end()));
    return builder;
}

// The image data file of a release; `padding` bytes of noise make the file as large as a test
// wants.
inline Bytes imageRelease(std::uint32_t major, std::uint8_t minor = 0, std::size_t padding = 0) {
    datafixtures::ImageFileBuilder builder = releaseBuilder(major, minor);
    if (padding > 0) {
        std::mt19937 random(major);
        Bytes noise(padding);
        for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
        builder.addRaw("Pad ", 0, std::move(noise));
    }
    return builder.build();
}

// A sprite as game artwork is drawn: a figure on a transparent ground, shaded in bands of a few
// colours with some dithering and an outline, 24 to 80 pixels a side. In the run-length bitmap
// format it compresses about as real artwork does, where noise would not compress at all.
inline datafixtures::SyntheticImage spriteImage(std::uint32_t id, std::mt19937& random) {
    datafixtures::SyntheticImage image;
    image.id = id;
    image.width = static_cast<std::uint16_t>(24 + random() % 57);
    image.height = static_cast<std::uint16_t>(24 + random() % 57);
    const double cx = image.width / 2.0, cy = image.height / 2.0;
    const double rx = cx * (0.6 + (random() % 40) / 100.0), ry = cy * (0.6 + (random() % 40) / 100.0);
    const double lightX = cx - rx / 2, lightY = cy - ry / 2;
    const std::uint32_t bands = 6 + random() % 10, colors = bands + 2;
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const double dx = (x - cx) / rx, dy = (y - cy) / ry, inside = dx * dx + dy * dy;
            std::uint32_t index = 0;  // transparent
            if (inside <= 0.85) {
                const double light = std::hypot(x - lightX, y - lightY) / (rx + ry);
                index = 2 + std::min<std::uint32_t>(bands - 1, static_cast<std::uint32_t>(light * bands));
                if (random() % 5 == 0 && index + 1 < colors) ++index;  // dithering
            } else if (inside <= 1.0) {
                index = 1;  // outline
            }
            image.indices.push_back(index);
        }
    for (std::uint32_t i = 0; i < colors; ++i) image.colorMap.push_back(static_cast<std::uint8_t>(random()));
    return image;
}

// imageRelease with about `artBytes` bytes of sprites on top, all redrawn in every release (new
// shapes and colours under the same ids), so a delta between two releases carries them all.
inline Bytes spriteRelease(std::uint32_t major, std::size_t artBytes) {
    datafixtures::ImageFileBuilder builder = releaseBuilder(major, 0);
    std::mt19937 random(major);
    // Every release has the same number of sprites (a delta cannot remove one); a sprite takes
    // about 1 KB with its definition, colours and index entries.
    const std::size_t count = std::max<std::size_t>(1, artBytes / 1050);
    for (std::uint32_t id = 5000; id < 5000 + count; ++id) builder.addImage(spriteImage(id, random));
    return builder.build();
}

// A sound data file of a release: a version and a couple of "snd " resources.
inline Bytes soundRelease(std::uint32_t major, std::uint8_t minor = 0) {
    datafixtures::ResourceFileWriter writer;
    Bytes version;
    datafixtures::appendU32(version, (major << 8) | minor);
    writer.add("Vers", 0, version);
    writer.add("snd ", 1, Bytes(300, 0x11));
    writer.add("snd ", 2, Bytes(100, static_cast<std::uint8_t>(major)));
    if (major >= 1224) writer.add("snd ", 3, Bytes(50, 0x33));
    return writer.build();
}

// (type, id) to bytes, as the client's reader sees a file.
inline std::map<std::pair<std::uint32_t, std::uint32_t>, Bytes> resourcesOf(const Bytes& file) {
    TWFileCore core(file);
    std::map<std::pair<std::uint32_t, std::uint32_t>, Bytes> result;
    for (const auto& [key, range] : core.index()) result[{key.type, key.id}] = *core.data(key.type, key.id);
    return result;
}

// Keeps the thread that logs `message` about `file` where it is until released: a way to hold
// one step of an update while the test arranges what happens meanwhile. Installed as every
// logger's handler while it lives.
class HoldAtLogLine final : public LogHandler {
public:
    // `file`: a part of the record's metadata under `key`.
    HoldAtLogLine(std::string message, std::string file, std::string key = "from")
        : LogHandler(LogLevel::trace), message_(std::move(message)), file_(std::move(file)), key_(std::move(key)) {}

    void log(const LogRecord& record) override {
        const auto from = record.metadata.find(key_);
        if (record.message != message_ || from == record.metadata.end() ||
            from->second.find(file_) == std::string::npos)
            return;
        std::unique_lock lock(mutex_);
        reached_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(30), [this] { return released_; });
    }
    bool hasBeenReached() {
        std::lock_guard lock(mutex_);
        return reached_;
    }
    bool waitUntilReached() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return reached_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    const std::string message_, file_, key_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool reached_ = false, released_ = false;
};

class ScopedLogHandler {
public:
    explicit ScopedLogHandler(std::shared_ptr<LogHandler> handler)
        : previous_(LoggingSystem::replaceFactoryForTesting([handler](const std::string&) { return handler; })) {}
    ~ScopedLogHandler() { LoggingSystem::replaceFactoryForTesting(std::move(previous_)); }
    ScopedLogHandler(const ScopedLogHandler&) = delete;
    ScopedLogHandler& operator=(const ScopedLogHandler&) = delete;

private:
    LogHandlerFactory previous_;
};

// Keeps every status a state publishes and lets a test wait for one.
template <class Status> class StatusRecorder {
public:
    void record(const Status& status) {
        {
            std::lock_guard lock(mutex_);
            statuses_.push_back(status);
        }
        changed_.notify_all();
    }
    auto listener() {
        return [this](const Status& status) { record(status); };
    }
    // Waits until the newest status satisfies `predicate`.
    template <class Predicate>
    bool waitFor(Predicate predicate, std::chrono::seconds timeout = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return !statuses_.empty() && predicate(statuses_.back()); });
    }
    std::vector<Status> statuses() const {
        std::lock_guard lock(mutex_);
        return statuses_;
    }
    Status last() const {
        std::lock_guard lock(mutex_);
        return statuses_.back();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Status> statuses_;
};

inline bool isFinal(const FileUpdateStatus& status) {
    return status.is<FileUpdateStatus::finished>() || status.is<FileUpdateStatus::error>();
}
inline bool bothFinal(const UpdateStatus& status) { return isFinal(status.imageStatus) && isFinal(status.soundStatus); }

inline std::string errorOf(const FileUpdateStatus& status) {
    const auto* error = status.as<FileUpdateStatus::error>();
    return error ? error->message : "(no error: " + describe(status) + ")";
}

}  // namespace updatetest
