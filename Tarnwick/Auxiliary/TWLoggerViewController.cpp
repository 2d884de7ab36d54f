#include "Tarnwick/Auxiliary/TWLoggerViewController.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/Auxiliary/SideWindow.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/Session/TWGameSession.h"
#include "Tarnwick/Window/LogLineFormat.h"
#include "Tarnwick/Window/LogLinks.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>

TWLoggerViewController::TWLoggerViewController(TWGameSession& session, SideWindowEnvironment environment,
                                               std::size_t maximumCharacterCount)
    : session_(session),
      environment_(std::move(environment)),
      maximumCharacterCount_(maximumCharacterCount),
      // The file keeps every line; the window only the newest (a guard against text without end,
      // a looping macro's messages), and so do the lines that wait for it.
      pending_(environment_.textLogLineLimit.value_or(maximumShownLineCount), maximumCharacterCount) {}

TWLoggerViewController::~TWLoggerViewController() {
    // The view belongs to the window when there is one; a view never put in one goes with us.
    if (view_ && !view_->parent()) delete view_.data();
}

QWidget* TWLoggerViewController::view() {
    if (view_) return view_;
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* findBar = new QWidget(view);
    auto* findLayout = new QHBoxLayout(findBar);
    findLayout->setContentsMargins(6, 4, 6, 4);
    auto* field = new QLineEdit(findBar);
    field->setPlaceholderText(QStringLiteral("Find"));
    field->setClearButtonEnabled(true);
    auto* notFound = new QLabel(QStringLiteral("Not found"), findBar);
    QPalette quiet = notFound->palette();
    quiet.setColor(QPalette::WindowText, quiet.color(QPalette::PlaceholderText));
    notFound->setPalette(quiet);
    notFound->hide();
    auto* done = new QPushButton(QStringLiteral("Done"), findBar);
    findLayout->addWidget(field, 1);
    findLayout->addWidget(notFound);
    findLayout->addWidget(done);
    findBar->hide();

    // Lays out only what it shows: a flood of text into a full window costs what it brings.
    auto* text = new LogTextView(view);
    text->setObjectName(QStringLiteral("textLogView"));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Text from other players: only http, https and mailto addresses are ever opened.
    QObject::connect(text, &LogTextView::anchorClicked, text, [](const QUrl& url) { openLink(url, openWithDesktop); });

    layout->addWidget(findBar);
    layout->addWidget(text, 1);

    std::weak_ptr<TWLoggerViewController> weak = weak_from_this();
    QObject::connect(field, &QLineEdit::returnPressed, field, [weak] {
        if (auto self = weak.lock()) self->findNext(false);
    });
    // A sign about the last search only.
    QObject::connect(field, &QLineEdit::textChanged, notFound, &QLabel::hide);
    QObject::connect(done, &QPushButton::clicked, findBar, [weak] {
        if (auto self = weak.lock()) self->hideFindBar();
    });
    // Escape closes the bar from anywhere in the view while it shows (and only then: otherwise
    // the key is not the view's).
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), view);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    escape->setEnabled(false);
    QObject::connect(escape, &QShortcut::activated, view, [weak] {
        if (auto self = weak.lock()) self->hideFindBar();
    });
    auto* findShortcut = new QShortcut(QKeySequence::Find, view);
    QObject::connect(findShortcut, &QShortcut::activated, view, [weak] {
        if (auto self = weak.lock()) self->showFindBar();
    });

    // Lines that come while the window is closed wait (within the window's bounds) and are laid
    // out once, when it is shown again; so do those that came before it was made.
    text->setRefresh([weak] {
        if (auto self = weak.lock()) self->showPending();
    });

    view_ = view;
    textView_ = text;
    findField_ = field;
    notFound_ = notFound;
    escape_ = escape;
    return view;
}

bool TWLoggerViewController::textViewHasFocus() const { return textView_ && textView_->hasFocus(); }

void TWLoggerViewController::showFindBar() {
    view();
    if (auto* bar = findField_->parentWidget()) bar->show();
    escape_->setEnabled(true);
    findField_->setFocus();
    findField_->selectAll();
}

