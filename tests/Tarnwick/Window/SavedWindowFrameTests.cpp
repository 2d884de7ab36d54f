// A window's frame kept in the settings: saved as the shown window moves and changes size (at once
// or after a pause), given back to the next window under the same name, and brought back onto the
// screen when it was saved where no screen is now.

#include "Tarnwick/Window/SavedWindowFrame.h"
#include "tests/Tarnwick/Window/QtTestEnvironment.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// The settings of one test: its own key in the program's store, absent at first.
struct FrameKey {
    explicit FrameKey(std::string name) : name(std::move(name)) { store().set(this->name, nlohmann::json()); }
    ~FrameKey() { store().set(name, nlohmann::json()); }
    static UserDefaults& store() { return QtTestEnvironment::settings(); }
    bool saved() const { return store().stringForKey(name).has_value(); }
    std::string name;
};

// The frame a new window takes from the settings.
QRect restoredFrame(const FrameKey& key) {
    QWidget window;
    SavedWindowFrame frame(window, FrameKey::store(), key.name);
    return frame.restored() ? window.geometry() : QRect();
}

void showAndWait(QWidget& window) {
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
}

}  // namespace

TEST(SavedWindowFrame, AShownWindowsFrameIsSavedAndTheNextWindowOpensThere) {
    FrameKey key("SavedWindowFrameTest_AtOnce");
    {
        QWidget window;
        auto* frame = new SavedWindowFrame(window, FrameKey::store(), key.name);
        EXPECT_FALSE(frame->restored());
        window.setGeometry(60, 70, 300, 200);
        EXPECT_FALSE(key.saved()) << "a hidden window's frame is not kept";
        showAndWait(window);
        window.setGeometry(110, 120, 320, 210);
        ASSERT_TRUE(processEventsUntil([&] { return restoredFrame(key) == QRect(110, 120, 320, 210); }));
    }
    EXPECT_EQ(restoredFrame(key), QRect(110, 120, 320, 210));
}

TEST(SavedWindowFrame, WithADelayOnlyTheLastOfQuickChangesIsWritten) {
    FrameKey key("SavedWindowFrameTest_Delayed");
    QWidget window;
    window.setGeometry(60, 70, 300, 200);
    auto* frame = new SavedWindowFrame(window, FrameKey::store(), key.name, std::chrono::milliseconds(1000));
    showAndWait(window);
    frame->save();
    ASSERT_EQ(restoredFrame(key), QRect(60, 70, 300, 200));
    for (int step = 1; step <= 3; ++step) window.setGeometry(60 + 20 * step, 70, 300 + 10 * step, 200);
    QCoreApplication::processEvents();
    EXPECT_EQ(restoredFrame(key), QRect(60, 70, 300, 200)) << "written before the pause";
    ASSERT_TRUE(processEventsUntil([&] { return restoredFrame(key) == QRect(120, 70, 330, 200); }));
}

TEST(SavedWindowFrame, AFrameSavedOffEveryScreenComesBackOnScreen) {
    FrameKey key("SavedWindowFrameTest_OffScreen");
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    {
        QWidget window;
        window.setGeometry(screen.right() + 4000, screen.bottom() + 3000, 300, 200);
        SavedWindowFrame(window, FrameKey::store(), key.name).save();
    }
    const QRect restored = restoredFrame(key);
    ASSERT_TRUE(restored.isValid());
    EXPECT_EQ(restored.size(), QSize(300, 200));
    EXPECT_TRUE(screen.contains(restored)) << "restored at " << restored.x() << "," << restored.y();
}

TEST(SavedWindowFrame, ATextThatIsNoFrameLeavesTheWindowAsItWas) {
    FrameKey key("SavedWindowFrameTest_Garbage");
    FrameKey::store().set(key.name, std::string("not a frame"));
    QWidget window;
    window.setGeometry(60, 70, 300, 200);
    SavedWindowFrame frame(window, FrameKey::store(), key.name);
    EXPECT_FALSE(frame.restored());
    EXPECT_EQ(window.geometry(), QRect(60, 70, 300, 200));
}
