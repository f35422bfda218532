// CPavexDoc: one image, opened from a file or received from a command. Commands never change
// it: Decrease Color Depth and Remove lines show their result in a new untitled document.
#ifndef RULOX_DEMO_DOC_H
#define RULOX_DEMO_DOC_H

#include <QImage>

#include <memory>
#include <vector>

#include "framework.h"

#include "imagekit.h"

class CPavexDoc : public CDocument {
public:
    bool OnCmdMsg(unsigned id, CCmdUI *ui) override;
    bool OnNewDocument() override;
    // Reads the file into a new image, the reader chosen by the extension; a path without any
    // '.' fails silently, an unreadable file with the kit's text in a message box.
    bool OnOpenDocument(const QString &path) override;

    // The text after the last '.' of the whole path, folders included; empty without one.
    static QString FindExtension(const QString &path);

    bool DoFileSave() override;

    // The page of the file or of the result on show (0 first), and how many there are.
    int GetPage() const { return m_nPage; }
    int GetPageCount() const { return m_nPageCount; }
    // Shows page `page`; false, after a message, when it cannot be read.
    bool ShowPage(int page);
    // Where Save As proposes to write: the document's own file, or for a result the name of
    // the page it came from with `.clean.tif` (`.mono.tif` for a reduction) in that folder.
    QString ProposedPath() const;
    // The ink the engine took off the page on show, as a one-bit picture (1 = removed), or a
    // null picture for a document that is no line-removal result.
    const QImage &RemovedInk();
    bool IsLineRemovalResult() const { return !m_befores.empty(); }
    // Documents of one page share a number: the page, its reductions and its results.
    int GetPageFamily() const { return m_nPageFamily; }

    // The document's image; null until the document receives one.
    std::unique_ptr<CxImage> m_pImage;

private:
    // The engine's reading of a page and its result.
    struct Cleaned {
        std::unique_ptr<CxImage> before;
        std::unique_ptr<CxImage> after;
    };

    bool OpenImageFile(const QString &path);
    // Opens a new untitled document window holding `image` titled `title`, as a result of this
    // document; it opens beside this one, and counts as unsaved.
    CPavexDoc *OpenUntitledImageDocument(std::unique_ptr<CxImage> image, const QString &title);
    // Writes the image to `path` in the format its extension names; false after a message.
    bool SaveImageFile(const QString &path);
    // Runs the engine on one page made an engine page by the kit; what went wrong, or nothing.
    static QString CleanPage(const CxImage &image, int directions, int flags, Cleaned &cleaned);
    // Puts this document's window on the left half of the main window's client area and
    // `result`'s on the right half, showing both at this view's zoom.
    void PlaceBeside(CPavexDoc *result);
    // Offers to reduce a page that has more than one bit per pixel; true to go on.
    bool AgreeToReduce();

    // Opens, as the untitled document `title`, the page made black and white by `method`'s
    // threshold (the fixed rule for a page too small for one); says why when it cannot.
    void BinarizeToNewDocument(Binarize method, const QString &title);

    void OnColorDecreaseDepth();
    void OnColorBinarizeOtsu();
    void OnColorBinarizeSauvola();
    void OnUpdateColorDecreaseDepth(CCmdUI *ui); // also the Binarize commands' handler
    void OnRemoveLines();
    void OnUpdateRemoveLines(CCmdUI *ui);
    void OnFileSave();
    void OnFileSaveAs();
    void OnUpdateFileSave(CCmdUI *ui);
    void OnPagePrev();
    void OnPageNext();
    void OnUpdatePagePrev(CCmdUI *ui);
    void OnUpdatePageNext(CCmdUI *ui);
    void OnUpdateIndicatorPage(CCmdUI *ui);

    int m_nPage = 0;
    int m_nPageCount = 0;
    int m_nPageFamily = 0;
    // A result's pages: those not on show (m_pImage holds the one on show; its slot is empty),
    // and for a line-removal result the pages as the engine read them.
    std::vector<std::unique_ptr<CxImage>> m_pages;
    std::vector<std::unique_ptr<CxImage>> m_befores;
    // The file the page came from, for a result; and the ending Save As proposes.
    QString m_strSourcePath;
    QString m_strSaveEnding;
    QImage m_removedInk;
    const CxImage *m_pRemovedInkOf = nullptr;
};

#endif // RULOX_DEMO_DOC_H
