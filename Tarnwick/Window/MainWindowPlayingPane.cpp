// The main window's hold on the real playing pane. Kept apart from TWMainWindowController.cpp so
// that programs and tests that stand in their own pane do not link the renderer.

#include "Tarnwick/Window/TWMainWindowController.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Logging/Logging.h"
#include "Tarnwick/Window/LogLinks.h"
#include "Tarnwick/Window/TWGameView.h"
#include "Tarnwick/Window/PlayingPane.h"
#include "Tarnwick/Window/TWPowerBarView.h"
#include "Tarnwick/Window/TWSidebarLogView.h"
#include "Tarnwick/Window/TWTypedLineTextBox.h"
#include "Tarnwick/Window/CustomTextBorder.h"

#include <QPointer>

namespace {

class PlayingPaneViews final : public GamePlayViews {
public:
    PlayingPaneViews(TWGameSession& session, const std::shared_ptr<TWAssets>& assets, MainWindowSidebar& sidebar,
                     std::shared_ptr<const RenderBackendRegistry> backends) {
        // Held here until the pane has taken it: building the pane throws for an unusable file.
        auto sidebarView =
            std::make_unique<TWSidebarLogView>(session.environment().resolvedDefaults(), openWithDesktop);
        pane_ = PlayingPane::build(session.shared_from_this(), *assets, sidebarView.get(), std::move(backends));
        sidebarView_ = sidebarView.release();
        QPointer<TWSidebarLogView> view(sidebarView_);
        // The session log hands the sidebar its batches on the main queue, where the view lives:
        // the view takes each at once (a further main-queue block per batch would undo the
        // session log's folding of what waits).
        sidebar.attach([view](const std::vector<TWSessionLog::Line>& lines, bool clearFirst) {
            dispatchPreconditionOnMain();
            if (!view) return;
            if (clearFirst) view->clearLog();
            if (!lines.empty()) view->append(lines);
        });
        sidebar_ = &sidebar;
    }
    ~PlayingPaneViews() override {
        if (sidebar_) sidebar_->attach(nullptr);
        delete pane_.data();
    }

    QWidget* widget() override { return pane_; }
    TWVersion imageFileVersion() const override { return pane_->imageFileVersion(); }
    void setTopBarView(QWidget* topBar) override { pane_->setTopBarView(topBar); }
    void showIdle() override {
        for (auto* bar : {pane_->healthBar(), pane_->balanceBar(), pane_->spiritBar()}) {
            if (!bar) continue;
            bar->setLevel(PowerBar::full());
            bar->setMovieProgress(std::nullopt);
        }
        if (auto* box = pane_->textBox()) box->setEditable(false);
    }
    void clearTextBox(bool unlock) override {
        auto* box = pane_->textBox();
        if (!box) return;
        box->clear();
        if (!unlock) return;
        box->setEditable(true);
        box->setFocus(Qt::OtherFocusReason);
    }
    void update(const TWGameState& gameState) override { pane_->updatePlayingPane(gameState); }
    void setMovieProgress(std::optional<double> progress) override {
        if (pane_->healthBar()) pane_->healthBar()->setMovieProgress(progress);
    }
    void setMacrosRunning(bool running) override {
        if (pane_->textBoxFrame()) pane_->textBoxFrame()->updateMacrosRunning(running);
    }
    std::shared_ptr<GameViewPort> gameViewHooks() override {
        return pane_->gameView() ? pane_->gameView()->hooks() : nullptr;
    }
    std::weak_ptr<TypedLineTextBox> textBox() override {
        return pane_->textBox() ? pane_->textBox()->model() : nullptr;
    }

    std::optional<double> currentZoom() const override {
        if (!pane_ || !pane_->gameView()) return std::nullopt;
        return pane_->gameView()->currentZoom();
    }
    std::optional<QSizeF> sizeChange(double zoom) const override {
        if (!pane_ || !pane_->gameView()) return std::nullopt;
        return pane_->gameView()->sizeChange(zoom);
    }

private:
    QPointer<PlayingPane> pane_;
    TWSidebarLogView* sidebarView_ = nullptr;
    MainWindowSidebar* sidebar_ = nullptr;
};

}  // namespace

std::unique_ptr<GamePlayViews> makePlayingPaneViews(TWGameSession& session, const std::shared_ptr<TWAssets>& assets,
                                                    MainWindowSidebar& sidebar,
                                                    std::shared_ptr<const RenderBackendRegistry> backends) {
    try {
        return std::make_unique<PlayingPaneViews>(session, assets, sidebar, std::move(backends));
    } catch (const std::exception& error) {
        // The update manager hands out no image file without the window's artwork; should one
        // get here all the same, the window keeps the pane it shows rather than ending the program.
        Logger("ui.mainWindow").error("The image data file cannot make the game window", {{"error", error.what()}});
        return nullptr;
    }
}
