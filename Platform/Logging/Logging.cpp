/*
 * Turns logger calls into records for the handler that the process's factory makes, and throttles
 * lines that could flood it. A Logger caches its handler and minimum level, and makes them anew
 * when the slot's generation differs from its own. Throttled lines first ask the one shared
 * Throttle, which either admits them or notes where they came from and schedules a later write of
 * their count. The slot's mutex covers the factory and the throttle pointer; it is released before
 * either is used, so that code called from here may log in turn.
 */
#include "Platform/Logging/Logging.h"

#include "Platform/Core/NeverDestroyed.h"
#include "Platform/Dispatch/Dispatch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <utility>

#include <sys/uio.h>
#include <systemd/sd-journal.h>

namespace {

// The program's throttle of lines that outside input can repeat (Logger::throttled).
class Throttle : public std::enable_shared_from_this<Throttle> {
public:
    explicit Throttle(DiagnosticRateLimiter::Clock clock) : clock_(clock), limiter_(std::move(clock)) {}

    // Lines refused here are counted but leave no entry in heldBack_, so no timer is set for them;
    // the next admitted line of the kind carries the count.
    std::optional<std::uint64_t> admit(const char* kind) {
        std::lock_guard lock(mutex_);
        return limiter_.admit(kind);
    }

    // Counts a logged line held back, and makes sure its count is written once it may be.
    std::optional<std::uint64_t> admit(const std::string& label, LogLevel level, const char* kind, const char* file,
                                       const char* function, int line) {
        // With the default limits, 100 lines of a new kind at once give 5 admitted and 95 held
        // back. If no more come, the timer set here writes one line with suppressed=95 about a
        // second after the first.
        std::lock_guard lock(mutex_);
        if (auto suppressed = limiter_.admit(kind)) {
            // The count leaves with the admitted line, so the entry must go too, or a timer would
            // look for a count already told.
            std::erase_if(heldBack_, [&](const HeldBack& h) { return h.kind == std::string_view(kind); });
            return suppressed;
        }
        // A flood holds back line after line of one kind: where the last was logged is written over
        // the one before, in the room its texts already have.
        auto known = std::find_if(heldBack_.begin(), heldBack_.end(),
                                  [&](const HeldBack& h) { return h.kind == std::string_view(kind); });
        if (known == heldBack_.end()) known = heldBack_.insert(heldBack_.end(), HeldBack{kind});
        known->label = label;
        known->level = level;
        known->file = file ? file : "";
        known->function = function ? function : "";
        known->line = line;
        scheduleWrite();
        return std::nullopt;
    }

    // Writes the counts held back of the kinds that may write now, or of all of them (`all`).
    void writeHeldBack(bool all) {
        // Lines are gathered under the lock and logged after it is released: a handler that itself
        // logs a throttled line would otherwise lock mutex_ twice.
        std::vector<std::pair<HeldBack, std::uint64_t>> lines;
        {
            std::lock_guard lock(mutex_);
            writeScheduled_ = false;
            for (auto it = heldBack_.begin(); it != heldBack_.end();) {
                // Asking with a count of 0 spends a token if there is one, so the summary line
                // uses up the kind's allowance like an ordinary line. With `all` the count is
                // taken regardless, and no entry stays behind.
                const auto count = all ? std::optional(limiter_.takeHeldBack(it->kind)) : limiter_.admit(it->kind, 0);
                if (!count) {
                    ++it;
                    continue;
                }
                // The count is 0 when the one-argument admit has already handed it out for the
                // same kind; the entry is then dropped without a line.
                if (*count > 0) lines.emplace_back(std::move(*it), *count);
                it = heldBack_.erase(it);
            }
            // Kinds still without a token need another timer, since the flag was cleared above.
            if (!heldBack_.empty()) scheduleWrite();
        }
        for (const auto& [where, count] : lines)
            Logger(where.label)
                .log(where.level, std::string(where.kind), {{"suppressed", std::to_string(count)}}, where.file.c_str(),
                     where.function.c_str(), where.line);
    }

private:
    // The texts are copies because the count is written later, when the logger that supplied them
    // may be gone.
    struct HeldBack {
        std::string_view kind;  // a string literal: the same text from two places is one kind
        std::string label;
        LogLevel level = LogLevel::info;
        std::string file;
        std::string function;
        int line = 0;
    };

