/*
 * Edits and submits the player's typed line. Typed and pasted text goes through insertChecked to
 * shouldChangeText, which refuses text outside MacRoman and may let a replacement macro rewrite
 * the word just finished. Return goes to submitTypedLine, which runs the macro on the whole line,
 * records it in the history and gives it to the session. Model offers the same box to the session.
 * Macros and the session count in UTF-8 bytes while Qt counts in UTF-16 units, so positions are
 * converted at each crossing.
 */
#include "Tarnwick/Session/TWGameSession.h"
#include "datautils/MacRoman.h"
#include "Tarnwick/Window/TWTypedLineTextBox.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QPointer>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>

// ---- the session's view of the box ----

namespace {

// UTF-8 byte offset to a UTF-16 position in `text` (clamped; an offset inside a character
// counts up to that character's start).
int utf16Position(const QString& text, std::size_t utf8Offset) {
    // Decodes the bytes before the offset and counts the result. In "né!", where é takes two
    // bytes, offset 3 gives position 2; offset 99 is clamped to 4 and gives position 3.
    const QByteArray bytes = text.toUtf8();
    const std::size_t clamped = std::min<std::size_t>(utf8Offset, std::size_t(bytes.size()));
    return int(QString::fromUtf8(bytes.constData(), qsizetype(clamped)).size());
}

std::size_t utf8Offset(const QString& text, int utf16Pos) {
    // The reverse conversion: position 2 in "né!" gives offset 3. Positions outside the text are
    // clamped to its ends.
    return std::size_t(text.left(std::clamp<int>(utf16Pos, 0, int(text.size()))).toUtf8().size());
}

class Model final : public TypedLineTextBox {
public:
    explicit Model(TWTypedLineTextBox* box) : box_(box) {}
    std::string text() const override { return box_ ? box_->toPlainText().toStdString() : std::string(); }
    Range selectedRange() const override {
        if (!box_) return {};
        const QString t = box_->toPlainText();
        const QTextCursor c = box_->textCursor();
        const std::size_t start = utf8Offset(t, c.selectionStart());
        return {start, utf8Offset(t, c.selectionEnd()) - start};
    }
    void setText(const std::string& text) override {
        if (box_) box_->setPlainText(QString::fromStdString(text));
    }
    void selectAll() override {
        if (box_) box_->selectAll();
    }
    void replaceRange(Range range, const std::string& replacement) override {
        if (!box_) return;
        const QString t = box_->toPlainText();
        QTextCursor c = box_->textCursor();
        c.setPosition(utf16Position(t, range.location));
        // The length is capped so that location plus length cannot wrap round to a small number
        // and select backwards. A range reaching past the text then ends at the text's end.
        c.setPosition(utf16Position(t, range.location + std::min(range.length, std::size_t(-1) - range.location)),
                      QTextCursor::KeepAnchor);
        // Inserting through the cursor replaces the selection and can be undone, whereas
        // setPlainText discards the undo history. This path does not run shouldChangeText.
        c.insertText(QString::fromStdString(replacement));
        box_->setTextCursor(c);
    }

private:
    // The model is shared and may outlive the box; after that, reads give empty results and edits
    // do nothing.
    QPointer<TWTypedLineTextBox> box_;
};

}  // namespace

// ---- TWTypedLineTextBox ----

TWTypedLineTextBox::TWTypedLineTextBox(std::weak_ptr<TWGameSession> session, QWidget* parent)
    : QPlainTextEdit(parent), session_(std::move(session)), model_(std::make_shared<Model>(this)) {
    // Keeps Tab from moving the focus while the box is editable, so that keyPressEvent receives
    // it.
    setTabChangesFocus(false);
    setUndoRedoEnabled(true);
    setEditable(false);
}

TWTypedLineTextBox::~TWTypedLineTextBox() = default;

void TWTypedLineTextBox::setEditable(bool editable) {
    setReadOnly(!editable);
    // Must follow setReadOnly, which sets interaction flags of its own and would leave the text of
    // a read-only box selectable.
    setTextInteractionFlags(editable ? Qt::TextEditorInteraction : Qt::NoTextInteraction);
}

