/*
 * Shows a document's image with zoom and scroll bars, keeps linked views in step and prints.
 * Painting converts the kit's image into a cached QImage, and ZoomedPart() scales just the
 * rectangle being painted. Zoom commands set m_fit first and then go through SetZoom(), which
 * changes zoom and scroll position, passes both to the linked views and refreshes the command
 * states. m_zoom relates image pixels to scroll positions, so the scroll sizes are recomputed
 * whenever it changes. Scrolling also ends in MoveLinkedViews(), where a shared flag stops views
 * from moving each other in circles.
 */
#include "view.h"

#include <QMdiArea>
#include <QPrintDialog>
#include <QPrinter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "doc.h"
#include "imagekit.h"
#include "mainfrm.h"
#include "offscreendc.h"
#include "resource.h"

namespace {

// The zooms Zoom In and Zoom Out step through.
const double kZooms[] = {1.0 / 16, 1.0 / 8, 1.0 / 6, 1.0 / 4, 1.0 / 3, 1.0 / 2, 2.0 / 3, 1.0,
                         3.0 / 2,  2.0,     3.0,     4.0,     6.0,     8.0,     16.0};
// Taken from the ends of kZooms, which must stay in ascending order: the zoom steps find their
// neighbours in it by binary search.
const double kMinZoom = kZooms[0];
const double kMaxZoom = kZooms[std::size(kZooms) - 1];

// Pixels with bit value 1 in [from, to) of a one-bit row.
int CountOnes(const uchar *row, int from, int to) {
    // Bit 7 of a byte is its leftmost pixel. Single bits are counted up to a byte boundary, then
    // whole bytes, then the bits left over: for [6, 17) that is pixels 6 and 7, byte 1, and pixel
    // 16.
    int count = 0;
    while (from < to && (from & 7) != 0) {
        count += (row[from >> 3] >> (7 - (from & 7))) & 1;
        ++from;
    }
    while (from + 8 <= to) {
        count += __builtin_popcount(row[from >> 3]);
        from += 8;
    }
    while (from < to) {
        count += (row[from >> 3] >> (7 - (from & 7))) & 1;
        ++from;
    }
    return count;
}

// The source pixels [first, last) that zoomed pixel `z` covers, at least one.
void Cover(int z, double zoom, int size, int &first, int &last) {
    // At zoom 1/4, pixel 3 covers source pixels [12, 16); at zoom 2 it covers [1, 2). Keeping last
    // above first means ZoomedPart() never divides by an empty area.
    first = std::min(size - 1, int(std::floor(z / zoom)));
    last = std::min(size, std::max(first + 1, int(std::floor((z + 1) / zoom))));
}

// The size of the image at `zoom`, at least one pixel each way.
QSize Zoomed(QSize size, double zoom) {
    // The 1e-9 makes up for rounding when a fitted zoom, itself a quotient, is multiplied back and
    // lands just under a whole number. Without it the image could come out one pixel short.
    return QSize(std::max(1, int(std::floor(size.width() * zoom + 1e-9))),
                 std::max(1, int(std::floor(size.height() * zoom + 1e-9))));
}

} // namespace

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
        // QImage has no 4-bit format, so 4-bit images are widened to one byte per pixel.
        picture = QImage(int(width), int(height),
                         bpp == 1 ? QImage::Format_Mono : QImage::Format_Indexed8);
        QList<QRgb> colours;
        for (unsigned i = 0; i < image.GetNumColors(); ++i) {
            RGBQuad c = image.GetPaletteColor(i);
            // The transparent palette entry gets alpha 0, which carries over when the picture is
            // converted to ARGB below.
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
                // The left pixel of each pair is in the high half of the byte: 0x5A gives 5, then
                // 10.
                line[x] = (row[x / 2] >> ((x % 2) ? 0 : 4)) & 0x0f;
            }
        } else {
            // Copies just the bytes that hold pixels, rounded up: 10 one-bit pixels take 2 bytes.
            // Padding at the end of a row is left out, so the two row strides need not agree.
            std::copy(row, row + (size_t(width) * bpp + 7) / 8, line);
        }
    }
    // A 24-bit image has no palette entry to make transparent, so its transparent colour is
    // matched pixel by pixel. One-bit images without alpha skip this block and stay Format_Mono,
    // which ZoomedPart() needs for its counting path.
    bool transparentColour = bpp == 24 && image.GetTransIndex() >= 0;
    if (image.AlphaIsValid() || transparentColour) {
        picture = picture.convertToFormat(QImage::Format_ARGB32);
        RGBQuad key = image.GetTransColor();
        QRgb keyRgb = qRgb(key.red, key.green, key.blue);
        for (uint32_t y = 0; y < height; ++y) {
            auto *line = reinterpret_cast<QRgb *>(picture.scanLine(int(y)));
            for (uint32_t x = 0; x < width; ++x) {
                int alpha = qAlpha(line[x]);
                // Both sides are made opaque, so the comparison looks at colour alone.
                if (transparentColour && (line[x] | 0xff000000u) == keyRgb) {
                    alpha = 0;
                }
                // Multiplies the two alphas, so a pixel made transparent by its colour stays so,
                // whatever the alpha channel holds.
                alpha = alpha * image.AlphaGet(x, height - 1 - y) / 255;
                line[x] = qRgba(qRed(line[x]), qGreen(line[x]), qBlue(line[x]), alpha);
            }
        }
    }
    return picture;
}

