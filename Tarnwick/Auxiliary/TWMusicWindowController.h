#pragma once
// The composer: a debugging window for trying out music notation outside the game. The user
// types notes, picks one of the game's instruments and plays the piece through the music helper
// exactly as performed music is played, for the performer "TUNEHELPER" in session -1 (which no
// game session uses); a second press stops it. It also shows the chosen instrument's setup.
//
// The helper may take seconds to answer (or never answer): its requests run on a background
// queue while the window stays responsive, and the play button is disabled until they are done.

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class MusicProxy;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The alert for a feature that is not built: a window-modal message on `window` when given,
// else an application-modal one; nothing follows its button.
void showNotImplementedAlert(QWidget* window);

class TWMusicWindowController final : public QWidget {
    Q_OBJECT
public:
    static constexpr std::int64_t sessionId = -1;
    static constexpr const char* performer = "TUNEHELPER";

    // `musicClient` gives the application's music client, or null while there is none.
    explicit TWMusicWindowController(std::function<std::shared_ptr<MusicProxy>()> musicClient,
                                     QWidget* parent = nullptr);
    ~TWMusicWindowController() override;

    // Shows the custom area (the chosen instrument's setup) while the toggle is off.
    void toggleCustom();
    // Fills the custom fields from the chosen instrument while they are shown.
    void selectPreset();
    // Stops the composer's song when it still plays, else plays the notes.
    void playComposition();
    void exportComposition();

    // Raised at every start and stop, so that the end of an earlier song resets nothing.
    std::uint64_t playingCount() const { return playingCount_; }
    // A play or stop request is waiting for the helper.
    bool requestPending() const { return pending_; }

    QPlainTextEdit* composerContent() const { return composerContent_; }
    QComboBox* composerInstrumentPicker() const { return composerInstrumentPicker_; }
    QPushButton* composerPlayButton() const { return composerPlayButton_; }
    QCheckBox* customToggle() const { return customToggle_; }
    QWidget* customMusicArea() const { return customMusicArea_; }
    QLineEdit* maxChord() const { return maxChord_; }
    QLineEdit* midi() const { return midi_; }
    QLineEdit* pitch() const { return pitch_; }
    QCheckBox* linger() const { return linger_; }

private:
    struct Outcome;
    void finish(const std::string& notes, const Outcome& outcome);

    std::function<std::shared_ptr<MusicProxy>()> musicClient_;
    QPlainTextEdit* composerContent_ = nullptr;
    QComboBox* composerInstrumentPicker_ = nullptr;
    QPushButton* composerPlayButton_ = nullptr;
    QPushButton* exportButton_ = nullptr;
    QCheckBox* customToggle_ = nullptr;
    QWidget* customMusicArea_ = nullptr;
    QLineEdit* maxChord_ = nullptr;
    QLineEdit* midi_ = nullptr;
    QLineEdit* pitch_ = nullptr;
    QCheckBox* linger_ = nullptr;
    std::uint64_t playingCount_ = 0;
    bool pending_ = false;
};
