#include "Tarnwick/Updates/UpdateDownload.h"

#include "Platform/Logging/Logging.h"
#include "TWCrypto/CrossPlatformMD5.h"
#include "Tarnwick/Updates/UpdateFiles.h"

#include <algorithm>
#include <curl/curl.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <unistd.h>

namespace {

void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        startOpenSSL();  // before libcurl starts OpenSSL in its own way
        curl_global_init(CURL_GLOBAL_DEFAULT);
    });
}

// What the transfer callbacks share with the download's thread.
struct Transfer {
    UpdateDownload* download = nullptr;
    UpdateDownloadDelegate* delegate = nullptr;
    const std::atomic<bool>* cancelled = nullptr;
    DownloadSpeedFloor floor;
    int fd = -1;
    std::uint64_t written = 0;
    std::int64_t lastReportedNow = -1;
    std::int64_t lastReportedTotal = -1;
    std::optional<std::string> writeError;
    // The speed guard's clock: when the transfer began and when data last arrived.
    std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastData = began;
    std::int64_t lastReceived = 0;
    std::optional<std::string> tooSlow;

    // Sets `tooSlow` when the transfer has been silent too long or is below the floor on average.
    void checkSpeed(std::int64_t received) {
        const auto now = std::chrono::steady_clock::now();
        if (received > lastReceived) lastData = now;
        lastReceived = received;  // a redirect's next request counts from 0 again
        const auto silent = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastData);
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - began);
        if (silent >= floor.silence) {
            tooSlow = "The request timed out.";
        } else if (elapsed >= floor.averagedOver &&
                   received * 1000 < static_cast<std::int64_t>(floor.bytesPerSecond) * elapsed.count()) {
            tooSlow = "The download is too slow: less than " + std::to_string(floor.bytesPerSecond) +
                      " bytes a second since it began.";
        }
    }
};

std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    const std::size_t length = size * count;
    if (transfer.written + length > maxDataFileSize) {
        transfer.writeError = "The update file is larger than a data file can be";
        return 0;  // makes curl stop with a write error
    }
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(transfer.fd, data + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            transfer.writeError =
                std::string("Couldn't save the downloaded data (") + std::strerror(n < 0 ? errno : EIO) + ")";
            return 0;
        }
        done += static_cast<std::size_t>(n);
    }
    transfer.written += length;
    return length;
}

int reportProgress(void* context, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(context);
    if (*transfer.cancelled) return 1;
    const std::int64_t total = downloadTotal > 0 ? static_cast<std::int64_t>(downloadTotal) : -1;
    const auto now = static_cast<std::int64_t>(downloadNow);
    // Called at least about once a second, data or not.
    transfer.checkSpeed(now);
    if (transfer.tooSlow) return 1;
    // curl calls this many times a second whether or not anything arrived.
    if (now != transfer.lastReportedNow || total != transfer.lastReportedTotal) {
        transfer.lastReportedNow = now;
        transfer.lastReportedTotal = total;
        transfer.delegate->downloadDidWriteData(*transfer.download, now, total);
    }
    return 0;
}

// The transfer run to its end as curl_easy_perform runs it, but woken the moment the download is
// cancelled (`waitingOn` is told the handle to wake, then nothing once it is gone): curl itself
// would look at the flag only at its next progress report, up to a second later while the server
// sends nothing.
CURLcode performUntilCancelled(CURL* curl, const std::atomic<bool>& cancelled,
                               const std::function<void(CURLM*)>& waitingOn) {
    CURLM* multi = curl_multi_init();
    if (!multi) return CURLE_OUT_OF_MEMORY;
    waitingOn(multi);
    CURLcode result = CURLE_FAILED_INIT;
    if (curl_multi_add_handle(multi, curl) == CURLM_OK) {
        for (int running = 1;;) {
            if (cancelled) {
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            if (curl_multi_perform(multi, &running) != CURLM_OK) break;
            if (running == 0) {
                int left = 0;
                while (const CURLMsg* message = curl_multi_info_read(multi, &left))
                    if (message->msg == CURLMSG_DONE) result = message->data.result;
                break;
            }
            if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) break;
        }
        curl_multi_remove_handle(multi, curl);
    }
    waitingOn(nullptr);
    curl_multi_cleanup(multi);
    return result;
}

}  // namespace