// `part` is in zoomed pixels, as scroll positions are. One-bit pictures are averaged by counting
// bits, so thin lines fade to grey when shrunk instead of dropping out; other formats go to the
// painter.
QImage ZoomedPart(const QImage &picture, double zoom, const QRect &part) {
    QImage out(part.size(), QImage::Format_ARGB32_Premultiplied);
    if (out.isNull() || part.isEmpty()) {
        return out;
    }
    if (picture.format() != QImage::Format_Mono) {
        // Other pictures: the covered piece, scaled by the painter.
        QRect source(
            QPoint(int(std::floor(part.left() / zoom)), int(std::floor(part.top() / zoom))),
            QPoint(int(std::ceil((part.right() + 1) / zoom)),
                   int(std::ceil((part.bottom() + 1) / zoom))));
        // The corners are rounded outwards and then cut to the picture, so partly covered source
        // pixels are included.
        source = source.intersected(picture.rect());
        out.fill(Qt::transparent);
        QPainter painter(&out);
        // Smoothing is used for shrinking only; enlarged pixels keep sharp edges.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, zoom < 1);
        // The piece starts on a whole source pixel, which may lie left of or above `part`. At zoom
        // 4 with part.left() = 10 the source starts at pixel 2, drawn at 2 * 4 - 10 = -2.
        painter.drawImage(QRectF(source.left() * zoom - part.left(),
                                 source.top() * zoom - part.top(), source.width() * zoom,
                                 source.height() * zoom),
                          picture.copy(source));
        return out;
    }
    // Premultiplied colours can be averaged channel by channel, alpha included, and match the
    // format of `out`.
    const QRgb colours[2] = {qPremultiply(picture.color(0)), qPremultiply(picture.color(1))};
    // The source columns of each output pixel are the same for every row, so they are worked out
    // once.
    std::vector<int> first(size_t(part.width())), last(size_t(part.width()));
    for (int x = 0; x < part.width(); ++x) {
        Cover(part.left() + x, zoom, picture.width(), first[size_t(x)], last[size_t(x)]);
    }
    std::vector<int> ones(size_t(part.width()));
    for (int y = 0; y < part.height(); ++y) {
        int top = 0;
        int bottom = 0;
        Cover(part.top() + y, zoom, picture.height(), top, bottom);
        std::fill(ones.begin(), ones.end(), 0);
        for (int row = top; row < bottom; ++row) {
            const uchar *bits = picture.constScanLine(row);
            for (size_t x = 0; x < ones.size(); ++x) {
                ones[x] += CountOnes(bits, first[x], last[x]);
            }
        }
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (size_t x = 0; x < ones.size(); ++x) {
            const int all = (last[x] - first[x]) * (bottom - top);
            const int one = ones[x];
            // One source pixel, as at zoom 1 and above: its bit picks the colour directly.
            if (all == 1) {
                line[x] = colours[one];
                continue;
            }
            auto mix = [&](int shift) {
                int c0 = int((colours[0] >> shift) & 0xff);
                int c1 = int((colours[1] >> shift) & 0xff);
                // The average weighted by bit counts, with all / 2 added to round to nearest. With
                // 4 ones among 16 pixels, 0 being 255 and 1 being 0, it is (255 * 12 + 8) / 16 =
                // 191.
                return uint((c0 * (all - one) + c1 * one + all / 2) / all) << shift;
            };
            line[x] = mix(24) | mix(16) | mix(8) | mix(0);
        }
    }
    return out;
}