void TWLoggerViewController::hideFindBar() {
    if (!findField_) return;
    if (auto* bar = findField_->parentWidget()) bar->hide();
    notFound_->hide();
    escape_->setEnabled(false);
    if (textView_) textView_->setFocus();
}

void TWLoggerViewController::findNext(bool backwards) {
    if (!textView_ || !findField_ || findField_->text().isEmpty()) return;
    const QString wanted = findField_->text();
    QTextDocument::FindFlags flags;
    if (backwards) flags |= QTextDocument::FindBackward;
    // Searched in the document, not through the view: the view scrolls to its cursor wherever
    // that goes, and a search that finds nothing moves neither.
    QTextDocument* document = textView_->document();
    QTextCursor found = document->find(wanted, textView_->textCursor(), flags);
    if (found.isNull()) {
        // Wrap around once.
        QTextCursor from(document);
        from.movePosition(backwards ? QTextCursor::End : QTextCursor::Start);
        found = document->find(wanted, from, flags);
    }
    notFound_->setVisible(found.isNull());
    if (!found.isNull()) textView_->setTextCursor(found);
}

bool TWLoggerViewController::isScrolledToBottom(const QScrollBar& scroller) {
    if (scroller.maximum() <= scroller.minimum()) return true;
    const float position =
        float(scroller.value() - scroller.minimum()) / float(scroller.maximum() - scroller.minimum());
    return position >= 0.9999999f;
}

void TWLoggerViewController::report(const std::string& text) { session_.appendClientMessage(text); }

void TWLoggerViewController::startLog(const std::string& characterName) {
    dispatchPreconditionOnMain();
    file_.reset();
    pending_.clear();
    if (textView_) textView_->clear();
    const AppDefaults defaults(environment_.resolvedStore());
    const auto folder = defaults.getFolderUrl(DefaultsKey::textLogFolder);
    if (!folder) return;
    if (session_.movies().isPlayingMovieNow() &&
        !environment_.resolvedStore().boolForKey(DefaultsKey::textLogsForMovies))
        return;
    file_ = TextLogFile::start(*folder, characterName, environment_.currentTime(),
                               [this](const std::string& text) { report(text); });
}

void TWLoggerViewController::append(const std::vector<TWSessionLog::Line>& lines) {
    if (lines.empty()) return;
    // One prefix for the batch: the time at which it reached the text log. The batch is written
    // here and now: the session log already folds what waits for the main queue into one batch,
    // and a further main-queue block per batch would undo that.
    std::string prefix;
    if (environment_.resolvedStore().boolForKey(DefaultsKey::textLogTimestamps))
        prefix = TWSessionLog::formatTimestamp(environment_.currentTime());
    write(prefix, lines);
}

void TWLoggerViewController::write(const std::string& prefix, const std::vector<TWSessionLog::Line>& lines) {
    if (file_) {
        std::string text;
        for (const auto& line : lines) {
            text += prefix;
            text += line.text;
            text += '\n';
        }
        file_->write(text);
    }
    pending_.add(lines, QString::fromStdString(prefix), false);
    if (textView_ && textView_->isVisible()) textView_->refreshSoon();
}

void TWLoggerViewController::showPending() {
    if (!textView_ || pending_.empty()) return;
    QScrollBar* scroller = textView_->verticalScrollBar();
    const bool atBottom = !scroller || isScrolledToBottom(*scroller);
    const int keptPosition = scroller ? scroller->value() : 0;

    QFont prefixFont = textView_->font();
    prefixFont.setPointSizeF(std::max(1.0, prefixFont.pointSizeF() - 1));
    prefixFont.setWeight(QFont::Light);
    prefixFont.setItalic(true);
    QTextCharFormat prefixFormat;
    prefixFormat.setFont(prefixFont);
    prefixFormat.setForeground(QColor(142, 142, 147));
    pending_.moveInto(*textView_->document(), textView_->font(), textView_->palette(), prefixFormat);
    if (!scroller) return;
    if (atBottom)
        scroller->setValue(scroller->maximum());
    else
        scroller->setValue(keptPosition);
}
