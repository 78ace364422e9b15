#include "QFlashWidget.h"

QFlashWidget::QFlashWidget(QWidget* parent)
    : QDialog(parent)
{
}