CPavexView::CPavexView() : m_brHatch(QColor(191, 191, 191), Qt::DiagCrossPattern) {
    SetScrollSizes(QSize(0, 0));
}

bool CPavexView::OnCmdMsg(unsigned id, CCmdUI *ui) {
    static const MapEntry<CPavexView> map[] = {
        {ID_FILE_PRINT, &CPavexView::OnFilePrint, &CPavexView::OnUpdateFilePrint},
        {ID_FILE_PRINT_DIRECT, &CPavexView::OnFilePrint, &CPavexView::OnUpdateFilePrint},
        {ID_VIEW_ZOOM_IN, &CPavexView::OnZoomIn, &CPavexView::OnUpdateZoomIn},
        {ID_VIEW_ZOOM_OUT, &CPavexView::OnZoomOut, &CPavexView::OnUpdateZoomOut},
        {ID_VIEW_ACTUAL_SIZE, &CPavexView::OnActualSize, &CPavexView::OnUpdateHasImage},
        {ID_VIEW_FIT_WIDTH, &CPavexView::OnFitWidth, &CPavexView::OnUpdateHasImage},
        {ID_VIEW_FIT_PAGE, &CPavexView::OnFitPage, &CPavexView::OnUpdateHasImage},
        {ID_VIEW_DIFFERENCES, &CPavexView::OnDifferences, &CPavexView::OnUpdateDifferences},
        {ID_INDICATOR_ZOOM, nullptr, &CPavexView::OnUpdateIndicatorZoom},
    };
    return DispatchCmd(this, map, id, ui);
}

CPavexDoc *CPavexView::GetDocument() const {
    return static_cast<CPavexDoc *>(CScrollView::GetDocument());
}

void CPavexView::OnUpdate(CScrollView *sender, long hint) {
    const CxImage *image = GetDocument()->m_pImage.get();
    if (hint == HINT_NEW_IMAGE || hint == HINT_NEW_PAGE) {
        m_pPictureOf = nullptr; // a new image may stand where the old one was
    }
    if (image != nullptr) {
        UpdateScrollSizes();
        if (hint == HINT_NEW_IMAGE) {
            // The frame is resized before ApplyFit(), because a fitted zoom depends on the view's
            // size.
            SizeParentFrame(*image);
        }
        ApplyFit();
    }
    CScrollView::OnUpdate(sender, hint);
}

void CPavexView::UpdateScrollSizes() {
    const CxImage *image = GetDocument()->m_pImage.get();
    if (image != nullptr) {
        SetScrollSizes(Zoomed(QSize(int(image->GetWidth()), int(image->GetHeight())), m_zoom));
    }
}

// The frame grows or shrinks so that its client area shows the whole image, where the MDI
// area leaves room: the whole frame stays up to 12 pixels short of the area's edges.
void CPavexView::SizeParentFrame(const CxImage &image) {
    CMDIChildWnd *frame = GetParentFrame();
    CWinApp *app = AfxGetApp();
    if (frame == nullptr || app == nullptr || !app->m_pMainWnd || frame->isMinimized() ||
        frame->isMaximized()) {
        return;
    }
    QSize room = app->m_pMainWnd->GetMdiClientSize();
    // What the frame adds around the view: borders and title bar.
    QSize chrome = frame->size() - frame->widget()->size();
    QSize shown = Zoomed(QSize(int(image.GetWidth()), int(image.GetHeight())), m_zoom);
    // With 800 pixels of room, the frame at x = 100, 10 pixels of chrome and an image 500 wide,
    // this is min(688, 514) = 514.
    int width = std::min(room.width() - frame->x() - 12, chrome.width() + shown.width() + 4);
    int height = std::min(room.height() - frame->y() - 12, chrome.height() + shown.height() + 4);
    frame->resize(width, height);
}