    // mutex_ held; heldBack_ not empty.
    void scheduleWrite() {
        // One pending write serves all kinds: when it runs it writes those that are due and
        // schedules again for the rest.
        if (writeScheduled_) return;
        std::optional<std::chrono::steady_clock::time_point> due;
        for (const auto& h : heldBack_)
            if (const auto until = limiter_.heldBackUntil(h.kind)) due = due ? std::min(*due, *until) : *until;
        // Nothing is due when the counts of all the entries have already been taken.
        if (!due) return;
        writeScheduled_ = true;
        // The due time may already have passed on this clock, so a negative wait becomes zero.
        const auto wait = std::max<std::chrono::steady_clock::duration>(*due - clock_(), {});
        // The cast rounds toward zero, and the added millisecond leans the timer past the due
        // time. A write that still came too early would be refused and scheduled again.
        DispatchQueue::global(QualityOfService::utility)
            ->asyncAfter(std::chrono::duration_cast<DispatchDuration>(wait) + std::chrono::milliseconds(1),
                         [weak = weak_from_this()] {
                             // The timer does not keep the throttle alive: if a restart has
                             // replaced it meanwhile, the pending write does nothing.
                             if (auto self = weak.lock()) self->writeHeldBack(false);
                         });
    }

    // Guards the limiter, which has no lock of its own, together with heldBack_ and
    // writeScheduled_, so that counts and entries change together.
    std::mutex mutex_;
    DiagnosticRateLimiter::Clock clock_;
    DiagnosticRateLimiter limiter_;
    // The kinds of logged lines with some held back, and where the last of them was logged.
    std::vector<HeldBack> heldBack_;
    bool writeScheduled_ = false;
};

// Process-wide state shared by all loggers. The generation is atomic so that loggers can compare
// it without taking the mutex.
struct FactorySlot {
    std::mutex mutex;
    LogHandlerFactory factory;  // empty: not bootstrapped
    // Set by bootstrap alone; replacing the factory for a test leaves it as it is.
    bool bootstrapped = false;
    // Bumped whenever the factory changes; loggers re-make their handler when it moves.
    std::atomic<std::uint64_t> generation{1};
    // One for the process; a test's capture starts a fresh one.
    std::shared_ptr<Throttle> throttle = std::make_shared<Throttle>(&std::chrono::steady_clock::now);
};

FactorySlot& factorySlot() {
    static NeverDestroyed<FactorySlot> slot;  // loggers may log during exit
    return *slot;
}

std::shared_ptr<LogHandler> defaultHandler() {
    static NeverDestroyed<std::shared_ptr<LogHandler>> handler(std::make_shared<StderrLogHandler>(LogLevel::info));
    return *handler;
}

std::shared_ptr<LogHandler> makeHandler(const std::string& label) {
    LogHandlerFactory factory;
    {
        auto& slot = factorySlot();
        std::lock_guard lock(slot.mutex);
        // Copied out so that the factory runs without the slot's mutex and may use other loggers.
        // The calling logger's own mutex is still held, so the factory must not log through that
        // same logger.
        factory = slot.factory;
    }
    // An empty factory and one that returns null both end at the default handler, so callers get a
    // handler they can use without a check.
    std::shared_ptr<LogHandler> handler = factory ? factory(label) : nullptr;
    return handler ? handler : defaultHandler();
}

std::shared_ptr<Throttle> throttle() {
    auto& slot = factorySlot();
    std::lock_guard lock(slot.mutex);
    // The returned reference keeps this throttle alive for the caller even if a restart swaps the
    // slot's pointer.
    return slot.throttle;
}

void appendEscaped(std::string& out, std::string_view text) {
    static const char digits[] = "0123456789abcdef";
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test for
        // control characters; as unsigned they fall through unchanged, which keeps UTF-8 text
        // intact.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            // The high half comes first, so byte 0x1b is written as \x1b.
            out += digits[byte >> 4];
            out += digits[byte & 0xf];
        } else {
            out += c;
        }
    }
}

}  // namespace

const char* describe(LogLevel level) {
    switch (level) {
    case LogLevel::trace: return "trace";
    case LogLevel::debug: return "debug";
    case LogLevel::info: return "info";
    case LogLevel::notice: return "notice";
    case LogLevel::warning: return "warning";
    case LogLevel::error: return "error";
    case LogLevel::critical: return "critical";
    }
    return "unknown";
}

std::string formatMessageWithMetadata(const std::string& message, const LogMetadata& metadata) {
    std::string text = message;
    // The map iterates in key order, so the text does not depend on insertion order: "Read" with
    // b=2 and a=1 gives "Read a=1 b=2". Values are neither quoted nor escaped here.
    for (const auto& [key, value] : metadata) {
        text += ' ';
        text += key;
        text += '=';
        text += value;
    }
    return text;
}

// --- handlers ---------------------------------------------------------------------------------

