#pragma once
// UpdateSession: one update that the game server required. It stores the new protocol version,
// decides for each data file whether it is current, needs a delta or the whole file, downloads
// it (falling back from a missing delta to the whole file), inflates it, merges a delta into the
// installed file and installs the result in place. The two files progress independently.
//
// Progress is published as `UpdateStatus` through a SubscribableState; the state is terminal
// once both files are `ready` or `error`. A file's update never ends `ready` unless its new file
// was checked and renamed into place; every failure ends in `error` with a text for the user,
// removes the file's intermediate files (but for a file that failed to be put in place, kept until
// the session ends) and leaves the installed file as it was.
//
// A session can be ended by whoever gives up on it (its owner, once a file has failed or the
// update is abandoned, the application at quit). Work may still be in flight then: a download,
// an inflation, a merge, a flush. From the end on, none of it is installed or reported: running
// downloads are cancelled, the inflation, the merge and the flush stop within a piece of their
// work, and each later step drops its result and removes the intermediate files it made. A step
// stopped so is no failure: it is neither reported nor logged as one.
//
// Intermediate files live in a staging folder of the session inside the data folder (so the
// final rename never crosses file systems; see StagingFolder), named from the file name and
// versions only. A file whose installation failed stays there while the session runs. The folder
// is removed once the session has ended and nothing of it runs any more (or when the session goes
// away without an end); a removal that failed is tried again when the session goes away. Folders
// that no running session holds (a crash, a kill, a removal that failed) are removed by each
// session's start and by the application's start (StagingFolder::removeLeftovers).
//
// The sweep and the making of the folder may wait a moment for another process (see
// StagingFolder), so `startUpdate` runs them off the state's queue before it posts the start: the
// state's queue, which subscribers wait for, never waits for another process, and neither does
// the end.

#include "Platform/Logging/Logging.h"
#include "TWProtocolLib/TWVersion.h"
#include "Tarnwick/Core/SubscribableState.h"
#include "Tarnwick/Updates/UpdateDownload.h"
#include "Tarnwick/Updates/UpdateFiles.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class NotificationCenter;
class StagingFolder;
class UserDefaults;

// Where an update reads and writes: the data folder holding "TW_Images.twdata" and
// "TW_Sounds.twdata", the settings store holding "SupportedProtocolVersion", and the
// centre its sidebar errors go to (both required).
struct UpdateEnvironment {
    std::filesystem::path dataFolder;
    UserDefaults* defaults = nullptr;
    std::shared_ptr<NotificationCenter> notificationCenter;
    // The slowest transfer a download keeps going with (tests shorten its window).
    UpdateDownload::SpeedFloor downloadFloor;

    // The application-support folder with the application's settings store and centre.
    static UpdateEnvironment standard(UserDefaults& defaults, std::shared_ptr<NotificationCenter> notificationCenter);
    std::filesystem::path installedFile(const std::string& fileName) const {
        return dataFolder / (fileName + ".twdata");
    }
};

// One file's progress as subscribers see it.
struct FileUpdateStatus {
    struct downloading {
        std::string url;
        std::int64_t bytesDownloaded = 0;
        std::int64_t bytesTotal = 0;
        bool operator==(const downloading&) const = default;
    };
    struct decompressing {
        std::int64_t bytesProcessed = 0;
        std::int64_t bytesTotal = 0;
        bool operator==(const decompressing&) const = default;
    };
    struct error {
        std::string message;
        bool operator==(const error&) const = default;
    };
    struct starting {
        bool operator==(const starting&) const = default;
    };
    struct installing {
        bool operator==(const installing&) const = default;
    };
    struct finished {
        bool operator==(const finished&) const = default;
    };
    std::variant<downloading, decompressing, error, starting, installing, finished> value = starting{};
    bool operator==(const FileUpdateStatus&) const = default;

    template <class Case> bool is() const { return std::holds_alternative<Case>(value); }
    template <class Case> const Case* as() const { return std::get_if<Case>(&value); }
};