const QImage &CPavexView::Picture() {
    const CxImage *image = GetDocument()->m_pImage.get();
    // The cache is keyed by the image's address, which is why OnUpdate() clears m_pPictureOf when
    // it hears of a new image or page.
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
    // With both transforms off, the hatch is drawn in device pixels. They have to be back on
    // before the layers, whose positions are logical coordinates.
    dc.setViewTransformEnabled(false);
    dc.setWorldMatrixEnabled(false);
    // The pattern repeats every 8 pixels, so the remainder is enough to anchor it to the origin.
    dc.setBrushOrigin(origin.x() % 8, origin.y() % 8);
    dc.fillRect(device, m_brHatch);
    dc.restore();
    const QImage &picture = Picture();
    if (picture.isNull()) {
        // The background still reaches the target, as dc's destructor copies it.
        return;
    }
    // The removed ink comes second and so lies over the page.
    const QImage *layers[] = {&picture, m_bDifferences ? &GetDocument()->RemovedInk() : nullptr};
    QRect part = dc.Area().intersected(QRect(QPoint(0, 0), GetTotalSize()));
    for (const QImage *layer : layers) {
        // Only the part being painted is drawn, so that a large page costs no more than the
        // window it shows in.
        if (layer != nullptr && !layer->isNull() && !part.isEmpty()) {
            dc.drawImage(part.topLeft(), ZoomedPart(*layer, m_zoom, part));
        }
    }
}

// With 800 x 600 available and an image of 1000 x 2000, Page gives min(0.8, 0.3) = 0.3. Width
// starts at 0.8, but 1600 rows exceed 600, so a scroll bar of 16 pixels makes it 784 / 1000 =
// 0.784.
double CPavexView::FitZoom(Fit fit) const {
    const CxImage *image = GetDocument()->m_pImage.get();
    if (image == nullptr) {
        return m_zoom;
    }
    const double width = image->GetWidth();
    const double height = image->GetHeight();
    const int frame = 2 * frameWidth();
    // Measured from the whole widget, not the viewport, which changes as scroll bars come and go.
    // Otherwise each fit could change the size that the next one starts from.
    const double across = std::max(1, this->width() - frame);
    const double down = std::max(1, this->height() - frame);
    double zoom = across / width;
    if (fit == Fit::Page) {
        zoom = std::min(zoom, down / height);
    } else if (std::floor(height * zoom) > down) {
        // A vertical scroll bar will take part of the width.
        zoom = std::max(1.0, across - verticalScrollBar()->sizeHint().width()) / width;
    }
    return std::clamp(zoom, kMinZoom, kMaxZoom);
}

void CPavexView::ApplyFit() {
    if (m_fit != Fit::None) {
        ZoomTo(FitZoom(m_fit), QPoint(0, 0));
    }
}

void CPavexView::ZoomTo(double zoom, QPoint anchor) {
    zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
    // The image point under `anchor`, taken before the zoom and scroll sizes change. With scroll
    // 100 and anchor 50, going from zoom 1 to 2 keeps point 150 in place by scrolling to 150 * 2 -
    // 50 = 250.
    QPointF point = QPointF(GetScrollPosition() + anchor) / m_zoom;
    m_zoom = zoom;
    // Comes before the scroll bars are set, since QScrollBar limits a value to its current range.
    UpdateScrollSizes();
    QPointF scroll = point * zoom - anchor;
    horizontalScrollBar()->setValue(int(std::lround(scroll.x())));
    verticalScrollBar()->setValue(int(std::lround(scroll.y())));
    viewport()->update();
}

