#pragma once
// Diagnostic logging: labelled loggers ("network.connection") hand records to the handler that
// the process installs once with LoggingSystem::bootstrap. Records below a handler's minimum
// level are dropped before any message text is built: pass a lambda for messages that cost
// something to make, e.g.
//
//     logger.debug([&] { return LogEntry{"Read reliable stream", {{"retained", std::to_string(n)}}}; });
//
// Until bootstrap, loggers write to standard error at info and above.
//
// A line that outside input can repeat at will (a game server's frames, datagrams and text
// lines, and the helpers' work those cause) is written with `throttled`, never plainly: the
// journal keeps what it is sent, so a server must not be able to fill it.

#include "Platform/Logging/DiagnosticRateLimiter.h"

#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

enum class LogLevel { trace, debug, info, notice, warning, error, critical };

const char* describe(LogLevel level);

using LogMetadata = std::map<std::string, std::string>;

// A message with its metadata, for lambdas that make both lazily.
struct LogEntry {
    std::string message;
    LogMetadata metadata;
};

struct LogRecord {
    std::string label;
    LogLevel level = LogLevel::info;
    std::string message;
    LogMetadata metadata;
    std::string file;
    std::string function;
    int line = 0;
};

// "message key=value key2=value2": the one text form of a record's message and metadata.
std::string formatMessageWithMetadata(const std::string& message, const LogMetadata& metadata);

class LogHandler {
public:
    explicit LogHandler(LogLevel minimumLevel) : minimumLevel_(minimumLevel) {}
    virtual ~LogHandler() = default;
    // Records below this level never reach `log`. Fixed for the handler's life.
    LogLevel minimumLevel() const { return minimumLevel_; }
    // Called from any thread, possibly concurrently.
    virtual void log(const LogRecord& record) = 0;

private:
    const LogLevel minimumLevel_;
};

// The systemd journal: MESSAGE, PRIORITY (syslog severity of the level), SYSLOG_IDENTIFIER (the
// label), CODE_FILE, CODE_LINE, CODE_FUNC.
class JournalLogHandler final : public LogHandler {
public:
    explicit JournalLogHandler(LogLevel minimumLevel = LogLevel::info) : LogHandler(minimumLevel) {}
    void log(const LogRecord& record) override;
    static int syslogPriority(LogLevel level);
};

// One line per record on standard error; control characters in the text are escaped so that a
// record is always exactly one line.
class StderrLogHandler final : public LogHandler {
public:
    explicit StderrLogHandler(LogLevel minimumLevel = LogLevel::info) : LogHandler(minimumLevel) {}
    void log(const LogRecord& record) override;
    static std::string formatLine(const LogRecord& record);
};

// Keeps every record, for tests.
class CapturingLogHandler final : public LogHandler {
public:
    explicit CapturingLogHandler(LogLevel minimumLevel = LogLevel::trace) : LogHandler(minimumLevel) {}
    void log(const LogRecord& record) override;
    std::vector<LogRecord> records() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<LogRecord> records_;
};

// Hands each record to several handlers (each still applies its own minimum level).
class MultiplexLogHandler final : public LogHandler {
public:
    explicit MultiplexLogHandler(std::vector<std::shared_ptr<LogHandler>> handlers);
    void log(const LogRecord& record) override;

private:
    static LogLevel lowestLevel(const std::vector<std::shared_ptr<LogHandler>>& handlers);
    std::vector<std::shared_ptr<LogHandler>> handlers_;
};

// Makes the handler for a logger label.
using LogHandlerFactory = std::function<std::shared_ptr<LogHandler>(const std::string& label)>;

class LoggingSystem {
public:
    // Installs the process's handler factory. Only the first call counts: later calls are
    // ignored and return false (a library must not take logging over from the program).
    static bool bootstrap(LogHandlerFactory factory);

    // For tests: replaces the factory whatever bootstrap did; returns the previous one (empty
    // for "not bootstrapped"). Prefer ScopedLogCapture.
    static LogHandlerFactory replaceFactoryForTesting(LogHandlerFactory factory);

    // The program's throttle (see Logger::throttled) for a line written elsewhere than through a
    // logger (standard output), or for lines that stand or fall together: whether one of kind
    // `kind` (a string literal) may be written now, and if so how many were held back before it.
    // Those held back are told by the next one written.
    static std::optional<std::uint64_t> admitThrottled(const char* kind);

    // Writes the count of every kind of logged line the throttle holds back, whether or not the
    // kind may write yet: at a helper's exit, so that no count is lost.
    static void writeHeldBackLines();

    // For tests: the throttle starts afresh, on `clock` (ScopedLogCapture does this, so that what
    // one test wrote does not hold back the next one's lines).
    static void restartThrottleForTesting(DiagnosticRateLimiter::Clock clock);
};

// Captures every logger's records while it lives (tests), then restores the previous handler.
// The program's throttle starts afresh with it, on `throttleClock`.
class ScopedLogCapture {
public:
    explicit ScopedLogCapture(LogLevel minimumLevel = LogLevel::trace,
                              DiagnosticRateLimiter::Clock throttleClock = &std::chrono::steady_clock::now);
    ~ScopedLogCapture();
    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;
    CapturingLogHandler& handler() { return *handler_; }
    std::vector<LogRecord> records() const { return handler_->records(); }

private:
    std::shared_ptr<CapturingLogHandler> handler_;
    LogHandlerFactory previous_;
};

