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
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class UpdateDownload;

// When a download gives up on a server that stalls or drips (a byte a second would take days for
// one file and leave the pane at 0% for good). Either failure ends the download as a stalled one
// does, and the pane offers Retry.
struct DownloadSpeedFloor {
    // No data at all for this long fails the download, as a request that timed out.
    std::chrono::milliseconds silence{std::chrono::seconds(60)};
    // A stated guard against a server that sends just enough, now and then, never to be silent
    // for long (bursts, or a slow drip): once `averagedOver` has passed since the transfer began,
    // an average since then below `bytesPerSecond` fails the download. 1 KB/s (8 kbit/s) is below
    // any real link, so a slow one is never given up on; the average, not a recent window, is
    // what bursts cannot hide from.
    std::chrono::milliseconds averagedOver{std::chrono::seconds(120)};
    long bytesPerSecond = 1024;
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
    // Stops the transfer at once, even one waiting on a silent server; it then completes with a
    // cancellation error.
    void cancel() noexcept;

private:
    void run();

    const std::string url_;
    const std::filesystem::path location_;
    std::shared_ptr<UpdateDownloadDelegate> delegate_;
    const SpeedFloor floor_;
    std::atomic<bool> cancelled_{false};
    std::mutex wakeMutex_;             // guards `waitingTransfer_`
    void* waitingTransfer_ = nullptr;  // the running transfer's curl multi handle, woken by `cancel`
    std::thread thread_;
};
