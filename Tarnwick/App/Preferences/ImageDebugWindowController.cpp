/*
 * Turns a typed image id into a picture on screen or a PNG file. The step buttons and the show
 * action end in display, which draws the id through drawImage and changes the label only when that
 * gave a picture; exportImage draws the id anew and writes the encoded bytes through a save panel.
 * The text field is the only record of the current id, so each action parses it again. An id that
 * cannot be parsed or drawn ends the action quietly, with the last picture still shown. The window
 * around the view supplies the image file, without which nothing is drawn.
 */
#include "Tarnwick/App/Preferences/ImageDebugWindowController.h"

#include "Platform/Core/WholeNumber.h"
#include "Tarnwick/DataFiles/TWImageFile.h"
#include "Tarnwick/Window/WindowFront.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QVBoxLayout>

#include <limits>

std::optional<std::uint32_t> ImageDebugViewController::parseImageId(const std::string& text) {
    // "-" passes only before zeros: a negative id is no id.
    const auto value = parseWholeNumber(text);
    // The range is checked before the cast, which would otherwise wrap: 4294967295 passes, while
    // 4294967297 would come out as id 1.
    if (!value || *value < 0 || *value > std::int64_t(std::numeric_limits<std::uint32_t>::max())) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

QImage ImageDebugViewController::drawImage(const TWImageFile& file, std::uint32_t id) {
    try {
        const TWImageInfo info = file.imageInfo(id);
        (void)info;
        // The whole bitmap as one picture, coloured as its definition says; no frames are cut.
        const PixelImage picture = file.image(id);
        if (picture.isNull()) return {};
        // The pixels go in without conversion, so the rows must already hold 32-bit premultiplied
        // ARGB. The new image starts with undefined contents, and the loop below overwrites each
        // of its rows.
        QImage image(picture.width(), picture.height(), QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < picture.height(); ++y) {
            // The count is in pixels, not bytes. Each row's start is asked of both sides, so
            // neither has to store its rows back to back.
            std::copy_n(picture.row(y), picture.width(), reinterpret_cast<std::uint32_t*>(image.scanLine(y)));
        }
        return image;
    } catch (...) {
        // Missing records, an unreadable bitmap or colour map: not drawable.
        return {};
    }
}

bool ImageDebugViewController::writeFileAtomically(const std::filesystem::path& destination, const QByteArray& png) {
    QSaveFile file(QString::fromStdString(destination.string()));
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (file.write(png) != png.size()) {
        file.cancelWriting();
        return false;
    }
    // Only commit puts the file in place under its final name; on a return before it, an existing
    // file at the destination stays as it was.
    return file.commit();
}

// The widgets are made without a parent and become children of this view once their layout is
// installed on it, so none is deleted by hand. Nothing is drawn yet: the field only starts out at
// id 1.
ImageDebugViewController::ImageDebugViewController(PreferencesServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)) {
    imageId = new QLineEdit(QStringLiteral("1"));
    auto* previousButton = new QPushButton(tr("Previous"));
    auto* nextButton = new QPushButton(tr("Next"));
    auto* showButton = new QPushButton(tr("Show"));
    auto* exportButton = new QPushButton(tr("Export…"));
    playButton = new QPushButton(tr("Play"));
    imageView = new QLabel;
    imageView->setAlignment(Qt::AlignCenter);
    imageView->setMinimumSize(200, 200);
    auto* scroll = new QScrollArea;
    scroll->setWidget(imageView);
    scroll->setWidgetResizable(true);

    auto* controls = new QHBoxLayout;
    controls->addWidget(previousButton);
    controls->addWidget(imageId);
    controls->addWidget(nextButton);
    controls->addWidget(showButton);
    controls->addWidget(playButton);
    controls->addWidget(exportButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(scroll, 1);

    connect(imageId, &QLineEdit::returnPressed, this, [this] { showImage(); });
    connect(showButton, &QPushButton::clicked, this, [this] { showImage(); });
    connect(previousButton, &QPushButton::clicked, this, [this] { previous(); });
    connect(nextButton, &QPushButton::clicked, this, [this] { next(); });
    connect(exportButton, &QPushButton::clicked, this, [this] { exportImage(); });
    connect(playButton, &QPushButton::clicked, this, [this] { toggleAnimate(); });
}

// Safe to use as a probe: false means no file or no drawable picture, and the label is then
// untouched. The minimum size is taken per side, so a 500 by 120 picture asks for 500 by 200.
bool ImageDebugViewController::display(std::uint32_t id) {
    if (!file_) return false;
    const QImage image = drawImage(*file_, id);
    if (image.isNull()) return false;
    imageView->setPixmap(QPixmap::fromImage(image));
    // The scroll area fits the label to its view; a picture larger than the view scrolls instead
    // of being cropped.
    imageView->setMinimumSize(image.size().expandedTo(QSize(200, 200)));
    return true;
}

void ImageDebugViewController::showImage() {
    if (auto id = parseImageId(imageId->text().toStdString())) display(*id);
}

void ImageDebugViewController::previous() {
    const auto id = parseImageId(imageId->text().toStdString());
    if (!id || *id <= 1) return;
    // Starts at the nearer of the id below and the last stepped id: from 20000 the first try is
    // 9999, from 5 it is 4. The early return for 0 and 1 keeps the subtraction from wrapping, and
    // the unsigned counter ends the loop on reaching 0. When nothing below can be drawn, field and
    // picture stay.
    for (std::uint32_t candidate = std::min<std::uint32_t>(*id - 1, lastSteppedId); candidate >= 1; --candidate) {
        if (display(candidate)) {
            imageId->setText(QString::number(candidate));
            return;
        }
    }
}

void ImageDebugViewController::next() {
    const auto id = parseImageId(imageId->text().toStdString());
    // Widened to 64 bits because 4294967295 + 1 would wrap to 0 in 32 bits and pass the test. From
    // 9998 one candidate is left, from 9999 none.
    if (!id || std::uint64_t(*id) + 1 > lastSteppedId) return;
    for (std::uint32_t candidate = *id + 1; candidate <= lastSteppedId; ++candidate) {
        if (display(candidate)) {
            imageId->setText(QString::number(candidate));
            return;
        }
    }
}

void ImageDebugViewController::exportImage() {
    if (!file_) return;
    const auto id = parseImageId(imageId->text().toStdString());
    if (!id) return;
    // Drawn from the id in the field, which may have been edited since the picture on screen was
    // shown.
    const QImage image = drawImage(*file_, *id);
    if (image.isNull()) return;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG") || png.isEmpty()) return;
    auto panel = services_.chooseSaveLocation ? services_.chooseSaveLocation
                                              : PreferencesServices::SavePanelAsync(&PreferencesServices::qtSavePanel);
    // The panel may answer much later, so the callback owns a copy of the finished PNG and uses
    // nothing of this view; later changes to the field or the file do not reach the export.
    panel(window(), "png", [png](std::optional<std::filesystem::path> destination) {
        // A failed write leaves nothing behind and is not reported, as a cancel is not.
        if (destination) writeFileAtomically(*destination, png);
    });
}

// Qt::Window keeps this a window of its own even when it has a parent, which then still owns it.
ImageDebugWindowController::ImageDebugWindowController(PreferencesServices services, QWidget* parent)
    : QWidget(parent, Qt::Window) {
    setWindowTitle(tr("Image Debug"));
    controller = new ImageDebugViewController(std::move(services));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(controller);
    resize(520, 420);
}

// Handing over a file draws nothing by itself: the label keeps its picture until a display
// succeeds.
void ImageDebugWindowController::showWindow(std::shared_ptr<TWImageFile> file) {
    controller->setRepresentedObject(std::move(file));
    makeKeyAndOrderFront(*this);
}
