#pragma once
// TWDecorativeWindowFrameView: the game window's background picture, stretched in its middle,
// with the play-field part of that picture shown as a splash in the play-field area. Under a
// dark desktop colour scheme the picture is multiplied over the window colour, so it darkens
// with the rest of the desktop; a change of scheme while running repaints it.

#include "Tarnwick/DataFiles/TWImageFile.h"

#include <QImage>
#include <QMargins>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;

class TWDecorativeWindowFrameView : public QWidget {
    Q_OBJECT
public:
    // What one configuration prepares, once, for every repaint.
    struct Data {
        TWWindowDef layout;
        QImage background;      // the whole picture at the layout's size
        QMargins capInsets;     // the part between them stretches; the borders keep their size
        QImage splashImage;     // the play-field part of the picture; null when it lies outside
        QMargins splashInsets;  // the play-field area's distance from the layout's edges
        QMargins fieldInsets;   // the same held inside the picture: the part that stays unstretched

        static Data make(const QImage& image, const TWWindowDef& layout);
    };

    explicit TWDecorativeWindowFrameView(QWidget* parent = nullptr);

    const std::optional<Data>& data() const { return data_; }
    // Main thread: prepares the pictures and repaints.
    void configure(const QImage& image, const TWWindowDef& layout);

    // Where the splash goes in a view of `size`: the grey play-field area and the splash fitted
    // into it keeping its proportions (centred).
    struct SplashPlacement {
        QRectF area;
        QRectF splash;
    };
    static SplashPlacement placeSplash(const Data& data, QSizeF size);

    // Main thread: where the play field lies now. The picture then follows the pane's
    // arrangement: the part of it beside and below the play field keeps its size and moves with
    // the field, only the field's own rows and columns stretch, and the splash fills the field.
    // Without an area the picture stretches between the layout's insets.
    void setPlayFieldArea(const QRect& area);

    // Whether the desktop's colour scheme is dark: as the style hints say where they know it,
    // otherwise whether `palette`'s window colour is dark.
    static bool prefersDarkAppearance(const QPalette& palette);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<Data> data_;
    std::optional<QRect> fieldArea_;
};
