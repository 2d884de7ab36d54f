/*
 * Stacks a table above a one-line footer without gaps or outer margins.
 */
#include "Tarnwick/Auxiliary/SideTableContent.h"

#include <QVBoxLayout>

QLabel* layOutTableAndFooter(QWidget* view, QWidget* table, QWidget* footerBar, const QString& footerText,
                             const QString& footerName) {
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* footerLayout = new QVBoxLayout(footerBar);
    footerLayout->setContentsMargins(8, 4, 8, 4);
    auto* footer = new QLabel(footerText, footerBar);
    footer->setObjectName(footerName);
    footerLayout->addWidget(footer);
    // Stretch 1 gives the table the spare height, while the footer bar, with 0, stays at its
    // preferred height.
    layout->addWidget(table, 1);
    layout->addWidget(footerBar);
    return footer;
}
