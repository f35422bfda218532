// CPavexView: the document's image at its own size at the top-left of a scroll range the size
// of the image, over a grey diagonal cross hatch; prints the image at its physical size.
#ifndef RULOX_DEMO_VIEW_H
#define RULOX_DEMO_VIEW_H

#include <QBrush>
#include <QImage>

#include "framework.h"

class CPavexDoc;
class CxImage;
class QPrinter;

// The picture of a kit image as the screen shows it: transparent palette entries, transparent
// colours and the alpha plane become transparent pixels.
QImage ImageToPicture(const CxImage &image);

class CPavexView : public CScrollView {
public:
    CPavexView();
    bool OnCmdMsg(unsigned id, CCmdUI *ui) override;
    CPavexDoc *GetDocument() const;

    void OnUpdate(CScrollView *sender, long hint) override;
    void OnDraw(QPainter *dc) override;
    // Prints the image on one page of `printer` (nothing without an image).
    void OnPrint(QPrinter &printer);

    QBrush m_brHatch;

private:
    void OnFilePrint();
    void OnUpdateFilePrint(CCmdUI *ui);
    void SizeParentFrame(const CxImage &image);
    const QImage &Picture();

    // The screen picture of the document's image, made on first paint.
    const CxImage *m_pPictureOf = nullptr;
    QImage m_picture;
};

#endif // RULOX_DEMO_VIEW_H
