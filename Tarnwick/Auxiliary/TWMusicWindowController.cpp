/*
 * Lays out a small composer window and plays its notes through the music helper. A press copies
 * the notes and instrument on the main thread, talks to the helper on a background queue, and
 * brings an Outcome back to the main thread, where finish() updates the button and editor. The
 * pending flag admits one request at a time, and the playing count tells a song's end timer
 * whether that song is still the current one. Widgets are touched on the main thread only.
 */
#include "Tarnwick/Auxiliary/TWMusicWindowController.h"

#include "Platform/Core/FatalError.h"
#include "Platform/Dispatch/Dispatch.h"
#include "HelperProtocols/TarnwickInstrument.h"
#include "Tarnwick/Helpers/MusicProxy.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <optional>

// Returns at once, since open() does not block; WA_DeleteOnClose frees the box when it is
// dismissed.
void showNotImplementedAlert(QWidget* window) {
    auto* alert = new QMessageBox(QMessageBox::Critical, QObject::tr("Not Implemented!"),
                                  QObject::tr("Not Implemented!"), QMessageBox::NoButton, window);
    alert->setObjectName("notImplementedAlert");
    alert->setInformativeText(QObject::tr("This feature hasn't been built yet."));
    alert->addButton(QObject::tr("Will Do!"), QMessageBox::AcceptRole);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    alert->open();
}

namespace {

// The row of the picker's chosen instrument; a picker filled from the same table always has one.
TarnwickInstrument selectedInstrument(const QComboBox& picker) {
    // The row is found by its shown name, not by the picker's index, so the texts in the picker
    // must match the table's names exactly.
    const std::string title = picker.currentText().toStdString();
    for (std::int64_t id = 0; id < TarnwickInstrument::count; ++id) {
        auto row = TarnwickInstrument::instrument(id);
        if (row.name == title) return row;
    }
    fatalError("Pane is hidden but nothing is selected, there's a bug");
}

QLineEdit* shownField(QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setReadOnly(true);  // shown only: nothing reads the fields back
    return field;
}

}  // namespace

// Result of one background request, copied to the main thread. When stopped is true no play was
// tried, so an empty answer means failure only when stopped is false.
struct TWMusicWindowController::Outcome {
    bool stopped = false;                   // the composer's song was playing and has stopped
    std::optional<MusicPlayAnswer> answer;  // the play answer; none when the helper did not answer
};

TWMusicWindowController::TWMusicWindowController(std::function<std::shared_ptr<MusicProxy>()> musicClient,
                                                 QWidget* parent)
    : QWidget(parent, Qt::Window), musicClient_(std::move(musicClient)) {
    setObjectName("TWMusicWindow");
    setWindowTitle(tr("Composer"));
    auto* layout = new QVBoxLayout(this);
    composerContent_ = new QPlainTextEdit(this);
    composerContent_->setObjectName("composerContent");
    composerContent_->setPlaceholderText(tr("Notes"));
    layout->addWidget(composerContent_, 1);

    auto* controls = new QHBoxLayout();
    composerInstrumentPicker_ = new QComboBox(this);
    composerInstrumentPicker_->setObjectName("composerInstrumentPicker");
    composerPlayButton_ = new QPushButton(tr("Play"), this);
    composerPlayButton_->setObjectName("composerPlayButton");
    exportButton_ = new QPushButton(tr("Export"), this);
    exportButton_->setObjectName("exportComposition");
    customToggle_ = new QCheckBox(tr("Hide Instrument Details"), this);
    customToggle_->setObjectName("customToggle");
    controls->addWidget(composerInstrumentPicker_);
    controls->addWidget(customToggle_);
    controls->addStretch(1);
    controls->addWidget(exportButton_);
    controls->addWidget(composerPlayButton_);
    layout->addLayout(controls);

    customMusicArea_ = new QWidget(this);
    customMusicArea_->setObjectName("customMusicArea");
    auto* grid = new QGridLayout(customMusicArea_);
    grid->setContentsMargins(0, 0, 0, 0);
    maxChord_ = shownField(customMusicArea_);
    midi_ = shownField(customMusicArea_);
    pitch_ = shownField(customMusicArea_);
    linger_ = new QCheckBox(tr("Linger"), customMusicArea_);
    linger_->setEnabled(false);
    grid->addWidget(new QLabel(tr("Chord size:"), customMusicArea_), 0, 0);
    grid->addWidget(maxChord_, 0, 1);
    grid->addWidget(new QLabel(tr("Program:"), customMusicArea_), 0, 2);
    grid->addWidget(midi_, 0, 3);
    grid->addWidget(new QLabel(tr("Pitch shift:"), customMusicArea_), 1, 0);
    grid->addWidget(pitch_, 1, 1);
    grid->addWidget(linger_, 1, 3);
    layout->addWidget(customMusicArea_);

    // The window's loading: the instruments in table order.
    composerInstrumentPicker_->clear();
    // Filled before the signals are connected: adding the first item changes the current index,
    // which would otherwise call selectPreset() during loading. The explicit call below fills the
    // fields once.
    for (std::int64_t id = 0; id < TarnwickInstrument::count; ++id)
        composerInstrumentPicker_->addItem(QString::fromStdString(TarnwickInstrument::instrument(id).name));

    connect(customToggle_, &QCheckBox::toggled, this, [this] { toggleCustom(); });
    connect(composerInstrumentPicker_, &QComboBox::currentIndexChanged, this, [this] { selectPreset(); });
    connect(composerPlayButton_, &QPushButton::clicked, this, [this] { playComposition(); });
    connect(exportButton_, &QPushButton::clicked, this, [this] { exportComposition(); });
    selectPreset();
    resize(480, 320);
}