int JournalLogHandler::syslogPriority(LogLevel level) {
    // Syslog counts downward, a smaller number being more severe, the reverse of LogLevel's order.
    switch (level) {
    case LogLevel::trace:
    case LogLevel::debug: return 7;   // LOG_DEBUG
    case LogLevel::info: return 6;    // LOG_INFO
    case LogLevel::notice: return 5;  // LOG_NOTICE
    case LogLevel::warning: return 4;
    case LogLevel::error: return 3;
    case LogLevel::critical: return 2;  // LOG_CRIT
    }
    return 6;
}

void JournalLogHandler::log(const LogRecord& record) {
    // sd_journal_sendv takes each field verbatim: no format strings, so no text in a record can
    // be mistaken for a conversion.
    std::string fields[] = {
        "MESSAGE=" + formatMessageWithMetadata(record.message, record.metadata),
        "PRIORITY=" + std::to_string(syslogPriority(record.level)),
        "SYSLOG_IDENTIFIER=" + record.label,
        "CODE_FILE=" + record.file,
        "CODE_LINE=" + std::to_string(record.line),
        "CODE_FUNC=" + record.function,
    };
    // The vectors only point into `fields`, which must stay alive and unchanged until the send
    // returns.
    iovec vectors[std::size(fields)];
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        vectors[i].iov_base = fields[i].data();
        vectors[i].iov_len = fields[i].size();
    }
    // A missing journal (containers, tests) is not the program's problem: the record is dropped.
    (void)sd_journal_sendv(vectors, static_cast<int>(std::size(vectors)));
}

std::string StderrLogHandler::formatLine(const LogRecord& record) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    // The reentrant form fills a local struct, since handlers may run on several threads at once.
    localtime_r(&seconds, &local);
    // A four-digit year gives 24 characters and the terminator, which fits.
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &local);

    std::string line = stamp;
    line += ' ';
    line += describe(record.level);
    line += ' ';
    appendEscaped(line, record.label);
    line += ": ";
    appendEscaped(line, formatMessageWithMetadata(record.message, record.metadata));
    // Label and message were escaped above, so this is the line's only real newline.
    line += '\n';
    return line;
}

void StderrLogHandler::log(const LogRecord& record) {
    const std::string line = formatLine(record);
    std::fwrite(line.data(), 1, line.size(), stderr);  // one call: lines of threads do not mix
}

void CapturingLogHandler::log(const LogRecord& record) {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
}

std::vector<LogRecord> CapturingLogHandler::records() const {
    std::lock_guard lock(mutex_);
    // The copy is made under the lock, so the caller can walk it while other threads go on
    // logging.
    return records_;
}

void CapturingLogHandler::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

// The base class is initialised before handlers_, so lowestLevel reads the list before it is moved
// from. It also runs before the nulls are erased and therefore has to skip them.
MultiplexLogHandler::MultiplexLogHandler(std::vector<std::shared_ptr<LogHandler>> handlers)
    : LogHandler(lowestLevel(handlers)), handlers_(std::move(handlers)) {
    std::erase(handlers_, nullptr);
}

LogLevel MultiplexLogHandler::lowestLevel(const std::vector<std::shared_ptr<LogHandler>>& handlers) {
    // An empty list yields critical. Handlers at warning and debug yield debug, so that the more
    // talkative one still gets its records.
    LogLevel lowest = LogLevel::critical;
    for (const auto& handler : handlers) {
        if (handler && handler->minimumLevel() < lowest) lowest = handler->minimumLevel();
    }
    return lowest;
}

void MultiplexLogHandler::log(const LogRecord& record) {
    for (const auto& handler : handlers_) {
        // The shared minimum is only the lowest of them: with handlers at warning and debug, an
        // info record passes it but must reach the second alone.
        if (record.level >= handler->minimumLevel()) handler->log(record);
    }
}

// --- the system -------------------------------------------------------------------------------

