#include "Tarnwick/Updates/UpdateSession.h"

#include "Platform/Core/Overloaded.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/NotificationCenter/NotificationCenter.h"
#include "Platform/Unicode/UnicodeText.h"
#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/Accounts/ApplicationSupportFolder.h"
#include "Tarnwick/Core/GlobalSidebarError.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/DataFiles/TWFileCore.h"
#include "Tarnwick/Updates/StagingFolder.h"
#include "Tarnwick/Updates/UpdateFiles.h"

#include <curl/curl.h>

namespace {

void removeQuietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// A parsed absolute http or https address, or nothing.
struct CurlUrl {
    CURLU* handle = curl_url();
    ~CurlUrl() { curl_url_cleanup(handle); }
    CurlUrl() = default;
    CurlUrl(const CurlUrl&) = delete;
    CurlUrl& operator=(const CurlUrl&) = delete;

    bool set(const std::string& text) {
        return handle && curl_url_set(handle, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
    }
    std::optional<std::string> get(CURLUPart part) const {
        char* value = nullptr;
        if (curl_url_get(handle, part, &value, 0) != CURLUE_OK || !value) return std::nullopt;
        std::string text(value);
        curl_free(value);
        return text;
    }
    bool isWebAddress() const {
        const auto scheme = get(CURLUPART_SCHEME);
        const auto host = get(CURLUPART_HOST);
        if (!scheme || !host || host->empty()) return false;
        const std::string lowered = unicodetext::asciiLowercased(*scheme);
        return lowered == "http" || lowered == "https";
    }
};

}  // namespace

UpdateEnvironment UpdateEnvironment::standard(UserDefaults& defaults,
                                              std::shared_ptr<NotificationCenter> notificationCenter) {
    return UpdateEnvironment{applicationSupportFolder(), &defaults, std::move(notificationCenter)};
}

std::string describe(const FileUpdateStatus& status) {
    return std::visit(Overloaded{
                          [](const FileUpdateStatus::downloading& s) {
                              return "downloading(url: " + s.url +
                                     ", bytesDownloaded: " + std::to_string(s.bytesDownloaded) +
                                     ", bytesTotal: " + std::to_string(s.bytesTotal) + ")";
                          },
                          [](const FileUpdateStatus::decompressing& s) {
                              return "decompressing(bytesProcessed: " + std::to_string(s.bytesProcessed) +
                                     ", bytesTotal: " + std::to_string(s.bytesTotal) + ")";
                          },
                          [](const FileUpdateStatus::error& s) { return "error(message: " + s.message + ")"; },
                          [](const FileUpdateStatus::starting&) { return std::string("starting"); },
                          [](const FileUpdateStatus::installing&) { return std::string("installing"); },
                          [](const FileUpdateStatus::finished&) { return std::string("finished"); },
                      },
                      status.value);
}

// ---- construction ------------------------------------------------------------------------------

std::shared_ptr<UpdateSession> UpdateSession::create(State initial, UpdateEnvironment environment) {
    return std::make_shared<UpdateSession>(Passkey(), std::move(initial), std::move(environment));
}

UpdateSession::UpdateSession(Passkey, State initial, UpdateEnvironment environment)
    : downloadsAnything_(initial.imageFrom != initial.imageTo || initial.soundFrom != initial.soundTo),
      state_(std::move(initial), &UpdateSession::isTerminal,
             [](const State& state) -> std::optional<UpdateStatus> { return status(state); }),
      environment_(std::move(environment)) {
    if (!environment_.defaults) fatalError("UpdateSession needs a settings store");
    if (!environment_.notificationCenter) fatalError("UpdateSession needs a notification centre");
}

UpdateSession::~UpdateSession() {
    // Nothing of the session runs any more: its work and its downloads hold it.
    std::lock_guard lock(stagingMutex_);
    removeStagingFolderLocked();
}

UpdateStatus UpdateSession::status(const State& state) {
    auto fileStatus = [](const FileUpdateState& file) -> FileUpdateStatus {
        return std::visit(
            Overloaded{
                [](const FileUpdateState::starting&) { return FileUpdateStatus{FileUpdateStatus::starting{}}; },
                [](const FileUpdateState::downloading& s) {
                    return FileUpdateStatus{
                        FileUpdateStatus::downloading{s.source, s.downloadedBytes, s.expectedBytes}};
                },
                // Inflation reports no progress.
                [](const FileUpdateState::decompressing&) {
                    return FileUpdateStatus{FileUpdateStatus::decompressing{0, 0}};
                },
                [](const FileUpdateState::applying&) { return FileUpdateStatus{FileUpdateStatus::installing{}}; },
                [](const FileUpdateState::ready&) { return FileUpdateStatus{FileUpdateStatus::finished{}}; },
                [](const FileUpdateState::error& s) { return FileUpdateStatus{FileUpdateStatus::error{s.message}}; },
            },
            file.value);
    };
    return UpdateStatus{
        state.protocolVersionFrom,     state.protocolVersionTo, state.imageFrom, state.imageTo,
        fileStatus(state.imageUpdate), state.soundFrom,         state.soundTo,   fileStatus(state.soundUpdate)};
}

// ---- the plan ----------------------------------------------------------------------------------

UpdateSession::State UpdateSession::start(State state) {
    if (ended_) return state;  // given up on before it began
    // Stored before anything is downloaded, whatever becomes of the files.
    environment_.defaults->set(DefaultsKey::supportedProtocolVersion, state.protocolVersionTo.serialized());
    state.imageUpdate = startFileUpdate("TW_Images", state.urlBase, state.imageFrom, state.imageTo);
    state.soundUpdate = startFileUpdate("TW_Sounds", state.urlBase, state.soundFrom, state.soundTo);
    return state;
}

void UpdateSession::startUpdate() {
    // The sweep and the making of the staging folder may wait a moment for another process's lock
    // on the data folder, and the sweep may remove gigabytes: they run first, on a queue nobody
    // waits for, and only then is the start posted to the state's queue. Meanwhile a subscriber
    // hears at once that both files are starting.
    DispatchQueue::global(QualityOfService::userInitiated)->async([self = shared_from_this()] {
        StagingFolder::removeLeftovers(self->environment_.dataFolder);
        if (self->downloadsAnything_) {
            try {
                self->stagingFolder();
            } catch (const UpdateFileError&) {
                // Kept for the start, which reports it for each file to download.
            }
        }
        self->state_.mutate([self](State state) { return self->start(std::move(state)); });
    });
}

void UpdateSession::end() {
    std::vector<std::weak_ptr<UpdateDownload>> running;
    {
        // Waits for a rename into place that has begun, so that none comes after the end.
        std::lock_guard lock(endMutex_);
        if (ended_) return;
        ended_ = true;
        running.swap(downloads_);
    }
    // A download holds its session until its thread ends: cancelled, it lets go soon.
    for (const auto& weak : running)
        if (const auto download = weak.lock()) download->cancel();
    // Whoever ends a session may still hold it (the update pane shows it; a quit never lets go of
    // it before the process exits), so what it downloaded goes now, or when its last work stops.
    std::lock_guard lock(stagingMutex_);
    if (workRunning_ == 0) removeStagingFolderLocked();
}

bool UpdateSession::waitUntilWoundUp(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(stagingMutex_);
    return woundUp_.wait_until(lock, deadline, [this] { return removalTried_; }) && stagingRemoved_;
}

StopRequested UpdateSession::stopRequested() const {
    // Asked by a step, which holds the session while it runs.
    return [this] { return ended_.load(); };
}

void UpdateSession::beginWork() {
    std::lock_guard lock(stagingMutex_);
    ++workRunning_;
}

void UpdateSession::endWork() {
    std::lock_guard lock(stagingMutex_);
    // end() sets `ended_` before it looks at the count: one of the two sees the other.
    if (--workRunning_ == 0 && ended_) removeStagingFolderLocked();
}

std::shared_ptr<UpdateDownload> UpdateSession::startDownload(const std::string& source,
                                                             const std::filesystem::path& location) {
    beginWork();  // until the download's last report
    std::shared_ptr<UpdateDownload> download;
    try {
        download = UpdateDownload::start(source, location, shared_from_this(), environment_.downloadFloor);
    } catch (...) {
        endWork();  // no download, so no last report either
        throw;
    }
    std::lock_guard lock(endMutex_);
    if (ended_) {
        download->cancel();
    } else {
        std::erase_if(downloads_, [](const std::weak_ptr<UpdateDownload>& known) { return known.expired(); });
        downloads_.push_back(download);
    }
    return download;
}

bool UpdateSession::isUsableBase(const std::string& urlBase) {
    CurlUrl url;
    return url.set(urlBase) && url.isWebAddress();
}

std::optional<std::string> UpdateSession::resolveUpdateUrl(const std::string& urlBase,
                                                           const std::string& relativePath) {
    CurlUrl url;
    if (!url.set(urlBase) || !url.isWebAddress()) return std::nullopt;
    // With an address in the handle, a relative reference is resolved against it (RFC 3986: a
    // base that does not end in "/" loses its last segment).
    if (!url.set(relativePath) || !url.isWebAddress()) return std::nullopt;
    return url.get(CURLUPART_URL);
}

UpdateSession::FileUpdateState UpdateSession::startFileUpdate(const std::string& fileName, const std::string& urlBase,
                                                              const TWVersion& from, const TWVersion& to) {
    if (from == to) return {FileUpdateState::ready{fileName, to}};
    if (!isUsableBase(urlBase))
        return {FileUpdateState::error{fileName,
                                       "The Tarnwick server gave us an update URL we can't parse ('" + urlBase + "')"}};
    const bool isDelta = !from.isUnknown();
    const std::string path = isDelta ? deltaUpdatePath(fileName, from, to) : wholeFileUpdatePath(fileName, to);
    const auto source = resolveUpdateUrl(urlBase, path);
    if (!source) return {FileUpdateState::error{fileName, "Could not build URL for downloading update file"}};

    std::filesystem::path location;
    try {
        location = stagingFolder() / std::filesystem::path(path).filename();
    } catch (const UpdateFileError& error) {
        return {FileUpdateState::error{fileName, error.what()}};
    }
    logger_.info("Downloading", {{"file", fileName}, {"url", *source}});
    auto download = startDownload(*source, location);
    return {FileUpdateState::downloading{fileName, from, to, *source, environment_.installedFile(fileName), 0, 0,
                                         std::move(download), isDelta}};
}

// ---- downloads ---------------------------------------------------------------------------------

void UpdateSession::mutateFiles(FileRule rule, std::function<void()> ifDropped) {
    // The change runs later, on the state's queue, and may come after the session has ended: its
    // owner ends it and lets it go as soon as one file fails, while the other may still be
    // inflating. So the change holds the session weakly, and a result that arrives after the end
    // is dropped, together with any file it would have handed on.
    state_.mutate([weakSelf = weak_from_this(), rule = std::move(rule), ifDropped = std::move(ifDropped)](State state) {
        const auto self = weakSelf.lock();
        if (!self || self->ended_) {
            if (ifDropped) ifDropped();
            return state;
        }
        state.imageUpdate = rule(*self, std::move(state.imageUpdate), state.urlBase);
        state.soundUpdate = rule(*self, std::move(state.soundUpdate), state.urlBase);
        return state;
    });
}

void UpdateSession::downloadDidWriteData(UpdateDownload& download, std::int64_t totalBytesWritten,
                                         std::int64_t totalBytesExpectedToWrite) {
    const UpdateDownload* reporting = &download;
    mutateFiles([reporting, totalBytesWritten, totalBytesExpectedToWrite](UpdateSession&, FileUpdateState file,
                                                                          const std::string&) {
        if (auto* d = std::get_if<FileUpdateState::downloading>(&file.value); d && d->session.get() == reporting) {
            d->downloadedBytes = totalBytesWritten;
            d->expectedBytes = totalBytesExpectedToWrite;
        }
        return file;
    });
}

void UpdateSession::downloadFinished(UpdateDownload& download, const std::filesystem::path& location,
                                     std::optional<long> httpStatus) {
    const UpdateDownload* reporting = &download;
    if (httpStatus == 200) {
        mutateFiles(
            [reporting, location](UpdateSession& self, FileUpdateState file, const std::string&) {
                auto* d = std::get_if<FileUpdateState::downloading>(&file.value);
                if (!d || d->session.get() != reporting) return file;
                self.scheduleOnWorkQueue([fileName = d->fileName, location, from = d->from, to = d->to,
                                          isDelta = d->isDelta](UpdateSession& session) {
                    session.decompress(fileName, location, from, to, isDelta);
                });
                return FileUpdateState{
                    FileUpdateState::decompressing{d->fileName, d->from, d->to, location, d->isDelta}};
            },
            [location] { removeQuietly(location); });
        return;
    }

    removeQuietly(location);  // an error page, not an update
    const std::string statusText = httpStatus ? std::to_string(*httpStatus) : "unknown";
    mutateFiles([reporting, statusText](UpdateSession& self, FileUpdateState file, const std::string& urlBase) {
        auto* d = std::get_if<FileUpdateState::downloading>(&file.value);
        if (!d || d->session.get() != reporting) return file;
        if (statusText == "404" && d->isDelta) {
            // No delta for this pair of versions: fetch the whole file instead.
            const std::string path = wholeFileUpdatePath(d->fileName, d->to);
            if (const auto source = resolveUpdateUrl(urlBase, path)) {
                try {
                    const auto location = self.stagingFolder() / std::filesystem::path(path).filename();
                    self.logger_.info("No delta on the server; downloading the whole file",
                                      {{"file", d->fileName}, {"url", *source}});
                    auto next = self.startDownload(*source, location);
                    return FileUpdateState{FileUpdateState::downloading{d->fileName, d->from, d->to, *source,
                                                                        d->destination, 0, 0, std::move(next), false}};
                } catch (const UpdateFileError& error) {
                    return FileUpdateState{FileUpdateState::error{d->fileName, error.what()}};
                }
            }
        }
        return FileUpdateState{
            FileUpdateState::error{d->fileName, "Error " + statusText + " while downloading " + d->source + "."}};
    });
}

void UpdateSession::downloadCompleted(UpdateDownload& download, const std::optional<std::string>& error) {
    // Without an error the result arrived through downloadFinished.
    if (error) {
        const UpdateDownload* reporting = &download;
        mutateFiles([reporting, message = *error](UpdateSession&, FileUpdateState file, const std::string&) {
            auto* d = std::get_if<FileUpdateState::downloading>(&file.value);
            if (!d || d->session.get() != reporting) return file;
            return FileUpdateState{FileUpdateState::error{d->fileName, message}};
        });
    }
    endWork();  // the download has closed or removed what it wrote
}

// ---- inflation, merge and installation ---------------------------------------------------------

void UpdateSession::scheduleOnWorkQueue(std::function<void(UpdateSession&)> work) {
    beginWork();
    DispatchQueue::global(QualityOfService::userInitiated)->async([self = shared_from_this(), work = std::move(work)] {
        // The step counts as ended however it ends.
        const WorkEnds ended{*self};
        work(*self);
    });
}

void UpdateSession::decompress(const std::string& fileName, const std::filesystem::path& downloadedData,
                               const TWVersion& from, const TWVersion& to, bool isDelta) {
    if (ended_) {
        removeQuietly(downloadedData);
        return;
    }
    std::filesystem::path inflated;
    std::optional<std::string> failure;
    try {
        inflated = stagingFolder() / decompressedFileName(fileName, from, to, isDelta);
        const LogMetadata where{{"from", downloadedData.string()}, {"to", inflated.string()}};
        logger_.info("Decompressing", where);
        // Streamed to the staging folder, a delta as well as a whole file: what the download
        // inflates to never has to fit in memory.
        decompressGZip(downloadedData, inflated, stopRequested());
        logger_.info("Finished decompressing", where);
    } catch (const UpdateStopped&) {
        // The session has ended: the partial file is gone, and nobody hears of this step.
        logger_.info("Stopped decompressing: the update has ended", {{"file", fileName}});
        removeQuietly(downloadedData);
        return;
    } catch (const UpdateFileError& error) {
        failure = "Couldn't decompress the update of " + fileName + ": " + error.what();
    }

    mutateFiles(
        [downloadedData, inflated, failure, to, isDelta](UpdateSession& self, FileUpdateState file,
                                                         const std::string&) {
            auto* d = std::get_if<FileUpdateState::decompressing>(&file.value);
            if (!d || d->downloadedFile != downloadedData) return file;
            removeQuietly(downloadedData);
            if (failure) {
                self.logger_.error(*failure);
                return FileUpdateState{FileUpdateState::error{d->fileName, *failure}};
            }
            self.scheduleOnWorkQueue([fileName = d->fileName, inflated, isDelta](UpdateSession& session) {
                session.applyAndInstall(fileName, inflated, isDelta);
            });
            return FileUpdateState{FileUpdateState::applying{d->fileName, to, inflated, isDelta}};
        },
        [downloadedData, inflated] {
            removeQuietly(downloadedData);
            removeQuietly(inflated);
        });
}

void UpdateSession::applyAndInstall(const std::string& fileName, const std::filesystem::path& decompressedFile,
                                    bool isDelta) {
    if (ended_) {
        removeQuietly(decompressedFile);
        return;
    }
    std::filesystem::path source = decompressedFile;
    if (isDelta) {
        try {
            source = mergeDelta(fileName, decompressedFile);
        } catch (const std::exception& error) {
            removeQuietly(decompressedFile);
            if (ended_) return;  // nobody is told about an update that has been given up
            static const std::string text = "Something went wrong while applying a delta update.";
            logger_.error(text, {{"file", fileName}, {"error", error.what()}});
            // Every main window shows this text in its sidebar.
            environment_.notificationCenter->postEvent(GlobalSidebarError{text, error.what()});
            failApplying(fileName, text + " (" + error.what() + ")");
            return;
        }
        removeQuietly(decompressedFile);
    }
    install(fileName, source);
}

std::filesystem::path UpdateSession::mergeDelta(const std::string& fileName, const std::filesystem::path& deltaFile) {
    // Both inputs are read mapped from their files.
    const TWFileCore delta(deltaFile);
    const TWFileCore installed(environment_.installedFile(fileName));
    const auto merged = stagingFolder() / (fileName + ".merged.twdata");
    mergeDeltaFiles(installed, delta, merged, stopRequested());
    return merged;
}

void UpdateSession::install(const std::string& fileName, const std::filesystem::path& source) {
    try {
        prepareDataFileForInstall(source, stopRequested());
        // Decided at the last moment, and held against end() through the rename: a file of an
        // update that has been given up never replaces the installed one.
        std::lock_guard lock(endMutex_);
        if (ended_) {
            removeQuietly(source);
            return;
        }
        putDataFileInPlace(source, environment_.installedFile(fileName));
    } catch (const UpdateFileError& error) {
        if (ended_) {  // stopped, or failed after the end: nobody is told
            removeQuietly(source);
            return;
        }
        // The installed file is as it was, and the file that was to replace it stays in the
        // staging folder, where it can be looked at until the session ends.
        const std::string message = "Couldn't install the update of " + fileName + ": " + error.what();
        logger_.error(message);
        failApplying(fileName, message);
        return;
    }
    logger_.info("Installed", {{"file", environment_.installedFile(fileName).string()}});
    mutateFiles([fileName](UpdateSession&, FileUpdateState file, const std::string&) {
        auto* a = std::get_if<FileUpdateState::applying>(&file.value);
        if (!a || a->fileName != fileName) return file;
        return FileUpdateState{FileUpdateState::ready{a->fileName, a->toVersion}};
    });
}

void UpdateSession::failApplying(const std::string& fileName, const std::string& message) {
    mutateFiles([fileName, message](UpdateSession&, FileUpdateState file, const std::string&) {
        auto* a = std::get_if<FileUpdateState::applying>(&file.value);
        if (!a || a->fileName != fileName) return file;
        return FileUpdateState{FileUpdateState::error{a->fileName, message}};
    });
}

// ---- staging -----------------------------------------------------------------------------------

std::filesystem::path UpdateSession::stagingFolder() {
    // What is known already, under stagingMutex_: the folder, or why there is none.
    const auto known = [this]() -> std::optional<std::filesystem::path> {
        // A step that began before the end writes nothing more: its folder is removed, or about to be.
        if (ended_) throw UpdateStopped();
        if (staging_) return staging_->path();
        if (stagingFailure_) throw UpdateFileError(*stagingFailure_);
        return std::nullopt;
    };
    {
        std::lock_guard lock(stagingMutex_);
        if (auto folder = known()) return *folder;
    }
    // One making at a time. Neither the end nor a caller that finds the folder made waits for it,
    // as it may wait a moment for another process's lock on the data folder.
    std::lock_guard making(stagingMakingMutex_);
    {
        std::lock_guard lock(stagingMutex_);
        if (auto folder = known()) return *folder;
        // The making counts as work, so that a folder made after the end goes when the making ends.
        ++workRunning_;
    }
    const WorkEnds made{*this};
    std::unique_ptr<StagingFolder> folder;
    try {
        std::error_code error;
        std::filesystem::create_directories(environment_.dataFolder, error);
        if (error)
            throw UpdateFileError("Couldn't create the data folder " + environment_.dataFolder.string() + " (" +
                                  error.message() + ")");
        folder = StagingFolder::make(environment_.dataFolder);
    } catch (const UpdateFileError& error) {
        std::lock_guard lock(stagingMutex_);
        stagingFailure_ = error.what();
        throw;
    }
    std::lock_guard lock(stagingMutex_);
    // Held until its removal has been tried, so that sweeps know it is in use.
    staging_ = std::move(folder);
    stagingPath_ = staging_->path();
    if (ended_) throw UpdateStopped();
    return staging_->path();
}

void UpdateSession::removeStagingFolderLocked() {
    if (stagingRemoved_) return;
    std::string why;
    if (staging_)
        stagingRemoved_ = staging_->remove(why);
    else
        stagingRemoved_ = !stagingPath_ || StagingFolder::removeLetGo(*stagingPath_, why);
    if (!stagingRemoved_)
        logger_.warning("Couldn't remove the update's files; trying again later",
                        {{"folder", stagingPath_->string()}, {"error", why}});
    // Let go of either way: a folder left behind is then a leftover that any sweep takes.
    staging_.reset();
    removalTried_ = true;
    woundUp_.notify_all();
}
