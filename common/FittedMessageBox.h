// Message boxes whose title fits their window. A QMessageBox sizes itself to
// its text only, so a short text gets a window narrower than its title and the
// window manager cuts the title ("Nuvra… nager").
#pragma once

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

namespace nuvra {

// Room a title bar needs beside the title: its buttons, icon and margins.
constexpr int kTitleBarExtra = 180;

// Widens the box so that its title and the title bar's buttons fit.
inline void fitTitle(QMessageBox& box)
{
    QFont font = QApplication::font();
    font.setBold(true);
    const int wanted = QFontMetrics(font).horizontalAdvance(box.windowTitle()) + kTitleBarExtra;
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Fixed, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
}

// A modal box of the given icon whose title fits; the clicked button.
inline QMessageBox::StandardButton showFittedBox(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                                 const QString& text,
                                                 QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                                 QMessageBox::StandardButton defaultButton = QMessageBox::NoButton)
{
    QMessageBox box(icon, title, text, buttons, parent);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    fitTitle(box);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

} // namespace nuvra
