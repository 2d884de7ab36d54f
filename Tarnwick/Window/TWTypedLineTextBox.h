#pragma once
// TWTypedLineTextBox: the box in which the player types speech and commands. It keeps its text
// representable in Mac OS Roman (the command text's character set), runs word-replacement macros
// when a separator is typed after a word, submits its text on Return while the session plays
// live, and steps through the history of submitted lines.
//
// Keys (Command is Ctrl): Return submits; Tab selects all; Ctrl+Up / Ctrl+Home shows an older
// history entry, Ctrl+Down / Ctrl+End a newer one; Ctrl+Right / End moves to the end of the line,
// and at the end already inserts a line break (how a second line is typed).

#include "Tarnwick/Session/SessionInterfaces/GameViewPort.h"
#include "Tarnwick/Session/SessionInterfaces/SessionKeyEvent.h"
#include "Tarnwick/Session/SessionInterfaces/TypedLineTextBox.h"
#include "Tarnwick/Window/CommandHistory.h"

#include <QPlainTextEdit>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TWGameSession;

class TWTypedLineTextBox : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TWTypedLineTextBox(std::weak_ptr<TWGameSession> session, QWidget* parent = nullptr);
    ~TWTypedLineTextBox() override;

    // What the session and the game-play delegate hold (weakly) of the box.
    std::shared_ptr<TypedLineTextBox> model() const { return model_; }

    // Locked (neither editable nor selectable) until a character logs in.
    void setEditable(bool editable);
    bool isEditable() const { return !isReadOnly(); }

    CommandHistory& history() { return history_; }

    // ---- the behaviours, callable directly ----
    // Whether replacing `from`..`to` (UTF-16 positions) with `replacement` may happen; may
    // instead apply a replacement macro's result itself (and then refuses the change).
    bool shouldChangeText(int from, int to, const QString& replacement);
    // Return: submits while the session plays live; false when not handled.
    bool submitTypedLine();
    void showOlderEntry();
    void showNewerEntry();
    void moveToRightEndOfLine();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;

private:
    void showEntry(const std::optional<std::string>& entry);
    bool insertChecked(const QString& text);

    std::weak_ptr<TWGameSession> session_;
    std::shared_ptr<TypedLineTextBox> model_;
    CommandHistory history_;
};
