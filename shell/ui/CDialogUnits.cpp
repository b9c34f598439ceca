/*
 * Converts dialog units to pixels for one font, measured once in the constructor. Rect and Place
 * build on X and Y, whose integer division drops fractions.
 */
#include "shell/ui/CDialogUnits.h"

#include <QApplication>
#include <QFontMetrics>
#include <QWidget>

CDialogUnits::CDialogUnits(const QFont& font)
{
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // Dividing 52 letters' width by 26 gives twice the average, so adding 1 before halving rounds
    // it: 338 pixels give 13, then 14 / 2 = 7.
    m_BaseX = (letters / 26 + 1) / 2;
    m_BaseY = metrics.height();
}

QFont CDialogUnits::DialogFont()
{
    QFont font = QApplication::font();
    font.setFamily("Sans Serif");
    font.setPointSize(8);
    return font;
}

int CDialogUnits::X(int units) const
{
    return units * m_BaseX / 4;
}

int CDialogUnits::Y(int units) const
{
    return units * m_BaseY / 8;
}

QRect CDialogUnits::Rect(int x, int y, int width, int height) const
{
    return QRect(X(x), Y(y), X(width), Y(height));
}

void CDialogUnits::Place(QWidget* control, int x, int y, int width, int height, bool fitText) const
{
    QRect rect = Rect(x, y, width, height);
    if (fitText) {
        // The control only grows, right and down; its top left corner stays put.
        const QSize hint = control->sizeHint();
        if (hint.width() > rect.width())
            rect.setWidth(hint.width());
        if (hint.height() > rect.height())
            rect.setHeight(hint.height());
    }
    control->setGeometry(rect);
}
