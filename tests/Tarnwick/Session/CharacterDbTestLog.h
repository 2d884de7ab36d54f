#pragma once
// The character database's log lines in a test, and a way to stop a visit of the recorder at its
// first statement, or the database at one of its debug lines.

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Logging/Logging.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The process's log while it lives: the character database's lines (info and up), and, when
// asked, the first statement the database traces held until `letGo`: a visit has then taken its
// first character (its transaction holds the file's write lock) and not committed yet. Held at a
// later statement (`statement`, counted from 1), the visit has written the characters before it.
// Held at the first debug line with a given message (HoldAt), the database stands just there.
class CharacterDbTestLog {
public:
    explicit CharacterDbTestLog(bool holdStatement, int statement = 1)
        : hold_(std::make_shared<Hold>(holdStatement ? statement : 0, "")) {
        install();
    }
    struct HoldAt {
        std::string message;
    };
    explicit CharacterDbTestLog(HoldAt at) : hold_(std::make_shared<Hold>(1, std::move(at.message))) { install(); }
    ~CharacterDbTestLog() {
        hold_->letGo.signal();  // never leave the database's queue held
        LoggingSystem::replaceFactoryForTesting(previous_);
    }
    CharacterDbTestLog(const CharacterDbTestLog&) = delete;
    CharacterDbTestLog& operator=(const CharacterDbTestLog&) = delete;

    std::vector<LogRecord> lines() const {
        std::vector<LogRecord> lines = captured_->records();
        std::erase_if(lines, [](const LogRecord& line) { return line.label != "db.character"; });
        return lines;
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> messages;
        for (const LogRecord& line : lines()) messages.push_back(line.message);
        return messages;
    }
    bool has(const std::string& message) const {
        const auto all = lines();
        return std::any_of(all.begin(), all.end(), [&](const LogRecord& line) { return line.message == message; });
    }
    bool waitForHeldStatement() { return hold_->holding.waitFor(std::chrono::seconds(60)); }
    void letGo() { hold_->letGo.signal(); }

private:
    void install() {
        const auto both =
            std::make_shared<MultiplexLogHandler>(std::vector<std::shared_ptr<LogHandler>>{captured_, hold_});
        previous_ = LoggingSystem::replaceFactoryForTesting([both](const std::string&) { return both; });
    }

    struct Hold final : LogHandler {
        // Without a hold it asks for nothing below the captured lines, so nothing is traced.
        Hold(int statement, std::string message)
            : LogHandler(statement != 0 ? LogLevel::debug : LogLevel::info),
              statement(statement),
              message(std::move(message)) {}
        void log(const LogRecord& record) override {
            if (statement == 0 || record.label != "db.character" || record.level >= LogLevel::info) return;
            if (!message.empty() && record.message != message) return;
            if (++traced != statement) return;
            holding.signal();
            letGo.wait();
        }
        const int statement;
        const std::string message;
        std::atomic<int> traced{0};
        DispatchSemaphore holding;
        DispatchSemaphore letGo;
    };
    const std::shared_ptr<CapturingLogHandler> captured_ = std::make_shared<CapturingLogHandler>(LogLevel::info);
    const std::shared_ptr<Hold> hold_;
    LogHandlerFactory previous_;
};