std::shared_ptr<UpdateDownload> UpdateDownload::start(std::string url, std::filesystem::path location,
                                                      std::shared_ptr<UpdateDownloadDelegate> delegate,
                                                      SpeedFloor floor) {
    initialiseCurlOnce();
    auto download = std::make_shared<UpdateDownload>(Passkey(), std::move(url), std::move(location),
                                                     std::move(delegate), floor);
    // The thread keeps its download alive, so the download's end never waits on itself.
    download->thread_ = std::thread([download] { download->run(); });
    return download;
}

UpdateDownload::UpdateDownload(Passkey, std::string url, std::filesystem::path location,
                               std::shared_ptr<UpdateDownloadDelegate> delegate, SpeedFloor floor)
    : url_(std::move(url)), location_(std::move(location)), delegate_(std::move(delegate)), floor_(floor) {}

UpdateDownload::~UpdateDownload() {
    cancel();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();  // the thread's last act is releasing this object
        } else {
            thread_.join();
        }
    }
}

void UpdateDownload::cancel() noexcept {
    cancelled_ = true;
    std::lock_guard lock(wakeMutex_);
    if (waitingTransfer_) curl_multi_wakeup(static_cast<CURLM*>(waitingTransfer_));
}

void UpdateDownload::run() {
    const Logger& logger = updateStepsLogger();
    Transfer transfer;
    transfer.download = this;
    transfer.delegate = delegate_.get();
    transfer.cancelled = &cancelled_;
    transfer.floor = floor_;

    std::optional<std::string> error;
    std::optional<long> status;
    transfer.fd = ::open(location_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    CURL* curl = transfer.fd >= 0 ? curl_easy_init() : nullptr;
    if (transfer.fd < 0) {
        error = std::string("Couldn't create a file for the download (") + std::strerror(errno) + ")";
    } else if (!curl) {
        error = "Couldn't start the download";
    } else {
        char errorBuffer[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
        // The address comes from the server: never let it reach a local file or another protocol.
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
        // A transfer that ends (cancelled, or out of time) while the server's name is still being
        // looked up lets go of the look-up's thread instead of waiting for it: a look-up cannot be
        // cut short, and one whose DNS server never answers would hold a cancelled download, and
        // the quit that waits for it, for as long as the resolver likes. The thread frees what it
        // holds once the look-up returns.
        curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxDataFileSize));
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, reportProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);

        const CURLcode result = performUntilCancelled(curl, cancelled_, [this](CURLM* multi) {
            std::lock_guard lock(wakeMutex_);
            waitingTransfer_ = multi;
        });
        if (result == CURLE_OK) {
            long code = 0;
            if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code > 0) status = code;
        } else if (transfer.writeError) {
            error = transfer.writeError;
        } else if (result == CURLE_ABORTED_BY_CALLBACK && cancelled_) {
            error = "The download was cancelled";
        } else if (result == CURLE_ABORTED_BY_CALLBACK && transfer.tooSlow) {
            error = std::string("The download of ") + url_ + " failed (" + *transfer.tooSlow + ")";
        } else {
            error = std::string("The download of ") + url_ + " failed (" +
                    (errorBuffer[0] ? errorBuffer : curl_easy_strerror(result)) + ")";
        }
        curl_easy_cleanup(curl);
    }
    if (transfer.fd >= 0 && ::close(transfer.fd) != 0 && !error)
        error = std::string("Couldn't save the downloaded data (") + std::strerror(errno) + ")";

    if (error) {
        ::unlink(location_.c_str());
        // A download cancelled because its update ended is no failure.
        if (cancelled_)
            logger.info("Download cancelled", {{"url", url_}});
        else
            logger.error("Download failed", {{"url", url_}, {"error", *error}});
    } else {
        delegate_->downloadFinished(*this, location_, status);
    }
    delegate_->downloadCompleted(*this, error);
    delegate_.reset();
}
