#pragma once
// Dialog templates are laid out in dialog units: a quarter of the font's average
// character width across, an eighth of its height down.

#include <QFont>
#include <QRect>

class QWidget;

class CDialogUnits {
public:
    explicit CDialogUnits(const QFont& font);

    // The templates' font: 8 points of the system's sans-serif face.
    static QFont DialogFont();

    int X(int units) const;
    int Y(int units) const;
    QRect Rect(int x, int y, int width, int height) const;
    // Puts a control where its template puts it. A text control is widened to its
    // text where this font draws the text wider than the template's font did.
    void Place(QWidget* control, int x, int y, int width, int height, bool fitText = false) const;

private:
    int m_BaseX = 0;
    int m_BaseY = 0;
};
