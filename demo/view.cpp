#include "view.h"

#include <QMdiArea>
#include <QPrintDialog>
#include <QPrinter>

#include <algorithm>

#include "doc.h"
#include "imagekit.h"
#include "offscreendc.h"
#include "resource.h"

QImage ImageToPicture(const CxImage &image) {
    const uint32_t width = image.GetWidth();
    const uint32_t height = image.GetHeight();
    const unsigned bpp = image.GetBpp();
    if (!image.IsValid()) {
        return QImage();
    }
    QImage picture;
    if (bpp == 24) {
        picture = QImage(int(width), int(height), QImage::Format_BGR888);
    } else {
        picture = QImage(int(width), int(height),
                         bpp == 1 ? QImage::Format_Mono : QImage::Format_Indexed8);
        QList<QRgb> colours;
        for (unsigned i = 0; i < image.GetNumColors(); ++i) {
            RGBQuad c = image.GetPaletteColor(i);
            bool clear = long(i) == image.GetTransIndex();
            colours.push_back(qRgba(c.red, c.green, c.blue, clear ? 0 : 255));
        }
        picture.setColorTable(colours);
    }
    if (picture.isNull()) {
        return picture;
    }
    // The kit keeps rows bottom-up; 1- and 8-bit rows have the same layout as Qt's.
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t *row = image.GetBits(height - 1 - y);
        uint8_t *line = picture.scanLine(int(y));
        if (bpp == 4) {
            for (uint32_t x = 0; x < width; ++x) {
                line[x] = (row[x / 2] >> ((x % 2) ? 0 : 4)) & 0x0f;
            }
        } else {
            std::copy(row, row + (size_t(width) * bpp + 7) / 8, line);
        }
    }
    bool transparentColour = bpp == 24 && image.GetTransIndex() >= 0;
    if (image.AlphaIsValid() || transparentColour) {
        picture = picture.convertToFormat(QImage::Format_ARGB32);
        RGBQuad key = image.GetTransColor();
        QRgb keyRgb = qRgb(key.red, key.green, key.blue);
        for (uint32_t y = 0; y < height; ++y) {
            auto *line = reinterpret_cast<QRgb *>(picture.scanLine(int(y)));
            for (uint32_t x = 0; x < width; ++x) {
                int alpha = qAlpha(line[x]);
                if (transparentColour && (line[x] | 0xff000000u) == keyRgb) {
                    alpha = 0;
                }
                alpha = alpha * image.AlphaGet(x, height - 1 - y) / 255;
                line[x] = qRgba(qRed(line[x]), qGreen(line[x]), qBlue(line[x]), alpha);
            }
        }
    }
    return picture;
}

CPavexView::CPavexView() : m_brHatch(QColor(191, 191, 191), Qt::DiagCrossPattern) {
    SetScrollSizes(QSize(0, 0));
}

bool CPavexView::OnCmdMsg(unsigned id, CCmdUI *ui) {
    static const MapEntry<CPavexView> map[] = {
        {ID_FILE_PRINT, &CPavexView::OnFilePrint, &CPavexView::OnUpdateFilePrint},
        {ID_FILE_PRINT_DIRECT, &CPavexView::OnFilePrint, &CPavexView::OnUpdateFilePrint},
    };
    return DispatchCmd(this, map, id, ui);
}

CPavexDoc *CPavexView::GetDocument() const {
    return static_cast<CPavexDoc *>(CScrollView::GetDocument());
}

void CPavexView::OnUpdate(CScrollView *sender, long hint) {
    const CxImage *image = GetDocument()->m_pImage;
    if (image != nullptr) {
        SetScrollSizes(QSize(int(image->GetWidth()), int(image->GetHeight())));
        if (hint == HINT_NEW_IMAGE) {
            SizeParentFrame(*image);
        }
    }
    CScrollView::OnUpdate(sender, hint);
}

