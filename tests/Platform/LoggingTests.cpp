#include "Platform/Logging/Logging.h"

#include <gtest/gtest.h>

#include <systemd/sd-journal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

TEST(LoggingTest, RecordsCarryLabelLevelMessageMetadataAndOrigin) {
    ScopedLogCapture capture;
    Logger logger("network.udp");
    logger.info("Got first frame", {{"frame", "7"}});
    const int line = __LINE__ - 1;
    logger.critical(std::string("bad"));
    auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].label, "network.udp");
    EXPECT_EQ(records[0].level, LogLevel::info);
    EXPECT_EQ(records[0].message, "Got first frame");
    EXPECT_EQ(records[0].metadata, (LogMetadata{{"frame", "7"}}));
    EXPECT_NE(records[0].file.find("LoggingTests.cpp"), std::string::npos);
    EXPECT_EQ(records[0].line, line);
    EXPECT_NE(records[0].function.find("TestBody"), std::string::npos);
    EXPECT_EQ(records[1].level, LogLevel::critical);
}

TEST(LoggingTest, FilteredLevelsBuildNothing) {
    ScopedLogCapture capture(LogLevel::info);
    Logger logger("render.bubbles");
    int built = 0;
    logger.debug([&] {
        ++built;
        return std::string("expensive");
    });
    logger.trace([&] {
        ++built;
        return LogEntry{"expensive", {}};
    });
    EXPECT_EQ(built, 0);
    EXPECT_FALSE(logger.isEnabled(LogLevel::debug));
    EXPECT_TRUE(logger.isEnabled(LogLevel::notice));
    logger.warning([&] {
        ++built;
        return LogEntry{"Read reliable stream", {{"retained", "3"}, {"added", "5"}}};
    });
    EXPECT_EQ(built, 1);
    auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].metadata.at("added"), "5");
}

TEST(LoggingTest, LoggersMadeEarlierFollowTheInstalledHandler) {
    Logger early("app.userdefaults");  // before any capture, as static loggers are
    {
        ScopedLogCapture capture;
        early.notice("seen");
        EXPECT_EQ(capture.records().size(), 1u);
    }
    ScopedLogCapture second;
    Logger copy = early;
    copy.error("copied");
    ASSERT_EQ(second.records().size(), 1u);
    EXPECT_EQ(second.records()[0].label, "app.userdefaults");
}

TEST(LoggingTest, BootstrapCountsOnlyOnce) {
    // Bootstrap is once per process (and this test may be repeated): keep the first result.
    static const auto handler = std::make_shared<CapturingLogHandler>();
    static const bool first = LoggingSystem::bootstrap([](const std::string&) { return handler; });
    EXPECT_TRUE(first);
    EXPECT_FALSE(LoggingSystem::bootstrap([](const std::string&) { return nullptr; }));
    handler->clear();
    Logger("db.character").info("after bootstrap");
    ASSERT_EQ(handler->records().size(), 1u);
    EXPECT_EQ(handler->records()[0].message, "after bootstrap");
}

TEST(LoggingTest, StderrLineIsOneEscapedLine) {
    LogRecord record{"ui.mainWindow", LogLevel::warning, "two\nlines\x01", {{"k", "v\tw"}}, "f.cpp", "fn", 3};
    const auto line = StderrLogHandler::formatLine(record);
    EXPECT_NE(line.find(" warning ui.mainWindow: two\\nlines\\x01 k=v\\tw\n"), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), line.size() - 1);
}

TEST(LoggingTest, MultiplexAppliesEachHandlersMinimum) {
    auto verbose = std::make_shared<CapturingLogHandler>(LogLevel::trace);
    auto quiet = std::make_shared<CapturingLogHandler>(LogLevel::error);
    MultiplexLogHandler both({verbose, quiet, nullptr});
    EXPECT_EQ(both.minimumLevel(), LogLevel::trace);
    both.log(LogRecord{"a", LogLevel::debug, "d", {}, "", "", 0});
    both.log(LogRecord{"a", LogLevel::error, "e", {}, "", "", 0});
    EXPECT_EQ(verbose->records().size(), 2u);
    EXPECT_EQ(quiet->records().size(), 1u);
}

TEST(LoggingTest, JournalPriorities) {
    const std::pair<LogLevel, int> table[] = {{LogLevel::trace, 7},   {LogLevel::debug, 7},   {LogLevel::info, 6},
                                              {LogLevel::notice, 5},  {LogLevel::warning, 4}, {LogLevel::error, 3},
                                              {LogLevel::critical, 2}};
    for (auto [level, priority] : table)
        EXPECT_EQ(JournalLogHandler::syslogPriority(level), priority) << describe(level);
    // Writing must never fail loudly, journal or not; format characters are plain text.
    JournalLogHandler journal(LogLevel::trace);
    journal.log(LogRecord{"test.platform", LogLevel::debug, "journal %s %n check", {{"x", "%d"}}, __FILE__, "fn", 1});
}

