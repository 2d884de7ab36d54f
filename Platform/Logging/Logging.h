#pragma once
// Diagnostic logging: labelled loggers ("network.connection") hand records to the handler that
// the process installs once with LoggingSystem::bootstrap. Records below a handler's minimum
// level are dropped before any message text is built: pass a lambda for messages that cost
// something to make, e.g.
//
//     logger.debug([&] { return LogEntry{"Read reliable stream", {{"retained", std::to_string(n)}}}; });
//
// Until bootstrap, loggers write to standard error at info and above.

#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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
};

// Captures every logger's records while it lives (tests), then restores the previous handler.
class ScopedLogCapture {
public:
    explicit ScopedLogCapture(LogLevel minimumLevel = LogLevel::trace);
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

private:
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
