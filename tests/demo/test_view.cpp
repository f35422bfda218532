// The view: the image over the hatch, scrolling, the window sized to the image, printing, and
// a picture of the main window.
#include <QLabel>
#include <QPrintDialog>
#include <QPrinter>
#include <QScrollBar>
#include <QStatusBar>

#include <zlib.h>

#include <array>
#include <cmath>

#include <QSettings>

#include "session.h"

namespace {

const QRgb kHatch = qRgb(191, 191, 191);

// The drawing operations of every page of a PDF file, its compressed streams inflated.
QByteArray PdfContent(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    QByteArray pdf = file.readAll();
    QByteArray content;
    qsizetype at = 0;
    while ((at = pdf.indexOf("stream\n", at)) >= 0) {
        at += 7;
        qsizetype end = pdf.indexOf("endstream", at);
        QByteArray stream = pdf.mid(at, end - at);
        QByteArray out(1 << 20, '\0');
        uLongf size = uLongf(out.size());
        if (uncompress(reinterpret_cast<Bytef *>(out.data()), &size,
                       reinterpret_cast<const Bytef *>(stream.constData()),
                       uLong(stream.size())) == Z_OK) {
            content += out.left(qsizetype(size));
        } else {
            content += stream;
        }
        content += '\n';
    }
    return content;
}

// Where a PDF page draws its one image, in points from the page's top-left corner: the unit
// square through the transformation in force at "Do" (the "cm" matrices, saved and restored
// by "q" and "Q").
QRectF PdfImagePlacement(const QByteArray &content, double pageHeight) {
    using Matrix = std::array<double, 6>;
    auto multiply = [](const Matrix &m, const Matrix &n) {
        return Matrix{m[0] * n[0] + m[1] * n[2],        m[0] * n[1] + m[1] * n[3],
                      m[2] * n[0] + m[3] * n[2],        m[2] * n[1] + m[3] * n[3],
                      m[4] * n[0] + m[5] * n[2] + n[4], m[4] * n[1] + m[5] * n[3] + n[5]};
    };
    QList<QByteArray> words = content.simplified().split(' ');
    std::vector<Matrix> stack{{1, 0, 0, 1, 0, 0}};
    QRectF placement;
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (words[i] == "q") {
            stack.push_back(stack.back());
        } else if (words[i] == "Q" && stack.size() > 1) {
            stack.pop_back();
        } else if (words[i] == "cm" && i >= 6) {
            Matrix m;
            for (int k = 0; k < 6; ++k) {
                m[size_t(k)] = words[i - 6 + k].toDouble();
            }
            stack.back() = multiply(m, stack.back());
        } else if (words[i] == "Do") {
            const Matrix &t = stack.back();
            QPointF a(t[4], t[5]);
            QPointF b(t[0] + t[2] + t[4], t[1] + t[3] + t[5]);
            QRectF box = QRectF(a, b).normalized();
            placement = QRectF(box.left(), pageHeight - box.bottom(), box.width(), box.height());
        }
    }
    return placement;
}

} // namespace

class ViewTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;

    // Prints the active view to a PDF file on paper of `size`, giving what the printer had.
    struct Printed {
        QString path;
        QRectF pageRectPoints;
        double paperHeightPoints;
        int resolution;
    };
    Printed Print(Session &s, QPageSize size) {
        Printed printed{QDir::current().filePath("printed.pdf"), {}, 0, 0};
        QFile::remove(printed.path);
        s.answers.push_back([&](QDialog &dialog) {
            QPrinter *printer = static_cast<QPrintDialog &>(dialog).printer();
            printer->setOutputFormat(QPrinter::PdfFormat);
            printer->setOutputFileName(printed.path);
            printer->setPageSize(size);
            printed.pageRectPoints = printer->pageRect(QPrinter::Point);
            printed.paperHeightPoints = printer->paperRect(QPrinter::Point).height();
            printed.resolution = printer->resolution();
            return int(QDialog::Accepted);
        });
        s.Command(ID_FILE_PRINT);
        return printed;
    }

