/*
 * Paints the window's background picture with stretchable borders and, over a grey play-field
 * area, the splash artwork cut from that same picture. configure() derives the insets and the cut
 * from the image and the layout, and paintEvent draws nothing until it has run. When a play-field
 * area is set, the borders follow that rectangle and the splash fills it; otherwise fixed insets
 * apply and placeSplash fits the splash into the room the layout's margins leave.
 */
#include "Tarnwick/Window/TWDecorativeWindowFrameView.h"

#include <qdrawutil.h>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QStyleHints>
#include <QTimer>

#include <algorithm>
#include <cstdlib>

// ---- TWDecorativeWindowFrameView ----

TWDecorativeWindowFrameView::Data TWDecorativeWindowFrameView::Data::make(const QImage& image,
                                                                          const TWWindowDef& layout) {
    // The cap of 32768 keeps the conversion to int in range and bounds the picture that scaled()
    // may have to allocate.
    const int W = int(std::min<std::uint32_t>(layout.width, 1 << 15));
    const int H = int(std::min<std::uint32_t>(layout.height, 1 << 15));
    const TWWindowDefRect& P = layout.playField;
    const TWWindowDefRect& T = layout.textLog;
    Data data;
    data.layout = layout;
    // A picture of another size is stretched to the layout's size, so that layout coordinates
    // address its pixels directly.
    data.background = image.width() == W && image.height() == H ? image : image.scaled(W, H);
    // Insets that would overlap or fall outside the picture are held inside it (a bad layout must
    // not make the border drawing read outside the picture).
    const int top = std::clamp<int>(T.top, 0, H);
    const int left = std::clamp<int>(P.left, 0, W);
    // The second inset gets only what the first leaves: with H = 400, top = 300 and T.bottom =
    // 250, the wanted 150 becomes 100, so both together never exceed the height.
    const int bottom = std::clamp<int>(H - T.bottom, 0, H - top);
    const int right = std::clamp<int>(W - P.right, 0, W - left);
    data.capInsets = QMargins(left, top, right, bottom);

    // Corners are accepted in either order: left 300 and right 20 give x 20 and width 280.
    const int sx = std::min(P.left, P.right), sy = std::min(P.top, P.bottom);
    const int sw = std::abs(int(P.right) - int(P.left)), sh = std::abs(int(P.top) - int(P.bottom));
    const QRect cut = QRect(sx, sy, sw, sh).intersected(QRect(0, 0, data.background.width(), data.background.height()));
    if (!cut.isEmpty()) data.splashImage = data.background.copy(cut);
    data.splashInsets = QMargins(P.left, P.top, W - P.right, H - P.bottom);
    const int fieldLeft = std::clamp<int>(sx, 0, W), fieldTop = std::clamp<int>(sy, 0, H);
    // The right and bottom insets are what remains beyond the field: W = 600, sx = 20 and sw = 400
    // leave 180 on the right.
    data.fieldInsets = QMargins(fieldLeft, fieldTop, std::clamp(W - sx - sw, 0, W - fieldLeft),
                                std::clamp(H - sy - sh, 0, H - fieldTop));
    return data;
}

TWDecorativeWindowFrameView::TWDecorativeWindowFrameView(QWidget* parent) : QWidget(parent) {
    // A new palette repaints every widget; a scheme the style hints announce may come without one.
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, this, [this] { update(); });
#endif
}

bool TWDecorativeWindowFrameView::prefersDarkAppearance(const QPalette& palette) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    // A scheme the platform reports decides; an unknown one falls through to the lightness of the
    // window colour.
    switch (QGuiApplication::styleHints()->colorScheme()) {
    case Qt::ColorScheme::Dark: return true;
    case Qt::ColorScheme::Light: return false;
    default: break;
    }
#endif
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

void TWDecorativeWindowFrameView::setPlayFieldArea(const QRect& area) {
    if (fieldArea_ == area) return;
    fieldArea_ = area;
    update();
}

void TWDecorativeWindowFrameView::configure(const QImage& image, const TWWindowDef& layout) {
    data_ = Data::make(image, layout);
    update();
}

TWDecorativeWindowFrameView::SplashPlacement TWDecorativeWindowFrameView::placeSplash(const Data& data, QSizeF size) {
    const QMargins& m = data.splashInsets;
    SplashPlacement placement;
    placement.area =
        QRectF(m.left(), m.top(), size.width() - m.left() - m.right(), size.height() - m.top() - m.bottom());
    // A widget smaller than the insets gives a negative width or height, which isEmpty() also
    // catches; the splash then stays empty.
    if (data.splashImage.isNull() || placement.area.isEmpty()) return placement;
    const double sw = data.splashImage.width(), sh = data.splashImage.height();
    // The smaller ratio makes both sides fit without distortion: a 200 × 100 splash in a 500 × 300
    // area gets k = min(2.5, 3) = 2.5, so it is 500 × 250 with 25 free above and below.
    const double k = std::min(placement.area.width() / sw, placement.area.height() / sh);
    const QSizeF fitted(sw * k, sh * k);
    placement.splash = QRectF(placement.area.center().x() - fitted.width() / 2,
                              placement.area.center().y() - fitted.height() / 2, fitted.width(), fitted.height());
    return placement;
}

void TWDecorativeWindowFrameView::paintEvent(QPaintEvent*) {
    if (!data_) return;
    QPainter painter(this);
    // Pixel art: no smoothing when stretched.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const QPixmap background = QPixmap::fromImage(data_->background);
    if (prefersDarkAppearance(palette())) {
        // Multiplying needs the window colour beneath it: white parts of the picture then take on
        // that colour, and black stays black.
        painter.fillRect(rect(), palette().color(QPalette::Window));
        painter.setCompositionMode(QPainter::CompositionMode_Multiply);
    }
    SplashPlacement placement;
    if (fieldArea_) {
        const QRect& field = *fieldArea_;
        // Widths are used because QRect::right() lies one pixel short of the true edge. A field at
        // x 20, 600 wide, in an 800-wide widget leaves a right margin of 180.
        const QMargins target(field.left(), field.top(), width() - field.left() - field.width(),
                              height() - field.top() - field.height());
        qDrawBorderPixmap(&painter, rect(), target, background, background.rect(), data_->fieldInsets);
        placement.area = QRectF(field);
        placement.splash = QRectF(field);
        if (data_->splashImage.isNull()) placement.splash = QRectF();
    } else {
        // Equal source and target insets keep the corners at their pixel size; only the edges and
        // the middle stretch.
        qDrawBorderPixmap(&painter, rect(), data_->capInsets, background, background.rect(), data_->capInsets);
        placement = placeSplash(*data_, QSizeF(size()));
    }
    // Left in multiply mode, the grey and the splash would be tinted by the background beneath
    // them.
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (placement.area.isEmpty()) return;
    painter.fillRect(placement.area, QColor::fromRgbF(0.5, 0.5, 0.5));
    if (placement.splash.isEmpty()) return;
    // White shows wherever the splash picture is transparent.
    painter.fillRect(placement.splash, Qt::white);
    painter.drawImage(placement.splash, data_->splashImage);
}