template <class F>
concept LogMetadataMaker = std::invocable<F&> && std::convertible_to<std::invoke_result_t<F&>, LogMetadata>;

template <class F>
concept LogMessageMaker = std::invocable<F&> &&
    (std::convertible_to<std::invoke_result_t<F&>, std::string> || std::same_as<std::invoke_result_t<F&>, LogEntry>);

class Logger {
public:
    explicit Logger(std::string label);
    Logger(const Logger& other) : Logger(other.label_) {}
    Logger& operator=(const Logger& other);

    const std::string& label() const { return label_; }
    bool isEnabled(LogLevel level) const;

    void log(LogLevel level, std::string_view message, const LogMetadata& metadata = {},
             const char* file = __builtin_FILE(), const char* function = __builtin_FUNCTION(),
             int line = __builtin_LINE()) const {
        if (isEnabled(level)) write(level, std::string(message), metadata, file, function, line);
    }
    template <LogMessageMaker F>
    void log(LogLevel level, F&& make, const char* file = __builtin_FILE(), const char* function = __builtin_FUNCTION(),
             int line = __builtin_LINE()) const {
        if (!isEnabled(level)) return;
        if constexpr (std::same_as<std::invoke_result_t<F&>, LogEntry>) {
            LogEntry entry = make();
            write(level, std::move(entry.message), entry.metadata, file, function, line);
        } else {
            write(level, std::string(make()), {}, file, function, line);
        }
    }

#define TW_LOGGER_LEVEL(name)                                                                                  \
    void name(std::string_view message, const LogMetadata& metadata = {}, const char* file = __builtin_FILE(), \
              const char* function = __builtin_FUNCTION(), int line = __builtin_LINE()) const {                \
        log(LogLevel::name, message, metadata, file, function, line);                                          \
    }                                                                                                          \
    template <LogMessageMaker F>                                                                               \
    void name(F&& make, const char* file = __builtin_FILE(), const char* function = __builtin_FUNCTION(),      \
              int line = __builtin_LINE()) const {                                                             \
        log(LogLevel::name, std::forward<F>(make), file, function, line);                                      \
    }
    TW_LOGGER_LEVEL(trace)
    TW_LOGGER_LEVEL(debug)
    TW_LOGGER_LEVEL(info)
    TW_LOGGER_LEVEL(notice)
    TW_LOGGER_LEVEL(warning)
    TW_LOGGER_LEVEL(error)
    TW_LOGGER_LEVEL(critical)
#undef TW_LOGGER_LEVEL

    // A line that outside input can repeat at will. Every such line goes through the program's
    // one throttle, a DiagnosticRateLimiter for the whole process, so that neither a flood nor
    // new objects made for each frame (a new client, a new session) get past it: each kind, named
    // by `message` (a string literal), writes a burst of DiagnosticRateLimiter::kBurst lines, then
    // one a second. The next line written after some were held back says how many in
    // "suppressed"; a count still held back when the input stops is written on its own (the
    // message with "suppressed" alone) once the kind may write again. A maker of the metadata is
    // called only for a line that is written.
    void throttled(LogLevel level, const char* message, const LogMetadata& metadata = {},
                   const char* file = __builtin_FILE(), const char* function = __builtin_FUNCTION(),
                   int line = __builtin_LINE()) const {
        if (const auto suppressed = admitThrottled(level, message, file, function, line))
            writeThrottled(level, message, LogMetadata(metadata), *suppressed, file, function, line);
    }
    template <LogMetadataMaker F>
    void throttled(LogLevel level, const char* message, F&& makeMetadata, const char* file = __builtin_FILE(),
                   const char* function = __builtin_FUNCTION(), int line = __builtin_LINE()) const {
        if (const auto suppressed = admitThrottled(level, message, file, function, line))
            writeThrottled(level, message, makeMetadata(), *suppressed, file, function, line);
    }

    // The throttle's answer alone, for a caller that writes the line itself, with others that
    // stand or fall with it: the count held back before a line of kind `message` that may be
    // written now; nothing when it is held back (and counted) or below the handler's level.
    std::optional<std::uint64_t> admitThrottled(LogLevel level, const char* message,
                                                const char* file = __builtin_FILE(),
                                                const char* function = __builtin_FUNCTION(),
                                                int line = __builtin_LINE()) const;

private:
    void writeThrottled(LogLevel level, const char* message, LogMetadata metadata, std::uint64_t suppressed,
                        const char* file, const char* function, int line) const;

    std::shared_ptr<LogHandler> handler() const;
    void write(LogLevel level, std::string message, const LogMetadata& metadata, const char* file, const char* function,
               int line) const;

    std::string label_;
    // The handler is made on first use, and again when the process's factory changes (loggers
    // are often made before bootstrap). `generation_` names the factory the cache belongs to.
    mutable std::mutex mutex_;
    mutable std::shared_ptr<LogHandler> handler_;
    mutable std::atomic<std::uint64_t> generation_{0};
    mutable std::atomic<int> minimumLevel_{0};
};
