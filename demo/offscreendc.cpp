/*
 * Paints through a QPainter that begins on its own image; the destructor ends that painting before
 * it draws the image through the target painter, which must therefore outlive this object.
 */
#include "offscreendc.h"

COffscreenDC::COffscreenDC(QPainter *target, const QColor &background)
    : m_pDC(target), m_rect(target->hasClipping() ? target->clipBoundingRect().toAlignedRect()
                                                  : target->window()) {
    if (m_rect.isEmpty()) {
        return;
    }
    m_bitmap = QImage(m_rect.size(), QImage::Format_RGB32);
    if (m_bitmap.isNull()) {
        return;
    }
    m_bMemDC = begin(&m_bitmap);
    if (m_bMemDC) {
        // Maps m_rect's corner to the bitmap's pixel (0, 0).
        setWindow(m_rect);
        setViewport(0, 0, m_rect.width(), m_rect.height());
        fillRect(m_rect, background);
    }
}

COffscreenDC::~COffscreenDC() {
    if (m_bMemDC) {
        end();
        m_pDC->drawImage(m_rect.topLeft(), m_bitmap);
    }
}
