#pragma once
// One running client per user opens the files any start of the program is given: the first start
// takes the hand-over (a Unix-domain socket in the runtime folder, "<runtime folder>/<name>.socket",
// held with a lock beside it for the life of the client); a later start with files hands each
// file's path to it there and ends.
//
// Only processes of this user are heard (SO_PEERCRED, both ways). One message per connection: a
// 4-byte big-endian length, then that many bytes of an absolute path (at most kMaximumPathLength,
// no zero byte); the listener answers one byte, 1, once the path is taken. A connection that says
// anything else, or says it too slowly, is closed unanswered, and the path of a sender that has
// gone before its answer (it gave up, and opens the file itself) is not opened. Connections are
// served side by side: one that is slow or silent keeps no other waiting.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

class OpenFileHandOver {
public:
    static constexpr const char* kServiceName = "com.fennmark.tarnwick.client-open-file";
    // The longest path a start may hand over (Linux's PATH_MAX).
    static constexpr std::size_t kMaximumPathLength = 4096;
    // How long a connection may take to say its path, and a sender to hear the answer.
    static constexpr std::chrono::milliseconds kMessageTimeout{2000};
    // How many connections may wait to say their path at once: what this process's limit of
    // open files leaves beyond a reserve for the rest of the program. Connections beyond it wait in
    // the socket's backlog, or find it full, until one of those waiting is done or timed out.
    static std::size_t waitingConnectionsBound();

    // Runs on the hand-over's own thread, once per path handed over.
    using Open = std::function<void(const std::filesystem::path& file)>;

    // The user's hand-over socket ("$XDG_RUNTIME_DIR/Tarnwick/..."); its folder is made ready
    // (mode 0700, this user's). None when the folder is unsafe or cannot be made.
    static std::optional<std::filesystem::path> socketPath();

    // Takes the hand-over at `socket`: from now on paths handed over go to `open`. None when
    // another process holds it (or the socket cannot be made).
    static std::unique_ptr<OpenFileHandOver> listen(const std::filesystem::path& socket, Open open);
    // Hands `file` (absolute) to the process listening at `socket`; true once it has taken it. The
    // connection is waited for (room in a listener's full backlog) until `deadline` at most; once
    // connected, saying the path and the answer take at most kMessageTimeout: then the file counts
    // as not taken.
    static bool handOver(const std::filesystem::path& socket, const std::filesystem::path& file,
                         std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() +
                                                                          kMessageTimeout);

    // What a start does with the files it was given (absolute paths).
    struct Start {
        // Set when this process took the hand-over (it then opens later starts' files).
        std::unique_ptr<OpenFileHandOver> listener;
        // The files this process must open itself: all of them, unless another client took them.
        std::vector<std::filesystem::path> filesToOpen;
    };
    // Takes the hand-over, or hands every file to the client holding it. A client that is just
    // starting or just quitting holds the hand-over without answering for a moment: both are tried
    // again until `patience` has passed, and no try waits for a connection beyond it (not even
    // behind a flood of connections that fills the running client's backlog; a client that has
    // connected is given its answer's time); then this process opens the files not yet handed over
    // itself, without the hand-over. A start without files takes the hand-over when
    // it is free and otherwise runs on its own.
    static Start start(const std::filesystem::path& socket, std::vector<std::filesystem::path> files, Open open,
                       std::chrono::milliseconds patience = std::chrono::milliseconds(5000));

    ~OpenFileHandOver();
    OpenFileHandOver(const OpenFileHandOver&) = delete;
    OpenFileHandOver& operator=(const OpenFileHandOver&) = delete;

private:
    OpenFileHandOver(std::filesystem::path socket, int lockDescriptor, int listenDescriptor, int wakeDescriptor,
                     Open open);
    struct Connection;
    void run();
    // Reads what has arrived on a waiting connection and acts on a whole message; false once the
    // connection is done with (answered or refused).
    bool receive(Connection& connection);

    const std::filesystem::path socket_;
    const int lockDescriptor_;
    const int listenDescriptor_;
    const int wakeDescriptor_;
    const Open open_;
    std::thread thread_;
};