TWMusicWindowController::~TWMusicWindowController() = default;

void TWMusicWindowController::toggleCustom() {
    const bool hide = customToggle_->isChecked();
    customMusicArea_->setHidden(hide);
    // Choices made while the area was hidden did not update the fields, so they are refilled when
    // it shows again.
    if (!hide) selectPreset();
}

void TWMusicWindowController::selectPreset() {
    // isHidden() rather than !isVisible(): in the constructor the window is not on screen yet, but
    // the area is not hidden either, so the fields still get filled.
    if (customMusicArea_->isHidden()) return;
    // An empty picker has index -1 and would end in selectedInstrument()'s fatal error.
    if (composerInstrumentPicker_->currentIndex() < 0) return;
    const InstrumentSetup setup = selectedInstrument(*composerInstrumentPicker_).setup;
    maxChord_->setText(QString::number(setup.maxChordSize));
    midi_->setText(QString::number(setup.instrument));
    pitch_->setText(QString::number(setup.pitchAdjustment));
    linger_->setChecked(setup.allowsLinger);
}

void TWMusicWindowController::playComposition() {
    // Notes and instrument are read here because the background block must not touch widgets.
    const std::string notes = composerContent_->toPlainText().toStdString();
    const TarnwickInstrument instrument = selectedInstrument(*composerInstrumentPicker_);
    auto client = musicClient_ ? musicClient_() : nullptr;
    // The pending check also covers direct calls to this method, which the disabled button does
    // not stop. Nothing has changed yet at this point, so returning needs no undoing.
    if (!client || pending_) return;
    pending_ = true;
    composerPlayButton_->setEnabled(false);
    QPointer<TWMusicWindowController> self(this);
    DispatchQueue::global(QualityOfService::userInitiated)->async([self, client, notes, id = instrument.id] {
        Outcome outcome;
        // Stop first: a press while the composer's song still sounds only stops it.
        outcome.stopped = client->stop(sessionId, performer);
        if (!outcome.stopped)
            outcome.answer =
                client->play(MusicPlayRequest{sessionId, performer, {performer}, id, 120, 100, false, notes});
        // Queued on the application object, so the block runs on the main thread even if the
        // window has been closed meanwhile; only there is the QPointer tested and used.
        QMetaObject::invokeMethod(
            qApp,
            [self, notes, outcome] {
                if (self) self->finish(notes, outcome);
            },
            Qt::QueuedConnection);
    });
}

void TWMusicWindowController::finish(const std::string& notes, const Outcome& outcome) {
    pending_ = false;
    composerPlayButton_->setEnabled(true);
    if (outcome.stopped) {
        // Makes the stopped song's timer stale. If the song started as count 5, the count is now 6
        // and its timer changes nothing.
        ++playingCount_;
        composerPlayButton_->setText(tr("Play"));
        return;
    }
    // A length in the answer means the song started; an answer without one carries messages
    // instead.
    if (outcome.answer && outcome.answer->length) {
        const std::uint64_t started = ++playingCount_;
        composerPlayButton_->setText(tr("Stop"));
        // Back to "Play" once the song has played, unless a stop or another start came first.
        const double seconds = *outcome.answer->length;
        // Seconds become milliseconds, so 2.5 gives 2500. The cap of one day, 86,400,000, keeps
        // the conversion to int in range. Infinity and NaN are sorted out first, because clamp
        // would pass NaN through; they give 0, which resets the label almost at once.
        const double milliseconds = std::isfinite(seconds) ? std::clamp(seconds * 1000.0, 0.0, 86'400'000.0) : 0.0;
        QPointer<TWMusicWindowController> self(this);
        QTimer::singleShot(int(milliseconds), this, [self, started] {
            if (self && self->playingCount_ == started) self->composerPlayButton_->setText(tr("Play"));
        });
        return;
    }
    // No answer at all is reported with the helper's crash text, in the same form as its own
    // messages.
    const std::vector<std::string> messages =
        outcome.answer ? outcome.answer->messages : std::vector<std::string>{MusicProxy::crashedText};
    // Messages go below the notes in angle brackets, one per line: A and B give a blank line, then
    // "<A" and "B>". They become part of the editor's text, so the next press sends them along
    // unless the user removes them.
    std::string text = notes + "\n\n<";
    for (std::size_t i = 0; i < messages.size(); ++i) text += (i ? "\n" : "") + messages[i];
    composerContent_->setPlainText(QString::fromStdString(text + ">"));
}

void TWMusicWindowController::exportComposition() {
    selectedInstrument(*composerInstrumentPicker_);
    showNotImplementedAlert(this);
}
