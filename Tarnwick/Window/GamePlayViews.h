#pragma once

#include "TWProtocolLib/TWVersion.h"

#include <QSizeF>

#include <memory>
#include <optional>

class GameViewPort;
class QWidget;
class TWGameState;
class TypedLineTextBox;

// The playing pane as the main window drives it. The application wraps PlayingPane
// (MainWindowPlayingPane.cpp); tests may stand in their own.
class GamePlayViews {
public:
    virtual ~GamePlayViews() = default;
    virtual QWidget* widget() = 0;
    virtual TWVersion imageFileVersion() const = 0;
    // The top bar lies over the top edge of the play field.
    virtual void setTopBarView(QWidget* topBar) = 0;
    // Top-bar pane: full bars, no movie progress, the text box locked.
    virtual void showIdle() = 0;
    // Text box empty; with `unlock` also editable, selectable and focused.
    virtual void clearTextBox(bool unlock) = 0;
    virtual void update(const TWGameState& gameState) = 0;
    virtual void setMovieProgress(std::optional<double> progress) = 0;
    virtual void setMacrosRunning(bool running) = 0;
    virtual std::shared_ptr<GameViewPort> gameViewHooks() = 0;
    virtual std::weak_ptr<TypedLineTextBox> textBox() = 0;
    // The play field's zoom and how much it must grow to show another (TWGameView); none when
    // there is no play field to measure.
    virtual std::optional<double> currentZoom() const { return std::nullopt; }
    virtual std::optional<QSizeF> sizeChange(double /*zoom*/) const { return std::nullopt; }
};