// Records logged from several threads while the handler is swapped again and again each reach
// exactly one handler, whole: none is lost, none is written twice.
TEST(LoggingTest, ConcurrentLoggingWhileHandlersChange) {
    ScopedLogCapture outer;
    Logger logger("sound.playerPool");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) logger.debug([] { return std::string("tick"); });
        });
    }
    std::vector<std::shared_ptr<CapturingLogHandler>> swapped;
    for (int i = 0; i < 20; ++i) {
        auto handler = swapped.emplace_back(std::make_shared<CapturingLogHandler>());
        auto previous = LoggingSystem::replaceFactoryForTesting([handler](const std::string&) { return handler; });
        std::this_thread::yield();
        LoggingSystem::replaceFactoryForTesting(std::move(previous));
    }
    for (auto& thread : threads) thread.join();

    auto records = outer.records();
    for (const auto& handler : swapped) {
        const auto more = handler->records();
        records.insert(records.end(), more.begin(), more.end());
    }
    EXPECT_EQ(records.size(), 4u * 500u);
    for (const auto& record : records) {
        ASSERT_EQ(record.message, "tick");
        ASSERT_EQ(record.label, "sound.playerPool");
        ASSERT_EQ(record.level, LogLevel::debug);
    }
}

// The program's one throttle: a kind of line is one however many loggers write it; below the
// handler's level nothing is counted or made; what is held back is told with the next line, on its
// own once the input stops, and all of it at writeHeldBackLines.
TEST(LoggingTest, ThrottledLinesShareOneThrottleForTheProgramAndTellWhatTheyHeldBack) {
    using namespace std::chrono_literals;
    std::atomic<std::chrono::steady_clock::time_point> now{std::chrono::steady_clock::now()};
    ScopedLogCapture capture(LogLevel::info, [&now] { return now.load(); });
    const auto lines = [&](const std::string& message) {
        std::vector<LogRecord> found;
        for (const auto& record : capture.records())
            if (record.message == message) found.push_back(record);
        return found;
    };
    int made = 0;
    for (int i = 0; i < 100; ++i) {
        // A new logger (and label) for each line, as a new object made for each frame would be.
        Logger("flood." + std::to_string(i)).throttled(LogLevel::warning, "Flooded", [&] {
            ++made;
            return LogMetadata{{"i", std::to_string(i)}};
        });
        Logger("flood").throttled(LogLevel::debug, "Below the level", [&] {
            ++made;
            return LogMetadata{};
        });
    }
    EXPECT_EQ(made, DiagnosticRateLimiter::kBurst);
    ASSERT_EQ(lines("Flooded").size(), std::size_t(DiagnosticRateLimiter::kBurst));
    EXPECT_TRUE(lines("Below the level").empty());

    // The input stops: once the kind may write again, its count is written on its own, where the
    // last line held back was logged.
    now = now.load() + DiagnosticRateLimiter::kRefillInterval;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (lines("Flooded").size() == std::size_t(DiagnosticRateLimiter::kBurst) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    auto flooded = lines("Flooded");
    ASSERT_EQ(flooded.size(), std::size_t(DiagnosticRateLimiter::kBurst) + 1);
    EXPECT_EQ(flooded.back().metadata, (LogMetadata{{"suppressed", "95"}}));
    EXPECT_EQ(flooded.back().label, "flood.99");
    EXPECT_EQ(flooded.back().level, LogLevel::warning);

    // The next line has nothing held back before it; one that waits is told at the end.
    Logger("flood").throttled(LogLevel::warning, "Other", {{"n", "1"}});
    for (int i = 0; i < 10; ++i) Logger("flood").throttled(LogLevel::error, "Other");
    ASSERT_EQ(lines("Other").size(), std::size_t(DiagnosticRateLimiter::kBurst));
    EXPECT_EQ(lines("Other").front().metadata, (LogMetadata{{"n", "1"}}));
    LoggingSystem::writeHeldBackLines();
    const auto other = lines("Other");
    ASSERT_EQ(other.size(), std::size_t(DiagnosticRateLimiter::kBurst) + 1);
    EXPECT_EQ(other.back().metadata, (LogMetadata{{"suppressed", "6"}}));
    EXPECT_EQ(other.back().level, LogLevel::error);
}

}  // namespace
