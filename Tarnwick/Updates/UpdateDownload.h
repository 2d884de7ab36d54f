#pragma once
// One HTTP(S) download of an update file into a local file, on a worker thread of its own, with
// progress reports to the update session that started it.
//
// Only http and https are followed, redirects included, so an address from the server can never
// make the client read a local file or talk another protocol. The body goes straight to disk.
//
// Reports reach the delegate on the download's thread, in this order: any number of progress
// reports; then either `downloadFinished` (the transfer completed; the HTTP status may be any)
// followed by `downloadCompleted` without an error, or `downloadCompleted` with the transport
// error alone. After `downloadFinished` the file at `location` belongs to the delegate; after a
// transport error the download has removed what it wrote.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

class UpdateDownload;

// A stated guard against a server that drips (a byte a second would take days for one file and
// leave the pane at 0% for good): a transfer that moves fewer than `bytesPerSecond` on average
// over `seconds` fails, as a stalled one does, and the pane offers Retry.
struct DownloadSpeedFloor {
    long bytesPerSecond = 4096;
    long seconds = 60;
};

class UpdateDownloadDelegate {
public:
    virtual ~UpdateDownloadDelegate() = default;
    // Bytes written so far and the size the server announced (-1 when it announced none).
    virtual void downloadDidWriteData(UpdateDownload& download, std::int64_t totalBytesWritten,
                                      std::int64_t totalBytesExpectedToWrite) = 0;
    // The body is complete at `location`; `httpStatus` is the final response's status code
    // (nothing when the answer was no HTTP response).
    virtual void downloadFinished(UpdateDownload& download, const std::filesystem::path& location,
                                  std::optional<long> httpStatus) = 0;
    // The end of the download; `error` is a text for the user when the transfer failed.
    virtual void downloadCompleted(UpdateDownload& download, const std::optional<std::string>& error) = 0;
};

class UpdateDownload {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    using SpeedFloor = DownloadSpeedFloor;

    // Starts downloading `url` into `location` (created or replaced). The delegate is kept
    // strongly until the download ends, as a URL session keeps its delegate.
    static std::shared_ptr<UpdateDownload> start(std::string url, std::filesystem::path location,
                                                 std::shared_ptr<UpdateDownloadDelegate> delegate,
                                                 SpeedFloor floor = {});

    UpdateDownload(Passkey, std::string url, std::filesystem::path location,
                   std::shared_ptr<UpdateDownloadDelegate> delegate, SpeedFloor floor);
    // Cancels a running transfer and waits for its thread (unless called on that thread).
    ~UpdateDownload();
    UpdateDownload(const UpdateDownload&) = delete;
    UpdateDownload& operator=(const UpdateDownload&) = delete;

    const std::string& url() const noexcept { return url_; }
    const std::filesystem::path& location() const noexcept { return location_; }
    // Stops the transfer soon; it then completes with a cancellation error.
    void cancel() noexcept { cancelled_ = true; }

private:
    void run();

    const std::string url_;
    const std::filesystem::path location_;
    std::shared_ptr<UpdateDownloadDelegate> delegate_;
    const SpeedFloor floor_;
    std::atomic<bool> cancelled_{false};
    std::thread thread_;
};
