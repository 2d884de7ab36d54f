#pragma once
// TWTypedLineTextBox: the box in which the player types speech and commands. It keeps its text
// representable in Mac OS Roman (the command text's character set), runs word-replacement macros
// when a separator is typed after a word, submits its text on Return while the session plays
// live, and steps through the history of submitted lines.
//
// Keys (Command is Ctrl): Return submits; Tab selects all; Ctrl+Up / Ctrl+Home shows an older
// history entry, Ctrl+Down / Ctrl+End a newer one; Ctrl+Right / End moves to the end of the line,
// and at the end already inserts a line break (how a second line is typed).

#include "Tarnwick/Session/SessionInterfaces/GameViewHooks.h"
#include "Tarnwick/Session/SessionInterfaces/SessionKeyEvent.h"
#include "Tarnwick/Session/SessionInterfaces/TypedLineTextBox.h"

#include <QPlainTextEdit>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TWGameSession;

// Submitted lines, oldest first, at most 100, the newest never repeated; a cursor for stepping.
class CommandHistory {
public:
    static constexpr std::size_t capacity = 100;

    void record(const std::string& line);
    // The entry to show for an older (back) or newer (forward) step from the box's `current`
    // text; nothing while the history is empty. Skips an entry equal to `current` once.
    std::optional<std::string> stepBack(const std::string& current);
    std::optional<std::string> stepForward(const std::string& current);
    void resetCursor() { cursor_.reset(); }

    const std::vector<std::string>& entries() const { return entries_; }
    std::optional<std::size_t> cursor() const { return cursor_; }

private:
    void back();
    void forward();

    std::vector<std::string> entries_;
    std::optional<std::size_t> cursor_;
};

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