void CPavexView::SetZoom(double zoom, QPoint anchor) {
    ZoomTo(zoom, anchor);
    // Needed even though scrolling already moves the linked views: a zoom that leaves both scroll
    // bar values unchanged causes no scroll event.
    MoveLinkedViews();
    CWinApp *app = AfxGetApp();
    if (app != nullptr && app->m_pMainWnd) {
        app->m_pMainWnd->UpdateCommandUI();
    }
}

void CPavexView::FollowView(const CPavexView &other) {
    // Taking over the fit mode as well means that a later resize of this view refits it in the
    // same way.
    m_fit = other.m_fit;
    m_zoom = other.m_zoom;
    UpdateScrollSizes();
    horizontalScrollBar()->setValue(other.horizontalScrollBar()->value());
    verticalScrollBar()->setValue(other.verticalScrollBar()->value());
    viewport()->update();
}

std::vector<CPavexView *> CPavexView::LinkedViews() const {
    std::vector<CPavexView *> views;
    CWinApp *app = AfxGetApp();
    // The casts here and below are unchecked: they rely on the main window being a CMainFrame and
    // on the template's documents and views being CPavexDoc and CPavexView.
    auto *main = app != nullptr ? static_cast<CMainFrame *>(app->m_pMainWnd.get()) : nullptr;
    if (main == nullptr || !main->m_bLinkScrolling) {
        return views;
    }
    for (const auto &document : GetDocument()->GetDocTemplate()->GetDocuments()) {
        auto *page = static_cast<CPavexDoc *>(document.get());
        // This view's own document passes the test too, so other windows on the same document are
        // linked as well.
        if (page->GetPageFamily() != GetDocument()->GetPageFamily() || page->m_pImage == nullptr) {
            continue;
        }
        for (CScrollView *view : page->GetViews()) {
            if (view != this) {
                views.push_back(static_cast<CPavexView *>(view));
            }
        }
    }
    return views;
}

// Linked views take this view's zoom and place; while they move, they move no others.
void CPavexView::MoveLinkedViews() {
    // One flag for all views: setting the scroll bars in FollowView() calls the other view's
    // scrollContentsBy(), which comes back here and must stop.
    static bool moving = false;
    if (moving || GetDocument() == nullptr || GetDocument()->m_pImage == nullptr) {
        return;
    }
    moving = true;
    for (CPavexView *view : LinkedViews()) {
        view->FollowView(*this);
    }
    moving = false;
}

void CPavexView::scrollContentsBy(int dx, int dy) {
    CScrollView::scrollContentsBy(dx, dy);
    MoveLinkedViews();
}

void CPavexView::resizeEvent(QResizeEvent *event) {
    CScrollView::resizeEvent(event);
    if (m_fit != Fit::None && GetDocument() != nullptr && GetDocument()->m_pImage != nullptr) {
        // Scroll bars that appear or vanish resize the viewport and can bring this call again;
        // FitZoom() then gives the same zoom, since it goes by the outer size.
        SetZoom(FitZoom(m_fit), QPoint(0, 0));
    }
}

// Ctrl + wheel zooms around the pointer; the wheel alone scrolls.
void CPavexView::wheelEvent(QWheelEvent *event) {
    if (!(event->modifiers() & Qt::ControlModifier) || GetDocument()->m_pImage == nullptr) {
        CScrollView::wheelEvent(event);
        return;
    }
    int steps = event->angleDelta().y() / 120;
    if (steps == 0) {
        event->accept();
        return;
    }
    m_fit = Fit::None;
    double zoom = m_zoom;
    for (int i = 0; i < std::abs(steps); ++i) {
        // The next table zoom above or below, once per step: two steps up from 1.0 give 2.0, and
        // one step down from a fitted 0.8 gives 2/3. The shortened search ranges stop at the first
        // and last entries, and the 1e-9 keeps a zoom already in the table from being found as its
        // own neighbour.
        zoom = steps > 0
                   ? *std::upper_bound(std::begin(kZooms), std::end(kZooms) - 1, zoom + 1e-9)
                   : *(std::lower_bound(std::begin(kZooms) + 1, std::end(kZooms), zoom - 1e-9) - 1);
    }
    SetZoom(zoom, event->position().toPoint());
    event->accept();
}