// The published status of a session.
struct UpdateStatus {
    TWVersion protocolVersionFrom;
    TWVersion protocolVersionTo;
    TWVersion imageFrom;
    TWVersion imageTo;
    FileUpdateStatus imageStatus;
    TWVersion soundFrom;
    TWVersion soundTo;
    FileUpdateStatus soundStatus;
    bool operator==(const UpdateStatus&) const = default;
};

// "downloading(url: …, bytesDownloaded: 10, bytesTotal: 20)", "finished", …
std::string describe(const FileUpdateStatus& status);

class UpdateSession final : public UpdateDownloadDelegate, public std::enable_shared_from_this<UpdateSession> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    // One file's progress inside the session.
    struct FileUpdateState {
        struct downloading {
            std::string fileName;
            TWVersion from;
            TWVersion to;
            std::string source;                 // the address being downloaded
            std::filesystem::path destination;  // the installed file it will replace
            std::int64_t downloadedBytes = 0;
            std::int64_t expectedBytes = 0;
            std::shared_ptr<UpdateDownload> session;
            bool isDelta = false;
        };
        struct decompressing {
            std::string fileName;
            TWVersion from;
            TWVersion to;
            std::filesystem::path downloadedFile;
            bool isDelta = false;
        };
        struct applying {
            std::string fileName;
            TWVersion toVersion;
            std::filesystem::path decompressedFile;
            bool isDelta = false;
        };
        struct ready {
            std::string fileName;
            TWVersion version;
        };
        struct error {
            std::string fileName;
            std::string message;
        };
        struct starting {};
        std::variant<downloading, decompressing, applying, ready, error, starting> value = starting{};

        bool isFinal() const { return std::holds_alternative<ready>(value) || std::holds_alternative<error>(value); }
    };

    struct State {
        TWVersion protocolVersionFrom;
        TWVersion protocolVersionTo;
        TWVersion imageFrom;
        TWVersion imageTo;
        TWVersion soundFrom;
        TWVersion soundTo;
        std::string urlBase;
        FileUpdateState imageUpdate;
        FileUpdateState soundUpdate;
    };

    using StateHolder = SubscribableState<State, UpdateStatus>;

    static std::shared_ptr<UpdateSession> create(State initial, UpdateEnvironment environment);
    UpdateSession(Passkey, State initial, UpdateEnvironment environment);
    ~UpdateSession() override;

    StateHolder& state() { return state_; }
    const UpdateEnvironment& environment() const { return environment_; }

    // The transformation that starts the update: stores the new protocol version, then plans
    // and starts each file. Run it once, through `state().mutate`, as `startUpdate` does.
    State start(State state);
    // Removes the leftover staging folders and makes the session's own when it downloads anything,
    // on a global queue, then runs `start` through `state().mutate`.
    void startUpdate();

    // Ends the session: from now on nothing is downloaded, inflated, merged, installed or
    // reported, and the downloads still running are cancelled. A file already being renamed into
    // place is in place when this returns; no file is after it. Any thread, any number of times.
    void end();
    // After end(): waits until nothing of the session runs any more and the removal of its
    // staging folder has been tried, or until `deadline`; true when the folder is gone.
    bool waitUntilWoundUp(std::chrono::steady_clock::time_point deadline);

    // Decides and starts one file's update; returns its new state.
    FileUpdateState startFileUpdate(const std::string& fileName, const std::string& urlBase, const TWVersion& from,
                                    const TWVersion& to);

    // The address of an update file: `relativePath` resolved against `urlBase` as a relative
    // reference. Nothing when the base is no http or https address or nothing can be built.
    static std::optional<std::string> resolveUpdateUrl(const std::string& urlBase, const std::string& relativePath);
    // True when `urlBase` parses as an absolute http or https address.
    static bool isUsableBase(const std::string& urlBase);

    // ---- UpdateDownloadDelegate ----
    void downloadDidWriteData(UpdateDownload& download, std::int64_t totalBytesWritten,
                              std::int64_t totalBytesExpectedToWrite) override;
    void downloadFinished(UpdateDownload& download, const std::filesystem::path& location,
                          std::optional<long> httpStatus) override;
    void downloadCompleted(UpdateDownload& download, const std::optional<std::string>& error) override;

    // ---- the steps after a download, each on the global user-initiated queue ----
    void decompress(const std::string& fileName, const std::filesystem::path& downloadedData, const TWVersion& from,
                    const TWVersion& to, bool isDelta);
    void applyAndInstall(const std::string& fileName, const std::filesystem::path& decompressedFile, bool isDelta);
    // Writes the merge of the installed file and the inflated delta at `deltaFile` into the
    // staging folder and returns its path; throws UpdateFileError.
    std::filesystem::path mergeDelta(const std::string& fileName, const std::filesystem::path& deltaFile);
    void install(const std::string& fileName, const std::filesystem::path& source);

    static UpdateStatus status(const State& state);
    static bool isTerminal(const State& state) { return state.imageUpdate.isFinal() && state.soundUpdate.isFinal(); }

