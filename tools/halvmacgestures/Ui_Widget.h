// The translator's form; the program never shows it.
#pragma once

#include <QCoreApplication>
#include <QPushButton>
#include <QTextEdit>
#include <QWidget>

// Plain holder of pointers, null until setupUi() runs. The given widget is the Qt parent of both
// children and deletes them, so the pointers must not be used after it is gone.
class Ui_Widget {
public:
    QTextEdit* textEdit_show = nullptr;
    QPushButton* pushButton = nullptr;

    void setupUi(QWidget* widget)
    {
        // A name the caller has already set is kept.
        if (widget->objectName().isEmpty())
            widget->setObjectName(QStringLiteral("Widget"));
        widget->resize(673, 522);
        QFont font;
        font.setPointSize(20);
        widget->setFont(font);
        widget->setMouseTracking(false);
        widget->setAcceptDrops(false);
        widget->setAutoFillBackground(true);
        textEdit_show = new QTextEdit(widget);
        textEdit_show->setObjectName(QStringLiteral("textEdit_show"));
        // Fixed positions without a layout: the children do not follow a resize.
        textEdit_show->setGeometry(QRect(10, 10, 651, 401));
        pushButton = new QPushButton(widget);
        pushButton->setObjectName(QStringLiteral("pushButton"));
        pushButton->setGeometry(QRect(80, 430, 115, 81));
        widget->setWindowTitle(QStringLiteral("Kestrivel"));
        // The third argument only guides translators.
        pushButton->setText(QCoreApplication::translate("Widget", "Clean", "Erase All, Start again"));
    }
};
