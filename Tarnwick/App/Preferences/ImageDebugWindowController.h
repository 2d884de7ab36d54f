#pragma once
// A debugging aid for the image data file: type an image id, see its bitmap drawn with its colour
// map, step to the previous or next drawable id (1 to 9999), export the picture as a PNG file.
// Reachable from the debug menu only. It changes nothing in the data file.

#include "Tarnwick/App/Preferences/PreferencesServices.h"

#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QImage;
class TWImageFile;

class ImageDebugViewController : public QWidget {
    Q_OBJECT
public:
    static constexpr std::uint32_t lastSteppedId = 9999;

    explicit ImageDebugViewController(PreferencesServices services, QWidget* parent = nullptr);

    void setRepresentedObject(std::shared_ptr<TWImageFile> file) { file_ = std::move(file); }
    const std::shared_ptr<TWImageFile>& representedObject() const { return file_; }

    // The typed id: digits with an optional "+", or "-" before zeros only; within 32 bits.
    static std::optional<std::uint32_t> parseImageId(const std::string& text);
    // The whole bitmap of `id` drawn with its colour map; a null image when it cannot be drawn.
    static QImage drawImage(const TWImageFile& file, std::uint32_t id);
    // Writes `png` to `destination` through a temporary file in the same folder and a rename, so a
    // failed export leaves no partial file. True on success.
    static bool writeFileAtomically(const std::filesystem::path& destination, const QByteArray& png);

    bool display(std::uint32_t id);
    void showImage();
    void previous();
    void next();
    void exportImage();
    void toggleAnimate() {}

    QLineEdit* imageId = nullptr;
    QLabel* imageView = nullptr;
    QPushButton* playButton = nullptr;

private:
    PreferencesServices services_;
    std::shared_ptr<TWImageFile> file_;
};

class ImageDebugWindowController : public QWidget {
    Q_OBJECT
public:
    explicit ImageDebugWindowController(PreferencesServices services, QWidget* parent = nullptr);

    void showWindow(std::shared_ptr<TWImageFile> file);
    ImageDebugViewController* controller = nullptr;
};
