// CPavexView: the document's image at the top-left of a scroll range the size of the image at
// the view's zoom (1:1 at first), over a grey diagonal cross hatch; prints the image at its
// physical size. Views of one page and its results can follow each other's place and zoom.
#ifndef RULOX_DEMO_VIEW_H
#define RULOX_DEMO_VIEW_H

#include <QBrush>
#include <QImage>

#include <vector>

#include "framework.h"

class CPavexDoc;
class CxImage;
class QPrinter;

// The picture of a kit image as the screen shows it: transparent palette entries, transparent
// colours and the alpha plane become transparent pixels.
QImage ImageToPicture(const CxImage &image);

// The part `part` of `picture` drawn at `zoom` (part in pixels of the zoomed picture, inside it).
// A one-bit picture made smaller takes for each pixel the average of the pixels it covers, so
// thin strokes turn grey instead of dropping out; made larger, each pixel becomes a block.
QImage ZoomedPart(const QImage &picture, double zoom, const QRect &part);

class CPavexView : public CScrollView {
public:
    CPavexView();
    bool OnCmdMsg(unsigned id, CCmdUI *ui) override;
    CPavexDoc *GetDocument() const;

    void OnUpdate(CScrollView *sender, long hint) override;
    void OnDraw(QPainter *dc) override;
    // Prints the image on one page of `printer` (nothing without an image).
    void OnPrint(QPrinter &printer);

    // How the view sizes the image: at a zoom of its own, or fitted to the window's width or
    // to the whole window (and fitted again when the window changes size).
    enum class Fit { None, Width, Page };
    double GetZoom() const { return m_zoom; }
    Fit GetFit() const { return m_fit; }
    // Shows the image at `zoom`, keeping the image's point under `anchor` (a point of the
    // viewport) in place; linked views follow.
    void SetZoom(double zoom, QPoint anchor);
    // Takes the zoom, fit and place of `other`.
    void FollowView(const CPavexView &other);
    bool IsShowingDifferences() const { return m_bDifferences; }

    QBrush m_brHatch;

protected:
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void OnFilePrint();
    void OnUpdateFilePrint(CCmdUI *ui);
    void OnZoomIn();
    void OnZoomOut();
    void OnActualSize();
    void OnFitWidth();
    void OnFitPage();
    void OnUpdateZoomIn(CCmdUI *ui);
    void OnUpdateZoomOut(CCmdUI *ui);
    void OnUpdateHasImage(CCmdUI *ui);
    void OnDifferences();
    void OnUpdateDifferences(CCmdUI *ui);
    void OnUpdateIndicatorZoom(CCmdUI *ui);
    void SizeParentFrame(const CxImage &image);
    const QImage &Picture();
    // The scroll range for the image at the zoom.
    void UpdateScrollSizes();
    // The zoom that fits the image as `fit` asks, in the view's present size.
    double FitZoom(Fit fit) const;
    void ApplyFit();
    // Sets the zoom without moving linked views.
    void ZoomTo(double zoom, QPoint anchor);
    // The other views of this page's family, when scrolling is linked.
    std::vector<CPavexView *> LinkedViews() const;
    void MoveLinkedViews();

    double m_zoom = 1.0;
    Fit m_fit = Fit::None;
    bool m_bDifferences = false;

    // The screen picture of the document's image, made on first paint.
    const CxImage *m_pPictureOf = nullptr;
    QImage m_picture;
};

#endif // RULOX_DEMO_VIEW_H
