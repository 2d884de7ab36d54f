#pragma once
// The widget tests' shared set-up: a QApplication on the offscreen platform, a main queue run by
// Qt's event loop, and a settings store in a private temporary folder (settings()), which the tests
// hand to their sessions and windows as the program hands down its one store. Installed once per
// test program (gtest_main runs the environments before the first test). The application's own
// defaults are registered on it, as the program registers them at start-up.

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "tests/Tarnwick/Window/ProcessEventsUntil.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>

// The main queue's blocks run as queued calls on the application object.
class QtTestMainExecutor final : public MainExecutor {
public:
    void post(DispatchWork work) override {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
    }
    bool isMainThread() const override {
        return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
    }
};

class QtTestEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        // Offscreen unless a test run on a (virtual) X display asks for its own platform.
        if (qEnvironmentVariableIsEmpty("TW_TEST_KEEP_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        configHome_ = std::filesystem::temp_directory_path() / ("tw-window-tests-" + std::to_string(::getpid()));
        std::filesystem::create_directories(configHome_);
        ::setenv("XDG_CONFIG_HOME", configHome_.c_str(), 1);
        static int argc = 1;
        static char name[] = "TarnwickWindowTests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
        DispatchQueue::setMainExecutor(std::make_shared<QtTestMainExecutor>());
        settings_ = std::make_unique<UserDefaults>(configHome_ / "Tarnwick" / "UserDefaults.json");
        AppDefaults(*settings_).registerAppDefaults();
    }
    void TearDown() override {
        app_.reset();
        settings_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(configHome_, ignored);
    }

    // The test program's settings store; from the environment's set-up to its tear-down.
    static UserDefaults& settings() { return *settings_; }

private:
    inline static std::unique_ptr<UserDefaults> settings_;
    std::unique_ptr<QApplication> app_;
    std::filesystem::path configHome_;
};

// Registers the environment from any test file that includes this header (once per program).
inline ::testing::Environment* const qtTestEnvironment = ::testing::AddGlobalTestEnvironment(new QtTestEnvironment);