// True tells the caller to make the insertion. False means that it was refused, or that a macro
// replacement has already been written into the box here, separator included.
bool TWTypedLineTextBox::shouldChangeText(int from, int to, const QString& replacement) {
    const std::string utf8 = replacement.toStdString();
    if (!isMacRomanEncodable(utf8)) return false;  // refused whole, silently
    // Text that replaces a selection is accepted without running a macro.
    if (from != to) return true;

    QString newText = toPlainText();
    from = std::clamp<int>(from, 0, int(newText.size()));
    newText.insert(from, replacement);
    const int end = from + int(replacement.size());
    // An empty insertion at the very start leaves no character to examine.
    if (end < 1) return true;
    const QChar c = newText.at(end - 1);
    // A letter or digit means the word may still be growing, so the macro waits for a separator
    // such as a space or a full stop.
    if (c.isLetterOrNumber() || c.isSurrogate()) return true;

    auto session = session_.lock();
    if (!session) return true;
    const TWGameSession::State state = session->state();
    const auto* active = state.as<TWGameSession::State::active>();
    if (!active) return true;
    const auto& delegate = active->delegate;
    if (!delegate || !delegate->takesTypedInput()) return false;
    if (!active->macroContext) return true;

    // The macro gets the whole new line as its typed text and looks at the word typed just
    // before the separator (positions are UTF-8 offsets).
    const std::string line = newText.toStdString();
    // Typing a space after "gh" makes the line "gh " with end 3, so the separator's offset is 2,
    // just behind the word.
    const std::size_t separator = newText.left(end - 1).toStdString().size();
    const ReplacementMacroInvocationResult result = active->macroContext->invokeReplacementMacro(line, separator);
    // Applied whatever the outcome, and before the box is read again below, so the replacement
    // works on the text as it stands afterwards.
    delegate->applyMacroResult(result.results);
    const auto* success = std::get_if<ReplacementMacroInvocationResult::success>(&result.invocationOutcome);
    if (!success) return true;
    // The separator arrives through the replacement.
    const auto& r = success->replacedRange;
    const QString current = toPlainText();
    QTextCursor cursor = textCursor();
    cursor.setPosition(utf16Position(current, r.location));
    cursor.setPosition(utf16Position(current, r.location + std::min(r.length, std::size_t(-1) - r.location)),
                       QTextCursor::KeepAnchor);
    cursor.insertText(QString::fromStdString(success->replacementValue) + c);
    setTextCursor(cursor);
    // The separator is already in the box; returning true would insert it a second time.
    return false;
}

// Returns false, with nothing sent, when there is no session, it is not active or its delegate
// takes no typed input. keyPressEvent then treats Return as a line break.
bool TWTypedLineTextBox::submitTypedLine() {
    auto session = session_.lock();
    if (!session) return false;
    const TWGameSession::State state = session->state();
    const auto* active = state.as<TWGameSession::State::active>();
    if (!active || !active->delegate || !active->delegate->takesTypedInput()) return false;
    const auto& delegate = active->delegate;
    std::string text = toPlainText().toStdString();
    if (active->macroContext) {
        // Replacement macros see the whole line; what they make is written back into the box,
        // and the history keeps the line as it is sent.
        const ReplacementMacroInvocationResult replaced =
            active->macroContext->invokeReplacementMacro(text, text.size());
        delegate->applyMacroResult(replaced.results);
        if (const auto* success = std::get_if<ReplacementMacroInvocationResult::success>(&replaced.invocationOutcome)) {
            const QString current = toPlainText();
            const auto& r = success->replacedRange;
            QTextCursor cursor = textCursor();
            cursor.setPosition(utf16Position(current, r.location));
            cursor.setPosition(utf16Position(current, r.location + r.length), QTextCursor::KeepAnchor);
            cursor.insertText(QString::fromStdString(success->replacementValue));
            setTextCursor(cursor);
            // Read back from the box so that the line recorded and sent is the one the player
            // sees.
            text = toPlainText().toStdString();
        }
    }
    history_.resetCursor();
    history_.record(text);
    session->submitTypedLine(text);
    // The sent line stays in the box, selected: Return sends it again, and typing replaces it.
    selectAll();
    return true;
}