private:
    // Ends a piece of work counted in `workRunning_` as it goes.
    struct WorkEnds {
        UpdateSession& session;
        ~WorkEnds() { session.endWork(); }
    };
    // A change of one file's state, given the session (alive while the rule runs) and the
    // session's base address. A rule reaches the session only through its first argument.
    using FileRule = std::function<FileUpdateState(UpdateSession&, FileUpdateState, const std::string&)>;
    // Posts a transformation that applies `rule` to the image file's state, then the sound's;
    // dropped when the session has ended or gone by the time it runs, and then `ifDropped` runs
    // instead (to remove what the result would have handed on).
    void mutateFiles(FileRule rule, std::function<void()> ifDropped = {});
    // Starts downloading `source` into `location`, cancelled at once when the session has ended.
    std::shared_ptr<UpdateDownload> startDownload(const std::string& source, const std::filesystem::path& location);
    // The staging folder, made on first use; throws UpdateFileError when it cannot be made (and
    // the same error again on later calls), UpdateStopped after the end.
    std::filesystem::path stagingFolder();
    void scheduleOnWorkQueue(std::function<void(UpdateSession&)> work);
    // Counts what may still write to the staging folder (a download until its last report, a
    // scheduled step until it returns); the last to finish after the end removes the folder.
    void beginWork();
    void endWork();
    // Removes the staging folder; under stagingMutex_, with no work running. Tried again after a
    // failure (when the session goes away), never after a success.
    void removeStagingFolderLocked();
    // What the long steps ask between their pieces: whether the session has ended.
    StopRequested stopRequested() const;
    // Ends the update of the file that is `applying` under `fileName` in `error`.
    void failApplying(const std::string& fileName, const std::string& message);

    const Logger logger_{"update.session"};
    // Some file's version changes, so that the start downloads it into the staging folder.
    const bool downloadsAnything_;
    StateHolder state_;
    const UpdateEnvironment environment_;

    // Set once by end(), under endMutex_, which also covers the registration of downloads and the
    // rename of a file into place, so that neither can slip past the end.
    std::atomic<bool> ended_{false};
    std::mutex endMutex_;
    // The downloads started, to cancel at the end; at most one per file and a fallback each.
    std::vector<std::weak_ptr<UpdateDownload>> downloads_;

    // Held through the making of the staging folder, which end() never waits for.
    std::mutex stagingMakingMutex_;
    // Covers the staging folder and the work that may write to it, the making included. A folder
    // made after the end goes when its making ends, and none is removed while work still runs.
    std::mutex stagingMutex_;
    std::condition_variable woundUp_;
    std::unique_ptr<StagingFolder> staging_;            // from the folder's making until its removal was tried
    std::optional<std::filesystem::path> stagingPath_;  // the folder, once made
    std::optional<std::string> stagingFailure_;         // why the folder could not be made
    int workRunning_ = 0;
    bool removalTried_ = false;    // with nothing running after the end
    bool stagingRemoved_ = false;  // the folder is gone (or was never made)
};