bool LoggingSystem::bootstrap(LogHandlerFactory factory) {
    auto& slot = factorySlot();
    std::lock_guard lock(slot.mutex);
    if (slot.bootstrapped) return false;
    slot.bootstrapped = true;
    slot.factory = std::move(factory);
    // Loggers that already cached a handler, even the standard-error default, see the new number
    // at their next check and make another.
    slot.generation.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

LogHandlerFactory LoggingSystem::replaceFactoryForTesting(LogHandlerFactory factory) {
    auto& slot = factorySlot();
    std::lock_guard lock(slot.mutex);
    LogHandlerFactory previous = std::exchange(slot.factory, std::move(factory));
    slot.generation.fetch_add(1, std::memory_order_acq_rel);
    return previous;
}

std::optional<std::uint64_t> LoggingSystem::admitThrottled(const char* kind) { return throttle()->admit(kind); }

void LoggingSystem::writeHeldBackLines() { throttle()->writeHeldBack(true); }

void LoggingSystem::restartThrottleForTesting(DiagnosticRateLimiter::Clock clock) {
    auto fresh = std::make_shared<Throttle>(std::move(clock));
    auto& slot = factorySlot();
    std::lock_guard lock(slot.mutex);
    slot.throttle = std::move(fresh);
}

// The factory captures handler_, which is declared before previous_ and so is already set. It
// returns that one handler for any label, so all loggers' records land in one list.
ScopedLogCapture::ScopedLogCapture(LogLevel minimumLevel, DiagnosticRateLimiter::Clock throttleClock)
    : handler_(std::make_shared<CapturingLogHandler>(minimumLevel)),
      previous_(LoggingSystem::replaceFactoryForTesting([handler = handler_](const std::string&) { return handler; })) {
    LoggingSystem::restartThrottleForTesting(std::move(throttleClock));
}

ScopedLogCapture::~ScopedLogCapture() {
    // Puts back the factory this capture found, so nested captures must end in reverse order. The
    // throttle goes back to the steady clock, whatever clock was in use before.
    LoggingSystem::replaceFactoryForTesting(std::move(previous_));
    LoggingSystem::restartThrottleForTesting(&std::chrono::steady_clock::now);
}

// --- loggers ----------------------------------------------------------------------------------

Logger::Logger(std::string label) : label_(std::move(label)) {}

Logger& Logger::operator=(const Logger& other) {
    if (this != &other) {
        std::lock_guard lock(mutex_);
        // Only the label is taken over; the handler was made for the old label and has to be made
        // again.
        label_ = other.label_;
        handler_.reset();
        // The slot's generation starts at 1 and goes up, so 0 matches no factory and sends the
        // next isEnabled through handler().
        generation_.store(0, std::memory_order_release);
    }
    return *this;
}

std::shared_ptr<LogHandler> Logger::handler() const {
    // Read before the handler is made: if the factory changes in between, the cache is stored
    // under the older number and is simply made again next time.
    const auto current = factorySlot().generation.load(std::memory_order_acquire);
    std::lock_guard lock(mutex_);
    if (generation_.load(std::memory_order_relaxed) != current || !handler_) {
        handler_ = makeHandler(label_);
        minimumLevel_.store(static_cast<int>(handler_->minimumLevel()), std::memory_order_relaxed);
        // Stored last, with release order: a thread that reads this number in isEnabled then also
        // sees the minimum level stored before it.
        generation_.store(current, std::memory_order_release);
    }
    // Returning a shared pointer keeps the handler alive through the caller's log call, even if
    // another thread replaces the cached one.
    return handler_;
}

bool Logger::isEnabled(LogLevel level) const {
    // Fast path: two atomic loads and a comparison while the cached handler is current.
    if (generation_.load(std::memory_order_acquire) != factorySlot().generation.load(std::memory_order_acquire)) {
        handler();
    }
    return static_cast<int>(level) >= minimumLevel_.load(std::memory_order_relaxed);
}

void Logger::write(LogLevel level, std::string message, const LogMetadata& metadata, const char* file,
                   const char* function, int line) const {
    auto target = handler();
    // Checked again because the factory, and with it the minimum level, may have changed since the
    // caller asked isEnabled.
    if (level < target->minimumLevel()) return;
    LogRecord record;
    record.label = label_;
    record.level = level;
    record.message = std::move(message);
    record.metadata = metadata;
    // Building a std::string from a null pointer is undefined, so null becomes empty text.
    record.file = file ? file : "";
    record.function = function ? function : "";
    record.line = line;
    target->log(record);
}

std::optional<std::uint64_t> Logger::admitThrottled(LogLevel level, const char* message, const char* file,
                                                    const char* function, int line) const {
    // A line below the handler's level stops here, so it neither spends a token nor adds to the
    // count.
    if (!isEnabled(level)) return std::nullopt;
    return throttle()->admit(label_, level, message, file, function, line);
}

void Logger::writeThrottled(LogLevel level, const char* message, LogMetadata metadata, std::uint64_t suppressed,
                            const char* file, const char* function, int line) const {
    // Replaces an entry of the same name supplied by the caller. With 7 held back the line ends up
    // with suppressed=7; with none the metadata stays as given.
    if (suppressed > 0) metadata.insert_or_assign("suppressed", std::to_string(suppressed));
    write(level, message, metadata, file, function, line);
}
