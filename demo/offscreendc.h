// COffscreenDC: paints into a bitmap of the area being painted and puts it on the target in
// one copy when it goes, so nothing drawn in between flickers.
#ifndef RULOX_DEMO_OFFSCREENDC_H
#define RULOX_DEMO_OFFSCREENDC_H

#include <QImage>
#include <QPainter>
#include <QRect>

class COffscreenDC : public QPainter {
public:
    // Drawing goes to a bitmap of the target's clip box, in the target's logical coordinates,
    // filled with `background` first. When the bitmap cannot be made, nothing is drawn.
    COffscreenDC(QPainter *target, const QColor &background);
    // Copies the drawing to the target.
    ~COffscreenDC();
    COffscreenDC(const COffscreenDC &) = delete;
    COffscreenDC &operator=(const COffscreenDC &) = delete;

    // False when the bitmap could not be made.
    bool IsOffscreen() const { return m_bMemDC; }
    // The area being painted, in the target's logical coordinates.
    QRect Area() const { return m_rect; }

private:
    QImage m_bitmap;
    QPainter *m_pDC;
    QRect m_rect;
    bool m_bMemDC = false;
};

#endif // RULOX_DEMO_OFFSCREENDC_H
