/*
 * Builds a toast from its delegate's answers and passes button clicks back to that delegate. The
 * constructor asks for colour, message and choices once, so later changes in the delegate don't
 * show. A click reaches clickedButton, which tells the delegate if it still lives and then has the
 * top bar dismiss the toast. Without a delegate the toast comes up with no text or buttons, in the
 * default colour.
 */
#include "Tarnwick/Window/AlertToastViewController.h"

#include "Tarnwick/Window/TopBarController.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>

// The palette in force at the first call decides the colour for good; later palette changes have
// no effect.
QColor AlertToastDelegate::defaultBackgroundColor() {
    static const QColor color = [] {
        QColor accent = QApplication::palette().color(QPalette::Highlight);
        accent.setAlphaF(0.5);
        return accent;
    }();
    return color;
}

QColor AlertToastDelegate::backgroundColor(const AlertToastViewController&) { return defaultBackgroundColor(); }

AlertToastViewController::AlertToastViewController(std::weak_ptr<AlertToastDelegate> delegate, QWidget* parent)
    : QWidget(parent), delegate_(std::move(delegate)) {
    setObjectName("AlertToast");
    auto delegateNow = delegate_.lock();
    // The delegate gets a half-built toast here: label_ is still null, so backgroundColor must not
    // call messageText().
    QColor fill = delegateNow ? delegateNow->backgroundColor(*this) : AlertToastDelegate::defaultBackgroundColor();

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The box: a filled frame without border, its content 8 points inside each edge.
    auto* box = new QFrame(this);
    box->setObjectName("AlertToastBox");
    box->setAutoFillBackground(true);
    QPalette palette = box->palette();
    palette.setColor(QPalette::Window, fill);
    box->setPalette(palette);
    box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    outer->addWidget(box);

    row_ = new QHBoxLayout(box);
    row_->setContentsMargins(8, 8, 8, 8);
    label_ = new QLabel(box);
    label_->setWordWrap(true);  // wrap instead of widening the window
    label_->setText(delegateNow ? QString::fromStdString(delegateNow->message(*this)) : QString());
    // The text's own width is ignored; the stretch factor below gives the label whatever width the
    // buttons leave.
    label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // At most ten lines: a longer message is cut off below its tenth line.
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label_->setMaximumHeight(kMaximumLines * label_->fontMetrics().lineSpacing());
    row_->addWidget(label_, 1, Qt::AlignBottom);

    buttonContainer_ = new QWidget(box);
    auto* buttons = new QHBoxLayout(buttonContainer_);
    buttons->setContentsMargins(0, 0, 0, 0);
    if (delegateNow) {
        for (const auto& choice : delegateNow->choices(*this)) {
            auto* button = new QPushButton(QString::fromStdString(choice.label), buttonContainer_);
            button->setProperty("tag", choice.tag);
            // The tag is captured by value because choice refers into a vector that is gone after
            // the loop.
            connect(button, &QPushButton::clicked, this, [this, tag = choice.tag] { clickedButton(tag); });
            buttons->addWidget(button);
        }
    }
    row_->addWidget(buttonContainer_, 0, Qt::AlignBottom);
}

QString AlertToastViewController::messageText() const { return label_->text(); }

std::vector<QPushButton*> AlertToastViewController::buttons() const {
    auto list = buttonContainer_->findChildren<QPushButton*>();
    return {list.begin(), list.end()};
}

void AlertToastViewController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A message taller than the buttons centres them; otherwise they share its last line.
    Qt::Alignment wanted = label_->height() > buttonContainer_->height() ? Qt::AlignVCenter : Qt::AlignBottom;
    // Both items change together, so checking the buttons' item is enough; setting an unchanged
    // alignment would invalidate the layout at every resize.
    if (row_->itemAt(1) && row_->itemAt(1)->alignment() != wanted) {
        row_->setAlignment(label_, wanted);
        row_->setAlignment(buttonContainer_, wanted);
    }
}

void AlertToastViewController::clickedButton(int tag) {
    // The delegate may dismiss other things; keep it alive for the call.
    if (auto delegate = delegate_.lock()) delegate->toastClicked(*this, tag);
    // Comes after the delegate's call, which is handed this toast; with no top bar set, the toast
    // stays.
    if (topBar_) topBar_->dismissViewController(this);
}