void CPavexView::OnZoomIn() {
    // Cleared before SetZoom(), which copies m_fit to the linked views; otherwise the next resize
    // would undo the chosen zoom.
    m_fit = Fit::None;
    QPoint centre(viewport()->width() / 2, viewport()->height() / 2);
    SetZoom(*std::upper_bound(std::begin(kZooms), std::end(kZooms) - 1, m_zoom + 1e-9), centre);
}

void CPavexView::OnZoomOut() {
    m_fit = Fit::None;
    QPoint centre(viewport()->width() / 2, viewport()->height() / 2);
    SetZoom(*(std::lower_bound(std::begin(kZooms) + 1, std::end(kZooms), m_zoom - 1e-9) - 1),
            centre);
}

void CPavexView::OnActualSize() {
    m_fit = Fit::None;
    SetZoom(1.0, QPoint(viewport()->width() / 2, viewport()->height() / 2));
}

void CPavexView::OnFitWidth() {
    m_fit = Fit::Width;
    SetZoom(FitZoom(Fit::Width), QPoint(0, 0));
}

void CPavexView::OnFitPage() {
    m_fit = Fit::Page;
    SetZoom(FitZoom(Fit::Page), QPoint(0, 0));
}

void CPavexView::OnUpdateHasImage(CCmdUI *ui) {
    ui->Enable(GetDocument()->m_pImage != nullptr);
}

void CPavexView::OnUpdateZoomIn(CCmdUI *ui) {
    // An exact comparison is enough: stepping up ends on the table's last entry itself, and
    // ZoomTo() clamps to the same value.
    ui->Enable(GetDocument()->m_pImage != nullptr && m_zoom < kMaxZoom);
}

void CPavexView::OnUpdateZoomOut(CCmdUI *ui) {
    ui->Enable(GetDocument()->m_pImage != nullptr && m_zoom > kMinZoom);
}

void CPavexView::OnDifferences() {
    // Belongs to this view alone; linked views keep their own setting.
    m_bDifferences = !m_bDifferences;
    viewport()->update();
}

void CPavexView::OnUpdateDifferences(CCmdUI *ui) {
    ui->Enable(GetDocument()->IsLineRemovalResult());
    ui->SetCheck(m_bDifferences);
}

void CPavexView::OnUpdateIndicatorZoom(CCmdUI *ui) {
    ui->Enable(GetDocument()->m_pImage != nullptr);
    // Rounded to a whole percent: 2/3 shows as 67% and 1/16 as 6%.
    ui->SetText(GetDocument()->m_pImage != nullptr ? QString("%1%").arg(std::lround(m_zoom * 100))
                                                   : QString());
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
    const CxImage *image = GetDocument()->m_pImage.get();
    QPainter dc;
    if (!dc.begin(&printer) || image == nullptr) {
        return;
    }
    const unsigned long printerX = static_cast<unsigned long>(printer.logicalDpiX());
    const unsigned long printerY = static_cast<unsigned long>(printer.logicalDpiY());
    // Multiplying before dividing keeps the precision: 2480 pixels at 300 dpi on a 600 dpi printer
    // become 4960 dots.
    unsigned long width =
        image->GetWidth() * printerX / static_cast<unsigned long>(image->GetXDPI());
    unsigned long height =
        image->GetHeight() * printerY / static_cast<unsigned long>(image->GetYDPI());
    CxImage copy(FORMAT_UNKNOWN);
    // Flattening works on a copy, so the document's image keeps its transparency.
    if (!copy.Copy(*image, true, true, true) || !FlattenOnWhite(copy)) {
        return;
    }
    const double roomX = printer.width() - 100.0;
    const double roomY = printer.height() - 100.0;
    // The 1.0 keeps small images from being enlarged, and one factor for both directions keeps the
    // aspect ratio. With 4860 dots of room, a width of 4960 gives about 0.98.
    double scale = std::min({1.0, roomX / double(width), roomY / double(height)});
    QRectF target(100, 100, double(width) * scale, double(height) * scale);
    dc.drawImage(target, ImageToPicture(copy));
}