// The frame grows or shrinks so that its client area shows the whole image, where the main
// window leaves room: up to 12 pixels short of the main window's client edge.
void CPavexView::SizeParentFrame(const CxImage &image) {
    CMDIChildWnd *frame = GetParentFrame();
    CWinApp *app = AfxGetApp();
    if (frame == nullptr || app == nullptr || !app->m_pMainWnd || frame->isMinimized() ||
        frame->isMaximized()) {
        return;
    }
    QMainWindow *main = app->m_pMainWnd.get();
    QRect frameRect(frame->mapToGlobal(QPoint(0, 0)), frame->size());
    QSize client = frame->widget()->size();
    QRect mainRect = main->frameGeometry();
    QRect mainClient = main->rect();
    int roomAcross = mainClient.right() + 1 - (frameRect.left() - mainRect.left()) - 12;
    int roomDown = mainClient.bottom() + 1 - (frameRect.top() - mainRect.top()) - 12;
    int width =
        (frameRect.width() - client.width()) + std::min(roomAcross, int(image.GetWidth()) + 4);
    int height =
        (frameRect.height() - client.height()) + std::min(roomDown, int(image.GetHeight()) + 4);
    frame->resize(width, height);
}

const QImage &CPavexView::Picture() {
    const CxImage *image = GetDocument()->m_pImage;
    if (image != m_pPictureOf) {
        m_picture = image != nullptr ? ImageToPicture(*image) : QImage();
        m_pPictureOf = image;
    }
    return m_picture;
}

void CPavexView::OnDraw(QPainter *target) {
    COffscreenDC dc(target, palette().color(QPalette::Base));
    if (!dc.IsOffscreen()) {
        return;
    }
    // The hatch covers the visible part of the window and the whole scroll range, anchored to
    // the document's origin in device pixels so that it moves with the image.
    QPoint scroll = GetScrollPosition();
    QRect background(QPoint(0, 0), viewport()->size());
    background.translate(scroll);
    background = background.united(QRect(QPoint(0, 0), GetTotalSize()));
    QPoint origin = dc.deviceTransform().map(QPoint(0, 0));
    QRect device = dc.deviceTransform().mapRect(background);
    dc.save();
    dc.setViewTransformEnabled(false);
    dc.setWorldMatrixEnabled(false);
    dc.setBrushOrigin(origin.x() % 8, origin.y() % 8);
    dc.fillRect(device, m_brHatch);
    dc.restore();
    const QImage &picture = Picture();
    if (!picture.isNull()) {
        dc.drawImage(QPoint(0, 0), picture);
    }
}

void CPavexView::OnUpdateFilePrint(CCmdUI *ui) {
    ui->Enable();
}

void CPavexView::OnFilePrint() {
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(GetDocument()->GetTitle());
    QPrintDialog dialog(&printer, this);
    if (AfxDoModal(dialog) != QDialog::Accepted) {
        return;
    }
    OnPrint(printer);
}

// The image at its physical size (pixels x printer dots per inch / image dots per inch), from
// 100 printer pixels right of and below the printable area's corner; an image that does not
// fit is scaled down to the printable area, keeping its aspect ratio. Transparent parts print
// white.
void CPavexView::OnPrint(QPrinter &printer) {
    const CxImage *image = GetDocument()->m_pImage;
    QPainter dc;
    if (!dc.begin(&printer) || image == nullptr) {
        return;
    }
    const unsigned long printerX = static_cast<unsigned long>(printer.logicalDpiX());
    const unsigned long printerY = static_cast<unsigned long>(printer.logicalDpiY());
    unsigned long width =
        image->GetWidth() * printerX / static_cast<unsigned long>(image->GetXDPI());
    unsigned long height =
        image->GetHeight() * printerY / static_cast<unsigned long>(image->GetYDPI());
    CxImage copy(FORMAT_UNKNOWN);
    if (!copy.Copy(*image, true, true, true)) {
        return;
    }
    const RGBQuad white{255, 255, 255, 0};
    if (copy.GetTransIndex() >= 0) {
        copy.SetPaletteColor(unsigned(copy.GetTransIndex()), white);
    }
    copy.SetTransColor(white);
    copy.AlphaStrip();
    copy.SetTransIndex(-1);
    const double roomX = printer.width() - 100.0;
    const double roomY = printer.height() - 100.0;
    double scale = std::min({1.0, roomX / double(width), roomY / double(height)});
    QRectF target(100, 100, double(width) * scale, double(height) * scale);
    dc.drawImage(target, ImageToPicture(copy));
}
