/*
 * Puts one indicator on each screen and reduces the answers to a chosen screen number or a
 * rejection. In board-tap mode the emit_ functions raise signals whose slots act on the first
 * entry of m_indicators, the current screen: advancing removes it, selecting takes its number. In
 * mouse mode the answer comes from an indicator's selectScreen signal. Both ways of choosing meet
 * in selectScreenNumber, which stores the result before it ends the dialog.
 */
#include "QScreenSelector.h"

#include "ScreenIndicator.h"

#include <QApplication>
#include <QDebug>
#include <QDesktopWidget>
#include <QGuiApplication>
#include <QScreen>

QScreenSelector::QScreenSelector(int screens, bool boardTap, int family)
    : QDialog(QApplication::desktop()), m_bBoardTap(boardTap)
{
    const QList<QScreen*> all = QGuiApplication::screens();
    for (int i = 0; i < screens; ++i) {
        // An index beyond the screens Qt reports gets a null rectangle instead of reading past the
        // list.
        const QRect geometry = i < all.size() ? all[i]->geometry() : QRect();
        auto* indicator = new ScreenIndicator(this, i, geometry, boardTap, family);
        m_indicators.append(indicator);
        indicator->setEnabled(true);
        if (i == 0 && m_bBoardTap)
            indicator->setCurrentScreen(true);
        connect(indicator, &ScreenIndicator::selectScreen, this, &QScreenSelector::selectScreenNumber);
        indicator->show();
    }
    move(0, 0);
    resize(1, 1);
    show();
    connect(this, &QScreenSelector::advance, this, &QScreenSelector::onAdvance);
    connect(this, &QScreenSelector::exit, this, &QScreenSelector::onExit);
    connect(this, &QScreenSelector::select, this, &QScreenSelector::onSelect);
}

void QScreenSelector::emit_advance()
{
    if (m_bBoardTap)
        emit advance();
}

void QScreenSelector::emit_exit()
{
    if (m_bBoardTap)
        emit exit();
}

void QScreenSelector::emit_select()
{
    if (m_bBoardTap)
        emit select();
}

void QScreenSelector::accept()
{
    QDialog::accept();
}

void QScreenSelector::onAdvance()
{
    if (m_indicators.isEmpty()) {
        reject();
        return;
    }
    // The indicator leaves the list but stays on show, greyed out, as a child of this dialog. With
    // two screens the first tap makes screen 1 current and the second empties the list, which
    // rejects.
    m_indicators.takeFirst()->invalidateScreen();
    if (m_indicators.isEmpty()) {
        reject();
        return;
    }
    m_indicators.first()->setCurrentScreen(true);
    for (int i = 1; i < m_indicators.size(); ++i)
        m_indicators[i]->setCurrentScreen(false);
}

void QScreenSelector::onSelect()
{
    if (m_indicators.isEmpty()) {
        reject();
        return;
    }
    selectScreenNumber(m_indicators.first()->screen(), m_indicators.first()->screenName());
}

void QScreenSelector::onExit()
{
    reject();
}

void QScreenSelector::selectScreenNumber(int buttonID, const QString& name)
{
    qDebug() << "Selected button screen" << buttonID << name;
    m_screen = buttonID;
    m_screenName = name;
    // ScreenIndicator::quit sends -1, so a negative number means the user cancelled.
    if (buttonID < 0)
        reject();
    else
        accept();
}