private slots:
    void initTestCase() { QuietOffscreenNotes(); }

    void init() {
        // Each test starts from the defaults: no recent files, no remembered Direction choice.
        QSettings("Local AppWizard-Generated Applications", "Rulox DEMO").clear();
    }

    void smallImageSitsTopLeftOverTheHatch() {
        CxImage picture = ColourPicture(40, 30, [](uint32_t x, uint32_t y) {
            return RGBQuad{uint8_t(x * 6), 30, uint8_t(y * 8), 0};
        });
        Session s;
        QVERIFY(s.Open(WriteFile(dir, "small.bmp", picture, FORMAT_BMP)));
        CPavexView *view = s.ActiveView();
        QCOMPARE(view->GetTotalSize(), QSize(40, 30));
        // The window fits the image with 4 pixels to spare, so there are no scroll bars.
        QCOMPARE(s.Active()->widget()->size(), QSize(44, 34));
        QVERIFY(!view->horizontalScrollBar()->isVisible());
        QVERIFY(!view->verticalScrollBar()->isVisible());
        s.Active()->resize(s.Active()->size() + QSize(60, 60));
        QImage shot = view->viewport()->grab().toImage();
        for (uint32_t y = 0; y < 30; y += 7) {
            for (uint32_t x = 0; x < 40; x += 9) {
                QCOMPARE(shot.pixel(int(x), int(y)), PixelAt(picture, x, y));
            }
        }
        // Beside the image the hatch: grey lines on the window's background.
        int grey = 0;
        for (int x = 45; x < 85; ++x) {
            grey += shot.pixel(x, 10) == kHatch;
        }
        QVERIFY(grey >= 5);
        QVERIFY(grey <= 20);
    }

    void largeImageScrollsAndTheWindowFillsTheRoom() {
        Session s;
        QVERIFY(s.Open(WriteFile(dir, "large.tif",
                                 Page(3000, 2000, [](uint32_t x, uint32_t) { return x % 50 == 0; }),
                                 FORMAT_TIF)));
        QMdiSubWindow *frame = s.Active();
        CPavexView *view = s.ActiveView();
        QWidget *room = s.Frame()->GetMdiArea()->viewport();
        // The window is as wide and high as the room: from its corner to the edges of the MDI
        // area, less 12 pixels; so the whole window, scroll bars included, shows above the
        // status bar.
        QCOMPARE(frame->geometry().right() + 1, room->width() - 12);
        QCOMPARE(frame->geometry().bottom() + 1, room->height() - 12);
        QRect bar(view->horizontalScrollBar()->mapTo(s.Frame(), QPoint(0, 0)),
                  view->horizontalScrollBar()->size());
        QVERIFY(view->horizontalScrollBar()->isVisible());
        QVERIFY(bar.bottom() < s.Frame()->statusBar()->mapTo(s.Frame(), QPoint(0, 0)).y());
        QCOMPARE(view->GetTotalSize(), QSize(3000, 2000));
        QCOMPARE(view->horizontalScrollBar()->maximum(), 3000 - view->viewport()->width());
        QCOMPARE(view->verticalScrollBar()->maximum(), 2000 - view->viewport()->height());
    }

    // A page named on the command line opens before the main window first shows; its window
    // still fills the room, not the size of an area not yet laid out.
    void windowOpenedAtStartFillsTheRoom() {
        QString path = WriteFile(dir, "start.tif",
                                 Page(3000, 2000, [](uint32_t x, uint32_t) { return x % 50 == 0; }),
                                 FORMAT_TIF);
        Session s({path});
        QVERIFY(s.started);
        QMdiSubWindow *frame = s.Active();
        QWidget *room = s.Frame()->GetMdiArea()->viewport();
        QCOMPARE(frame->geometry().right() + 1, room->width() - 12);
        QCOMPARE(frame->geometry().bottom() + 1, room->height() - 12);
    }

    void minimisedOrMaximisedWindowKeepsItsSize() {
        Session s;
        QVERIFY(s.Open(WriteFile(dir, "page.tif", FormPage(), FORMAT_TIF)));
        QMdiSubWindow *frame = s.Active();
        frame->showMaximized();
        QSize maximised = frame->size();
        s.ActiveView()->OnUpdate(nullptr, HINT_NEW_IMAGE);
        QCOMPARE(frame->size(), maximised);
        frame->showMinimized();
        QSize minimised = frame->size();
        s.ActiveView()->OnUpdate(nullptr, HINT_NEW_IMAGE);
        QCOMPARE(frame->size(), minimised);
        frame->showNormal();
        s.ActiveView()->OnUpdate(nullptr, HINT_NEW_IMAGE);
        QCOMPARE(frame->widget()->size(), QSize(404, 304));
    }

    void hatchShowsThroughTransparencyAndMovesWithTheImage() {
        // A picture transparent everywhere but one black square.
        CxImage picture;
        QVERIFY(picture.Create(600, 500, 8));
        picture.SetPaletteColor(1, RGBQuad{0, 0, 0, 0});
        picture.SetPaletteColor(0, RGBQuad{0, 200, 0, 0});
        picture.SetTransIndex(0);
        for (uint32_t y = 0; y < 20; ++y) {
            for (uint32_t x = 0; x < 20; ++x) {
                picture.SetPixelIndex(x + 30, 499 - (y + 30), 1);
            }
        }
        Session s;
        QVERIFY(s.Open(WriteFile(dir, "clear.png", picture, FORMAT_PNG)));
        s.Active()->resize(300, 250);
        CPavexView *view = s.ActiveView();
        QImage before = view->viewport()->grab().toImage();
        QCOMPARE(before.pixel(35, 35), qRgb(0, 0, 0));
        int grey = 0;
        for (int x = 100; x < 140; ++x) {
            grey += before.pixel(x, 100) == kHatch;
            QVERIFY(before.pixel(x, 100) != qRgb(0, 200, 0));
        }
        QVERIFY(grey >= 5);
        view->horizontalScrollBar()->setValue(5);
        view->verticalScrollBar()->setValue(3);
        QImage after = view->viewport()->grab().toImage();
        QCOMPARE(after.pixel(30, 32), qRgb(0, 0, 0));
        for (int y = 60; y < 120; ++y) {
            for (int x = 60; x < 120; ++x) {
                QCOMPARE(after.pixel(x, y), before.pixel(x + 5, y + 3));
            }
        }
    }

    void alphaPlaneShowsTheHatchThrough() {
        // A red picture, opaque on the left half and fully transparent on the right.
        CxImage picture = ColourPicture(80, 60, [](uint32_t, uint32_t) {
            return RGBQuad{0, 0, 255, 0};
        });
        picture.AlphaCreate();
        for (uint32_t y = 0; y < 60; ++y) {
            for (uint32_t x = 40; x < 80; ++x) {
                picture.AlphaSet(x, y, 0);
            }
        }
        QImage shown = ImageToPicture(picture);
        QCOMPARE(shown.pixel(10, 10), qRgba(255, 0, 0, 255));
        QCOMPARE(qAlpha(shown.pixel(60, 10)), 0);
        Session s;
        s.Command(ID_FILE_NEW);
        CPavexDoc *document = s.ActiveDoc();
        document->m_pImage = std::make_unique<CxImage>(picture);
        document->UpdateAllViews(nullptr, HINT_NEW_IMAGE);
        QImage shot = s.ActiveView()->viewport()->grab().toImage();
        QCOMPARE(shot.pixel(10, 10), qRgb(255, 0, 0));
        int grey = 0;
        for (int x = 40; x < 80; ++x) {
            grey += shot.pixel(x, 20) == kHatch;
            QVERIFY(shot.pixel(x, 20) != qRgb(255, 0, 0));
        }
        QVERIFY(grey >= 4);
    }

    void printsAtThePhysicalSize() {
        Session s;
        QVERIFY(s.Open(
            WriteFile(dir, "page300.tif",
                      Page(
                          1200, 1500,
                          [](uint32_t x, uint32_t y) { return (x / 100 + y / 100) % 2 == 0; }, 300),
                      FORMAT_TIF)));
        Printed printed = Print(s, QPageSize(QPageSize::A4));
        QRectF placed = PdfImagePlacement(PdfContent(printed.path), printed.paperHeightPoints);
        const double offset = 100.0 * 72 / printed.resolution;
        // 4 x 5 inches, from 100 printer pixels right of and below the printable corner.
        QCOMPARE(placed.width(), 4.0 * 72);
        QCOMPARE(placed.height(), 5.0 * 72);
        // The printable corner lies on a whole printer pixel.
        const double pixel = 72.0 / printed.resolution;
        QVERIFY(std::abs(placed.left() - (printed.pageRectPoints.left() + offset)) <= pixel);
        QVERIFY(std::abs(placed.top() - (printed.pageRectPoints.top() + offset)) <= pixel);
    }

    void pageTooLargeIsScaledToFit() {
        Session s;
        QVERIFY(s.Open(WriteFile(dir, "letter.tif",
                                 Page(
                                     2550, 3300, [](uint32_t x, uint32_t) { return x < 10; }, 300),
                                 FORMAT_TIF)));
        Printed printed = Print(s, QPageSize(QPageSize::Letter));
        QRectF placed = PdfImagePlacement(PdfContent(printed.path), printed.paperHeightPoints);
        QRectF page = printed.pageRectPoints;
        const double pixel = 72.0 / printed.resolution;
        QVERIFY(placed.isValid());
        QVERIFY(placed.height() < 11.0 * 72);
        QVERIFY(std::abs(placed.width() / placed.height() - 2550.0 / 3300.0) < 0.001);
        QVERIFY(placed.right() <= page.right() + pixel);
        QVERIFY(placed.bottom() <= page.bottom() + pixel);
        // It fills the printable area in one direction.
        QVERIFY(std::abs(placed.right() - page.right()) <= pixel ||
                std::abs(placed.bottom() - page.bottom()) <= pixel);
    }

    void printingWithoutAnImagePrintsNothingAndCancelPrintsNothing() {
        Session s;
        s.Command(ID_FILE_NEW);
        Printed printed = Print(s, QPageSize(QPageSize::A4));
        QCOMPARE(PdfImagePlacement(PdfContent(printed.path), printed.paperHeightPoints), QRectF());
        QVERIFY(s.Open(WriteFile(dir, "page.tif", FormPage(), FORMAT_TIF)));
        QFile::remove(printed.path);
        s.answers.push_back([](QDialog &) { return int(QDialog::Rejected); });
        s.Command(ID_FILE_PRINT);
        QVERIFY(!QFile::exists(printed.path));
    }

    // Drawn smaller, a one-bit page averages the pixels each screen pixel covers; drawn
    // larger, each page pixel becomes a block.
    void zoomedOneBitPageMatchesAReferenceScaling_data() {
        QTest::addColumn<double>("zoom");
        QTest::newRow("quarter") << 0.25;
        QTest::newRow("half") << 0.5;
        QTest::newRow("one third") << 1.0 / 3;
        QTest::newRow("double") << 2.0;
    }
    void zoomedOneBitPageMatchesAReferenceScaling() {
        QFETCH(double, zoom);
        // One-pixel lines and dots that dropping pixels would lose or keep whole.
        CxImage page = Page(480, 360, [](uint32_t x, uint32_t y) {
            return x % 7 == 3 || y % 9 == 5 || (x * 31 + y * 17) % 11 == 0;
        });
        Session s;
        s.Frame()->resize(1200, 900);
        QVERIFY(s.Open(WriteFile(dir, "lines.tif", page, FORMAT_TIF)));
        CPavexView *view = s.ActiveView();
        view->SetZoom(zoom, QPoint(0, 0));
        QCOMPARE(view->GetZoom(), zoom);
        QCOMPARE(view->GetTotalSize(), QSize(int(480 * zoom + 1e-9), int(360 * zoom + 1e-9)));
        QImage shot = view->viewport()->grab().toImage();
        const int w = std::min(shot.width(), view->GetTotalSize().width());
        const int h = std::min(shot.height(), view->GetTotalSize().height());
        QVERIFY(w > 100 && h > 80);
        int grey = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // The page pixels this screen pixel covers, and the share of white among them.
                int x0 = int(std::floor(x / zoom));
                int x1 = std::max(x0 + 1, int(std::floor((x + 1) / zoom)));
                int y0 = int(std::floor(y / zoom));
                int y1 = std::max(y0 + 1, int(std::floor((y + 1) / zoom)));
                int white = 0;
                for (int py = y0; py < y1; ++py) {
                    for (int px = x0; px < x1; ++px) {
                        white += PixelAt(page, uint32_t(px), uint32_t(py)) == qRgb(255, 255, 255);
                    }
                }
                int all = (x1 - x0) * (y1 - y0);
                int expected = (255 * white + all / 2) / all;
                QRgb got = shot.pixel(x, y);
                grey += expected != 0 && expected != 255;
                if (std::abs(qRed(got) - expected) > 1 || qRed(got) != qGreen(got) ||
                    qGreen(got) != qBlue(got)) {
                    QFAIL(qPrintable(QString("pixel %1,%2 is %3, not grey %4")
                                         .arg(x)
                                         .arg(y)
                                         .arg(QColor(got).name())
                                         .arg(expected)));
                }
            }
        }
        // Made smaller, thin strokes turn grey; made larger, pixels stay black or white.
        QCOMPARE(grey > 0, zoom < 1);
    }

    void zoomCommandsFitsAndTheWheel() {
        Session s;
        QVERIFY(QTest::qWaitForWindowActive(s.Frame()));
        QVERIFY(s.Open(WriteFile(dir, "wide.tif",
                                 Page(2400, 1200, [](uint32_t x, uint32_t) { return x % 40 == 0; }),
                                 FORMAT_TIF)));
        CPavexView *view = s.ActiveView();
        auto *zoomPane =
            s.Frame()->m_wndStatusBar->findChild<QLabel *>(QString::number(ID_INDICATOR_ZOOM));
        QCOMPARE(view->GetZoom(), 1.0);
        QCOMPARE(zoomPane->text(), QString("100%"));
        // The keys, as the menu shows them.
        QTest::keyClick(s.Frame(), Qt::Key_Minus, Qt::ControlModifier);
        QCOMPARE(view->GetZoom(), 2.0 / 3);
        QCOMPARE(zoomPane->text(), QString("67%"));
        QTest::keyClick(s.Frame(), Qt::Key_Minus, Qt::ControlModifier);
        QCOMPARE(view->GetZoom(), 0.5);
        QCOMPARE(view->GetTotalSize(), QSize(1200, 600));
        QTest::keyClick(s.Frame(), Qt::Key_Plus, Qt::ControlModifier);
        QCOMPARE(view->GetZoom(), 2.0 / 3);
        QTest::keyClick(s.Frame(), Qt::Key_0, Qt::ControlModifier);
        QCOMPARE(view->GetZoom(), 1.0);
        QCOMPARE(view->GetTotalSize(), QSize(2400, 1200));
        // Fit Width: the whole width, no horizontal scroll bar.
        s.Command(ID_VIEW_FIT_WIDTH);
        QApplication::processEvents();
        QCOMPARE(view->GetFit(), CPavexView::Fit::Width);
        QVERIFY(view->GetTotalSize().width() <= view->viewport()->width());
        QVERIFY(view->GetTotalSize().width() >= view->viewport()->width() - 1);
        QVERIFY(!view->horizontalScrollBar()->isVisible());
        // Fit Page: the whole page, no scroll bar; and again when the window changes size.
        s.Command(ID_VIEW_FIT_PAGE);
        QApplication::processEvents();
        QVERIFY(!view->horizontalScrollBar()->isVisible());
        QVERIFY(!view->verticalScrollBar()->isVisible());
        QSize before = view->GetTotalSize();
        s.Active()->resize(s.Active()->size() - QSize(100, 100));
        QApplication::processEvents();
        QVERIFY(view->GetTotalSize().width() < before.width());
        QVERIFY(view->GetTotalSize().width() <= view->viewport()->width());
        QVERIFY(view->GetTotalSize().height() <= view->viewport()->height());
        QCOMPARE(zoomPane->text(), QString("%1%").arg(std::lround(view->GetZoom() * 100)));
        // Ctrl + wheel zooms in around the pointer: the page point under it stays.
        s.Command(ID_VIEW_ACTUAL_SIZE);
        view->horizontalScrollBar()->setValue(300);
        QPoint pointer(100, 80);
        QPointF under = QPointF(view->GetScrollPosition() + pointer) / view->GetZoom();
        QWheelEvent wheel(pointer, view->viewport()->mapToGlobal(pointer), QPoint(), QPoint(0, 120),
                          Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &wheel);
        QCOMPARE(view->GetZoom(), 1.5);
        QPointF now = QPointF(view->GetScrollPosition() + pointer) / view->GetZoom();
        QVERIFY(std::abs(now.x() - under.x()) < 1 && std::abs(now.y() - under.y()) < 1);
        // The wheel alone scrolls.
        int top = view->verticalScrollBar()->value();
        QWheelEvent plain(pointer, view->viewport()->mapToGlobal(pointer), QPoint(),
                          QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &plain);
        QCOMPARE(view->GetZoom(), 1.5);
        QVERIFY(view->verticalScrollBar()->value() > top);
    }

    void linkedViewsKeepTheSamePlaceAndZoom() {
        Session s;
        s.Frame()->resize(1200, 800);
        QVERIFY(s.Open(WriteFile(dir, "tall.tif",
                                 Page(1600, 2400,
                                      [](uint32_t x, uint32_t y) {
                                          return y % 300 == 0 || (x % 97 == 0 && y % 5 == 0);
                                      }),
                                 FORMAT_TIF)));
        s.answers.push_back([](QDialog &dialog) { return Press(dialog, "OK"); });
        s.Command(ID_REMOVE_LINES);
        QList<QMdiSubWindow *> windows = s.Windows();
        QCOMPARE(windows.size(), 2);
        auto *page = static_cast<CPavexView *>(windows[0]->widget());
        auto *result = static_cast<CPavexView *>(windows[1]->widget());
        // The result opens beside its page, both whole in the MDI area.
        QRect room = s.Frame()->GetMdiArea()->viewport()->rect();
        QVERIFY(room.contains(windows[0]->geometry()));
        QVERIFY(room.contains(windows[1]->geometry()));
        QVERIFY(!windows[0]->geometry().intersects(windows[1]->geometry()));
        QVERIFY(windows[1]->width() >= room.width() / 2 - 1);
        QVERIFY(s.Frame()->GetCommandAction(ID_VIEW_LINK_SCROLLING)->isChecked());
        // Scrolling either moves the other; zooming either zooms the other.
        result->verticalScrollBar()->setValue(500);
        result->horizontalScrollBar()->setValue(120);
        QCOMPARE(page->GetScrollPosition(), QPoint(120, 500));
        page->verticalScrollBar()->setValue(900);
        QCOMPARE(result->GetScrollPosition(), QPoint(120, 900));
        page->SetZoom(0.5, QPoint(0, 0));
        QCOMPARE(result->GetZoom(), 0.5);
        QCOMPARE(result->GetScrollPosition(), page->GetScrollPosition());
        // Unlinked, each goes its own way.
        s.Command(ID_VIEW_LINK_SCROLLING);
        QVERIFY(!s.Frame()->GetCommandAction(ID_VIEW_LINK_SCROLLING)->isChecked());
        result->verticalScrollBar()->setValue(10);
        QVERIFY(page->verticalScrollBar()->value() != 10);
        result->SetZoom(1.0, QPoint(0, 0));
        QCOMPARE(page->GetZoom(), 0.5);
    }

    void differencesShowRemovedInkInRed() {
        CxImage page = FormPage();
        Session s;
        QVERIFY(s.Open(WriteFile(dir, "form.tif", page, FORMAT_TIF)));
        QVERIFY(!s.Enabled(ID_VIEW_DIFFERENCES));
        s.answers.push_back([](QDialog &dialog) { return Press(dialog, "OK"); });
        s.Command(ID_REMOVE_LINES);
        s.Active()->resize(600, 500);
        CPavexView *view = s.ActiveView();
        QVERIFY(s.Enabled(ID_VIEW_DIFFERENCES));
        // (100, 151) lies on the horizontal rule, (12, 70) on a letter, (100, 100) on paper.
        QImage plain = view->viewport()->grab().toImage();
        QCOMPARE(plain.pixel(100, 151), qRgb(255, 255, 255));
        s.Command(ID_VIEW_DIFFERENCES);
        QVERIFY(s.Frame()->GetCommandAction(ID_VIEW_DIFFERENCES)->isChecked());
        QImage shown = view->viewport()->grab().toImage();
        QCOMPARE(shown.pixel(100, 151), qRgb(255, 0, 0));
        QCOMPARE(shown.pixel(12, 70), qRgb(0, 0, 0));
        QCOMPARE(shown.pixel(100, 100), qRgb(255, 255, 255));
        // The vertical rule stays: it was not asked for.
        QCOMPARE(shown.pixel(201, 100), qRgb(0, 0, 0));
        s.Command(ID_VIEW_DIFFERENCES);
        QCOMPARE(view->viewport()->grab().toImage().pixel(100, 151), qRgb(255, 255, 255));
    }

    // A 300-dpi page gives a 300-dpi result: printed at its physical size, not 3 times larger.
    void resultPrintsAtThePagesResolution() {
        Session s;
        QVERIFY(s.Open(WriteFile(
            dir, "page300.tif",
            Page(
                1200, 1500,
                [](uint32_t x, uint32_t y) { return y == 700 || (x / 100 + y / 100) % 2; }, 300),
            FORMAT_TIF)));
        s.answers.push_back([](QDialog &dialog) { return Press(dialog, "OK"); });
        s.Command(ID_REMOVE_LINES);
        QCOMPARE(s.Windows().size(), 2);
        QCOMPARE(s.ActiveDoc()->m_pImage->GetXDPI(), 300L);
        QCOMPARE(s.ActiveDoc()->m_pImage->GetYDPI(), 300L);
        Printed printed = Print(s, QPageSize(QPageSize::A4));
        QRectF placed = PdfImagePlacement(PdfContent(printed.path), printed.paperHeightPoints);
        QCOMPARE(placed.width(), 4.0 * 72);
        QCOMPARE(placed.height(), 5.0 * 72);
    }

    // The picture a user sees when comparing: a page and its result side by side at Fit Page,
    // the result showing the removed ink in red. Kept under the build folder.
    void screenshotComparesAPageWithItsResult() {
        QString sample = QString(RULOX_SOURCE_DIR) + "/samples/form.tif";
        Session s({sample});
        QVERIFY(s.started);
        s.Frame()->resize(1400, 900);
        s.answers.push_back([](QDialog &dialog) {
            dialog.findChild<QCheckBox *>(QString::number(IDC_VERTICAL))->setChecked(true);
            return Press(dialog, "OK");
        });
        s.Command(ID_REMOVE_LINES);
        QCOMPARE(s.Titles(), (QStringList{"form.tif", "form.tif \u2013 lines removed (both)"}));
        s.Command(ID_VIEW_FIT_PAGE);
        s.Command(ID_VIEW_DIFFERENCES);
        QList<QMdiSubWindow *> windows = s.Windows();
        auto *page = static_cast<CPavexView *>(windows[0]->widget());
        auto *result = static_cast<CPavexView *>(windows[1]->widget());
        QVERIFY(result->IsShowingDifferences());
        QVERIFY(!page->IsShowingDifferences());
        // Both whole and side by side, at the same zoom, small enough to show the whole page.
        QRect room = s.Frame()->GetMdiArea()->viewport()->rect();
        QVERIFY(room.contains(windows[0]->geometry()));
        QVERIFY(room.contains(windows[1]->geometry()));
        QVERIFY(windows[0]->geometry().right() < windows[1]->geometry().left());
        QVERIFY(result->GetZoom() < 1.0);
        QCOMPARE(page->GetZoom(), result->GetZoom());
        QApplication::processEvents(); // the bars follow their ranges on the next layout
        QVERIFY(!result->horizontalScrollBar()->isVisible());
        QVERIFY(!result->verticalScrollBar()->isVisible());
        QImage shot = s.Frame()->grab().toImage();
        QString path = QDir::current().filePath("viewer-compare.png");
        QVERIFY(shot.save(path));
        QCOMPARE(QImage(path).size(), s.Frame()->size());
        // Red where ink was taken off, only in the result; dark ink in both.
        auto count = [&shot, &s](CPavexView *view, auto test) {
            QRect area(view->viewport()->mapTo(s.Frame(), QPoint(0, 0)), view->viewport()->size());
            int n = 0;
            for (int y = area.top(); y <= area.bottom(); ++y) {
                for (int x = area.left(); x <= area.right(); ++x) {
                    n += test(QColor(shot.pixel(x, y)));
                }
            }
            return n;
        };
        auto red = [](QColor c) { return c.red() > 150 && c.green() < 110 && c.blue() < 110; };
        auto dark = [](QColor c) { return c.red() < 90 && c.green() < 90 && c.blue() < 90; };
        QVERIFY(count(result, red) > 500);
        QCOMPARE(count(page, red), 0);
        QVERIFY(count(page, dark) > 500);
        QVERIFY(count(result, dark) > 100);
        qInfo("picture of the main window: %s", qPrintable(path));
    }
};

DEMO_TEST_MAIN(ViewTest)
#include "test_view.moc"