void TWTypedLineTextBox::showEntry(const std::optional<std::string>& entry) {
    // Without an entry to show, the current text and caret stay untouched.
    if (!entry) return;
    setPlainText(QString::fromStdString(*entry));
    moveCursor(QTextCursor::End);
}

void TWTypedLineTextBox::showOlderEntry() { showEntry(history_.stepBack(toPlainText().toStdString())); }

void TWTypedLineTextBox::showNewerEntry() { showEntry(history_.stepForward(toPlainText().toStdString())); }

void TWTypedLineTextBox::moveToRightEndOfLine() {
    QTextCursor cursor = textCursor();
    const int before = cursor.selectionEnd();
    QTextCursor moved = cursor;
    moved.clearSelection();
    moved.setPosition(before);
    moved.movePosition(QTextCursor::EndOfLine);
    // The first press moves the caret to the end of the line, a second one there adds a line
    // break. With "abc" and the caret at 1, it goes to 3, and the next press inserts the break.
    if (moved.position() == before && isEditable()) {
        cursor.insertText(QStringLiteral("\n"));
        setTextCursor(cursor);
    } else {
        setTextCursor(moved);
    }
}

// False also covers the case where a macro has made the edit itself, so it does not prove that the
// text is unchanged.
bool TWTypedLineTextBox::insertChecked(const QString& text) {
    if (isReadOnly()) return false;
    const QTextCursor cursor = textCursor();
    if (!shouldChangeText(cursor.selectionStart(), cursor.selectionEnd(), text)) return false;
    insertPlainText(text);
    return true;
}

void TWTypedLineTextBox::keyPressEvent(QKeyEvent* event) {
    // Keypad keys carry an extra modifier; without removing it, Ctrl with a keypad arrow would
    // fail the exact comparisons below.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (submitTypedLine()) return;
        if (isReadOnly()) return;
        // The break goes through the usual check, so an active session whose delegate takes no
        // typed input refuses it too.
        insertChecked(QStringLiteral("\n"));
        return;
    }
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
        selectAll();
        return;
    }
    if (mods == Qt::ControlModifier && (key == Qt::Key_Up || key == Qt::Key_Home)) {
        showOlderEntry();
        return;
    }
    if (mods == Qt::ControlModifier && (key == Qt::Key_Down || key == Qt::Key_End)) {
        showNewerEntry();
        return;
    }
    if ((mods == Qt::ControlModifier && key == Qt::Key_Right) || (mods == Qt::NoModifier && key == Qt::Key_End)) {
        moveToRightEndOfLine();
        return;
    }
    const QString text = event->text();
    // Printable characters take the checked path. Backspace, arrow keys and shortcuts fail this
    // test and reach the base class.
    const bool typesText = !text.isEmpty() && !(mods & (Qt::ControlModifier | Qt::MetaModifier)) &&
                           std::all_of(text.begin(), text.end(), [](QChar ch) { return ch.isPrint(); });
    if (typesText) {
        insertChecked(text);
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

bool TWTypedLineTextBox::canInsertFromMimeData(const QMimeData* source) const {
    return source && source->hasText() && QPlainTextEdit::canInsertFromMimeData(source);
}

void TWTypedLineTextBox::insertFromMimeData(const QMimeData* source) {
    if (!source || !source->hasText()) return;
    // Takes the plain text alone, and a paste or drop gets the same MacRoman and macro handling as
    // typing.
    insertChecked(source->text());
}

void TWTypedLineTextBox::inputMethodEvent(QInputMethodEvent* event) {
    // Composed text does not pass through insertChecked, so its encoding is checked here. Text
    // still being composed has an empty commit string and goes on to the base class.
    if (!event->commitString().isEmpty() && !isMacRomanEncodable(event->commitString().toStdString())) {
        event->accept();
        return;
    }
    QPlainTextEdit::inputMethodEvent(event);
}
