/*
 * Holds one page image at a time on show and runs the commands that open, reduce, clean, page
 * through and save it. Commands that alter an image work on a copy and hand it to
 * OpenUntitledImageDocument, which makes a new document beside this one, so the source stays as it
 * was. A line-removal result owns all its pages in m_pages and the pages before cleaning in
 * m_befores, under the same indexes; the slot of the page on show is empty because m_pImage holds
 * that page. A document opened from a file leaves both lists empty and reads other pages from the
 * file on demand.
 */
#include "doc.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMdiArea>
#include <QRegularExpression>

#include "dialogs.h"
#include "imagekit.h"
#include "resource.h"
#include "rulox.h"
#include "save.h"
#include "view.h"

namespace {

// Each page opened from a file starts a family of its own.
int gPageFamilies = 0;

} // namespace

bool CPavexDoc::OnCmdMsg(unsigned id, CCmdUI *ui) {
    // The three ways to reduce the depth share one update handler. The page indicator is no
    // command and has only an update handler.
    static const MapEntry<CPavexDoc> map[] = {
        {ID_COLOR_DECREASE_DEPTH, &CPavexDoc::OnColorDecreaseDepth,
         &CPavexDoc::OnUpdateColorDecreaseDepth},
        {ID_COLOR_BINARIZE_OTSU, &CPavexDoc::OnColorBinarizeOtsu,
         &CPavexDoc::OnUpdateColorDecreaseDepth},
        {ID_COLOR_BINARIZE_SAUVOLA, &CPavexDoc::OnColorBinarizeSauvola,
         &CPavexDoc::OnUpdateColorDecreaseDepth},
        {ID_REMOVE_LINES, &CPavexDoc::OnRemoveLines, &CPavexDoc::OnUpdateRemoveLines},
        {ID_FILE_SAVE, &CPavexDoc::OnFileSave, &CPavexDoc::OnUpdateFileSave},
        {ID_FILE_SAVE_AS, &CPavexDoc::OnFileSaveAs, &CPavexDoc::OnUpdateFileSave},
        {ID_PAGE_PREV, &CPavexDoc::OnPagePrev, &CPavexDoc::OnUpdatePagePrev},
        {ID_PAGE_NEXT, &CPavexDoc::OnPageNext, &CPavexDoc::OnUpdatePageNext},
        {ID_INDICATOR_PAGE, nullptr, &CPavexDoc::OnUpdateIndicatorPage},
    };
    return DispatchCmd(this, map, id, ui) || CDocument::OnCmdMsg(id, ui);
}

bool CPavexDoc::OnNewDocument() {
    return CDocument::OnNewDocument();
}

QString CPavexDoc::FindExtension(const QString &path) {
    // Takes what follows the last dot of the whole string, so a dot in a folder name counts too;
    // pass only the file name where that matters. "scan.TIF" gives "TIF", and a name ending in a
    // dot gives an empty string.
    qsizetype dot = path.lastIndexOf('.');
    return dot < 0 ? QString() : path.mid(dot + 1);
}

namespace {

// Only the letters A to Z are lowered.
QString LowerAsciiLetters(QString text) {
    for (QChar &c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = QChar(c.unicode() + ('a' - 'A'));
        }
    }
    return text;
}

// The reader a file's extension names.
int FormatOfPath(const QString &path) {
    return FormatFromExtension(LowerAsciiLetters(CPavexDoc::FindExtension(path)).toStdString());
}

} // namespace

bool CPavexDoc::OnOpenDocument(const QString &path) {
    if (!CDocument::OnOpenDocument(path)) {
        return false;
    }
    CWinApp *app = AfxGetApp();
    app->BeginWaitCursor();
    QString extension = LowerAsciiLetters(FindExtension(path));
    // A path without an extension names no reader, so opening stops here without a message.
    if (extension.isEmpty()) {
        app->EndWaitCursor();
        return false;
    }
    bool opened = OpenImageFile(path);
    app->EndWaitCursor();
    if (opened) {
        UpdateAllViews(nullptr, 0);
    }
    return opened;
}

bool CPavexDoc::OpenImageFile(const QString &path) {
    QString extension = LowerAsciiLetters(FindExtension(path));
    // Read into a local image first: if that fails, the document keeps the image and page count it
    // had.
    auto image = std::make_unique<CxImage>(QFile::encodeName(path).toStdString(),
                                           FormatFromExtension(extension.toStdString()));
    if (!image->IsValid()) {
        // The caller has the wait cursor on. It is lifted while the message shows and put back, so
        // that the caller's own EndWaitCursor still has its match.
        AfxGetApp()->EndWaitCursor();
        AfxMessageBox(QString::fromUtf8(image->GetLastError()));
        AfxGetApp()->BeginWaitCursor();
        return false;
    }
    m_pImage = std::move(image);
    m_nPageCount = m_pImage->GetNumFrames();
    // Documents made from this one copy the number, which marks them as showing the same page.
    m_nPageFamily = ++gPageFamilies;
    UpdateAllViews(nullptr, HINT_NEW_IMAGE);
    return true;
}

CPavexDoc *CPavexDoc::OpenUntitledImageDocument(std::unique_ptr<CxImage> image,
                                                const QString &title) {
    // An empty path asks for a document without a file. The cast relies on the template creating
    // CPavexDoc objects, as the application sets it up.
    auto *document = static_cast<CPavexDoc *>(GetDocTemplate()->OpenDocumentFile(QString()));
    if (document == nullptr) {
        return nullptr;
    }
    document->m_pImage = std::move(image);
    document->m_nPageCount = 1;
    document->m_nPageFamily = m_nPageFamily;
    // A source that was never saved has no path of its own and passes on the one it came from, so
    // a result of a result is still named after the first file.
    document->m_strSourcePath = GetPathName().isEmpty() ? m_strSourcePath : GetPathName();
    document->SetModifiedFlag();
    document->SetTitle(title);
    // The image and counts have to be in place by now, since the views are told to show them.
    document->UpdateAllViews(nullptr, HINT_NEW_IMAGE);
    PlaceBeside(document);
    return document;
}

void CPavexDoc::PlaceBeside(CPavexDoc *result) {
    CWinApp *app = AfxGetApp();
    // Needs a view on both sides and a main window to measure; otherwise the windows stay where
    // they are.
    if (GetViews().empty() || result->GetViews().empty() || !app->m_pMainWnd) {
        return;
    }
    auto *view = static_cast<CPavexView *>(GetViews().front());
    auto *resultView = static_cast<CPavexView *>(result->GetViews().front());
    CMDIChildWnd *frame = view->GetParentFrame();
    CMDIChildWnd *resultFrame = resultView->GetParentFrame();
    // A maximized window fills the area, so nothing is arranged.
    if (frame->isMaximized() || resultFrame->isMaximized()) {
        return;
    }
    QSize room = app->m_pMainWnd->GetMdiClientSize();
    int half = room.width() / 2;
    frame->showNormal();
    frame->setGeometry(0, 0, half, room.height());
    // The right window takes the odd pixel: a room 1001 wide is split into 500 and 501.
    resultFrame->setGeometry(half, 0, room.width() - half, room.height());
    resultView->FollowView(*view);
}

void CPavexDoc::OnColorDecreaseDepth() {
    CWinApp *app = AfxGetApp();
    app->BeginWaitCursor();
    auto image = std::make_unique<CxImage>(FORMAT_UNKNOWN);
    // Both steps work on the copy. If either fails, no document is opened.
    if (image->Copy(*m_pImage, true, true, true) && image->DecreaseBpp(1, false, nullptr, 0)) {
        if (CPavexDoc *result = OpenUntitledImageDocument(std::move(image), "Mono Image")) {
            result->m_strSaveEnding = ".mono.tif";
        }
    }
    app->EndWaitCursor();
}

void CPavexDoc::BinarizeToNewDocument(Binarize method, const QString &title) {
    CWinApp *app = AfxGetApp();
    app->BeginWaitCursor();
    auto image = std::make_unique<CxImage>(FORMAT_UNKNOWN);
    const bool done = image->Copy(*m_pImage, true, true, true) && MakeEnginePage(*image, method);
    // Ended before the message box, so that the user does not answer it under a wait cursor.
    app->EndWaitCursor();
    if (!done) {
        AfxMessageBox(QString("Cannot make %1 black and white: %2")
                          .arg(GetTitle(), QString::fromUtf8(image->GetLastError())));
        return;
    }
    if (CPavexDoc *result = OpenUntitledImageDocument(std::move(image), title)) {
        result->m_strSaveEnding = ".mono.tif";
    }
}

void CPavexDoc::OnColorBinarizeOtsu() {
    BinarizeToNewDocument(Binarize::Otsu, "Otsu Image");
}

void CPavexDoc::OnColorBinarizeSauvola() {
    BinarizeToNewDocument(Binarize::Sauvola, "Sauvola Image");
}

void CPavexDoc::OnUpdateColorDecreaseDepth(CCmdUI *ui) {
    // The handlers of these commands use m_pImage without testing it, so they count on being
    // disabled without an image. A page of one bit per pixel has nothing left to reduce.
    ui->Enable(m_pImage != nullptr && m_pImage->GetBpp() != 1);
}

// Asks only when the page on show has more than one bit per pixel. Nothing is reduced here:
// CleanPage does that on its own copy once the user agrees.
bool CPavexDoc::AgreeToReduce() {
    return m_pImage->GetBpp() == 1 ||
           AfxMessageBox(QString("%1 has more than two colours, and lines are removed from "
                                 "black-and-white pages.\nReduce it to black and white first, "
                                 "as Color > Decrease Color Depth does?")
                             .arg(GetTitle()),
                         QMessageBox::Yes | QMessageBox::Cancel) == QMessageBox::Yes;
}

namespace {

QString EngineFailure(int code) {
    switch (code) {
    case RX_ERR_NO_MEMORY:
        return QString("the engine ran out of memory (code %1)").arg(code);
    case RX_ERR_BAD_PAGE:
        return QString("the engine cannot take the page or the memory for it (code %1)").arg(code);
    default:
        return QString("the engine failed (code %1)").arg(code);
    }
}

QString DirectionsName(int directions) {
    const char *names[] = {"none", "horizontal", "vertical", "both"};
    // The mask keeps the index within the four names, where bit 0 is horizontal and bit 1
    // vertical.
    return names[directions & 3];
}

} // namespace

// Returns an empty string on success, otherwise the reason. `before` ends up as the
// black-and-white page the engine was given, not the original, so that RemovedInk compares like
// with like.
QString CPavexDoc::CleanPage(const CxImage &image, int directions, int flags, Cleaned &cleaned) {
    cleaned.before = std::make_unique<CxImage>(FORMAT_UNKNOWN);
    if (!cleaned.before->Copy(image, true, true, true) || !MakeEnginePage(*cleaned.before)) {
        return QString::fromUtf8(cleaned.before->GetLastError());
    }
    RxContext *context = RX_Init();
    if (context == nullptr) {
        return EngineFailure(RX_ERR_NO_MEMORY);
    }
    // The engine works on a handle with a copy of the page, so `before` itself stays untouched.
    // Without a handle the engine is not run, and the case is reported as a lack of memory.
    HGLOBAL input = cleaned.before->CopyToHandle();
    const RxOptions options = {sizeof(RxOptions), flags};
    int code = input != nullptr ? RX_RunWithOptions(context, input, directions, &options)
                                : RX_ERR_NO_MEMORY;
    cleaned.after = std::make_unique<CxImage>(FORMAT_UNKNOWN);
    if (code == RX_OK) {
        // The result is fetched, converted and destroyed while the context still exists.
        HGLOBAL result = RX_GetRemoveLinesImage(context);
        cleaned.after->CreateFromHANDLE(result);
        TV_DestroyRemoveLinesImage(result);
    }
    // The context and the input are released before the code is examined, so the returns below
    // need no clean-up of their own.
    RX_Done(context);
    GlobalFree(input);
    if (code != RX_OK) {
        return EngineFailure(code);
    }
    // An engine run can succeed and the conversion of its result still fail; a height of 0 shows
    // that.
    if (cleaned.after->GetHeight() == 0) {
        return QString::fromUtf8(cleaned.after->GetLastError());
    }
    // The engine's page carries no resolution: the result keeps the page's.
    cleaned.after->SetXDPI(image.GetXDPI());
    cleaned.after->SetYDPI(image.GetYDPI());
    return QString();
}

void CPavexDoc::OnRemoveLines() {
    if (!AgreeToReduce()) {
        return;
    }
    CDirectionDlg dialog(m_nPageCount > 1);
    if (dialog.DoModal() != IDOK) {
        return;
    }
    // Horizontal counts 1 and vertical 2, so both together give 3, the index of "both" in
    // DirectionsName.
    int directions = dialog.m_bHorizontal + 2 * dialog.m_bVertical;
    int flags = dialog.m_bEnhanced ? RX_ENHANCED : 0;
    std::vector<Cleaned> pages;
    // Either every page of the document or just the one on show.
    int first = dialog.m_bAllPages ? 0 : m_nPage;
    int last = dialog.m_bAllPages ? m_nPageCount - 1 : m_nPage;
    CWinApp *app = AfxGetApp();
    app->BeginWaitCursor();
    for (int page = first; page <= last; ++page) {
        // Owns a page fetched for this round only, while `image` merely points at it or at the
        // document's own image.
        std::unique_ptr<CxImage> other;
        const CxImage *image = m_pImage.get();
        if (page != m_nPage) {
            other = std::make_unique<CxImage>(FORMAT_UNKNOWN);
            // The page on show never gets here, which matters because its slot in m_pages is
            // empty. Pages that are not held in memory are read from the file again.
            if (!m_pages.empty()) {
                other->Copy(*m_pages[size_t(page)], true, true, true);
            } else {
                other->Load(QFile::encodeName(GetPathName()).toStdString(),
                            FormatOfPath(GetPathName()), page);
            }
            image = other.get();
        }
        // Added before the page is cleaned, so that CleanPage fills the entry in place.
        pages.emplace_back();
        QString error = image->IsValid() ? CleanPage(*image, directions, flags, pages.back())
                                         : QString::fromUtf8(image->GetLastError());
        // One failed page ends the whole command: the pages cleaned so far are dropped and no
        // document is opened.
        if (!error.isEmpty()) {
            app->EndWaitCursor();
            QString name = m_nPageCount > 1 ? QString("page %1 of %2").arg(page + 1).arg(GetTitle())
                                            : GetTitle();
            AfxMessageBox(QString("Cannot remove the lines of %1: %2").arg(name, error));
            return;
        }
    }
    app->EndWaitCursor();
    QString title =
        QString("%1 \u2013 lines removed (%2%3)")
            .arg(GetTitle(), DirectionsName(directions), dialog.m_bEnhanced ? ", enhanced" : "");
    // An index into `pages`, which has a single entry unless all pages were cleaned. On the third
    // of five pages it is 0 for that page alone and 2 for all.
    int shown = dialog.m_bAllPages ? m_nPage : 0;
    // Moving `after` out leaves a null in that entry. The loop below carries it into m_pages,
    // where the slot of the page on show has to be empty.
    CPavexDoc *result = OpenUntitledImageDocument(std::move(pages[size_t(shown)].after), title);
    if (result == nullptr) {
        return;
    }
    result->m_strSaveEnding = ".clean.tif";
    result->m_nPageCount = int(pages.size());
    result->m_nPage = shown;
    for (Cleaned &page : pages) {
        result->m_pages.push_back(std::move(page.after));
        result->m_befores.push_back(std::move(page.before));
    }
    // The views were first updated before the page count, page number and lists were set, so they
    // are told again.
    result->UpdateAllViews(nullptr, HINT_NEW_PAGE);
}

void CPavexDoc::OnUpdateRemoveLines(CCmdUI *ui) {
    ui->Enable(m_pImage != nullptr);
}

bool CPavexDoc::ShowPage(int page) {
    // Also turns away steps past either end, so the previous and next commands can pass their
    // number unchecked.
    if (page < 0 || page >= m_nPageCount || page == m_nPage || m_pImage == nullptr) {
        return false;
    }
    std::unique_ptr<CxImage> next;
    if (!m_pages.empty()) {
        // Puts the page on show back in its slot before taking the other one out, so that exactly
        // one slot is empty, the one of the page on show.
        m_pages[size_t(m_nPage)] = std::move(m_pImage);
        next = std::move(m_pages[size_t(page)]);
    } else {
        // Loaded aside, so that after a failed read the current page and its number still stand.
        next = std::make_unique<CxImage>(FORMAT_UNKNOWN);
        AfxGetApp()->BeginWaitCursor();
        bool read = next->Load(QFile::encodeName(GetPathName()).toStdString(),
                               FormatOfPath(GetPathName()), page);
        AfxGetApp()->EndWaitCursor();
        if (!read) {
            AfxMessageBox(QString("Cannot read page %1 of %2: %3")
                              .arg(page + 1)
                              .arg(GetTitle(), QString::fromUtf8(next->GetLastError())));
            return false;
        }
    }
    m_pImage = std::move(next);
    m_nPage = page;
    UpdateAllViews(nullptr, HINT_NEW_PAGE);
    return true;
}

void CPavexDoc::OnPagePrev() {
    ShowPage(m_nPage - 1);
}

void CPavexDoc::OnPageNext() {
    ShowPage(m_nPage + 1);
}

void CPavexDoc::OnUpdatePagePrev(CCmdUI *ui) {
    ui->Enable(m_pImage != nullptr && m_nPage > 0);
}

void CPavexDoc::OnUpdatePageNext(CCmdUI *ui) {
    ui->Enable(m_pImage != nullptr && m_nPage + 1 < m_nPageCount);
}

void CPavexDoc::OnUpdateIndicatorPage(CCmdUI *ui) {
    // With a single page the indicator is disabled and its text empty.
    ui->Enable(m_nPageCount > 1);
    ui->SetText(m_nPageCount > 1 ? QString("page %1 of %2").arg(m_nPage + 1).arg(m_nPageCount)
                                 : QString());
}

// Builds an image that is red where the page had ink before cleaning and has none now, and
// transparent elsewhere. It is null for a document that no line removal made. The reference is to
// a member, which the next call may refill.
const QImage &CPavexDoc::RemovedInk() {
    if (m_befores.empty()) {
        m_removedInk = QImage();
        return m_removedInk;
    }
    // Paging moves the image objects without copying them, so a page keeps its address and the
    // pointer tells whether the stored picture is of the page on show.
    if (m_pRemovedInkOf == m_pImage.get() && !m_removedInk.isNull()) {
        return m_removedInk;
    }
    // The rows of `before` are read with the width and height of `after`, so both pages must have
    // the same size.
    const CxImage &before = *m_befores[size_t(m_nPage)];
    const CxImage &after = *m_pImage;
    const int width = int(after.GetWidth());
    const int height = int(after.GetHeight());
    m_removedInk = QImage(width, height, QImage::Format_Mono);
    m_removedInk.setColorTable({qRgba(0, 0, 0, 0), qRgb(255, 0, 0)});
    // The bit value that is ink in each page, by the kit's rule on its palette.
    const uint8_t beforeFlip = IsInk(before.GetPaletteColor(1)) ? 0x00 : 0xff;
    const uint8_t afterFlip = IsInk(after.GetPaletteColor(1)) ? 0x00 : 0xff;
    const int bytes = (width + 7) / 8;
    // Keeps the used bits of the last byte. A width of 13 takes 2 bytes and shifts by 3, giving
    // 0xf8 for its five pixels; a width of 16 shifts by 0 and keeps all eight.
    const uint8_t lastMask = uint8_t(0xff << ((8 - width % 8) % 8));
    for (int y = 0; y < height; ++y) {
        // The page rows are counted from the bottom and those of QImage from the top.
        const uint8_t *was = before.GetBits(uint32_t(height - 1 - y));
        const uint8_t *is = after.GetBits(uint32_t(height - 1 - y));
        uint8_t *line = m_removedInk.scanLine(y);
        for (int i = 0; i < bytes; ++i) {
            // Ink before and not ink after: 1101 before and 0101 after leave 1000.
            line[i] = uint8_t((was[i] ^ beforeFlip) & ~(is[i] ^ afterFlip));
        }
        // Turning the bits over can set the padding past the right edge, so it is cleared.
        line[bytes - 1] &= lastMask;
    }
    m_pRemovedInkOf = m_pImage.get();
    return m_removedInk;
}

// A document without an image has nothing to write.
void CPavexDoc::OnUpdateFileSave(CCmdUI *ui) {
    ui->Enable(m_pImage != nullptr);
}

void CPavexDoc::OnFileSave() {
    DoFileSave();
}

bool CPavexDoc::DoFileSave() {
    QString path = GetPathName();
    // A document without a file, or from a file type that can be read but not written, has to go
    // through Save As.
    if (path.isEmpty() || WriterFromExtension(LowerAsciiLetters(FindExtension(path))) == 0) {
        OnFileSaveAs();
        // OnFileSaveAs returns nothing, so the outcome is read from the state that a completed
        // save leaves.
        return !IsModified() && !GetPathName().isEmpty();
    }
    if (!SaveImageFile(path)) {
        return false;
    }
    SetModifiedFlag(false);
    return true;
}

QString CPavexDoc::ProposedPath() const {
    if (!GetPathName().isEmpty()) {
        return GetPathName();
    }
    if (m_strSourcePath.isEmpty()) {
        return QDir::current().filePath(GetTitle() + ".tif");
    }
    QFileInfo source(m_strSourcePath);
    // completeBaseName drops only the last extension: "form.v2.tif" with the ending ".clean.tif"
    // proposes "form.v2.clean.tif" in the source's folder.
    return source.dir().filePath(source.completeBaseName() + m_strSaveEnding);
}

void CPavexDoc::OnFileSaveAs() {
    QFileDialog dialog(nullptr, "Save As");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({"Tagged Image Format TIFF (*.tif;*.tiff)",
                           "Portable Network Graphics PNG (*.png)", "Windows Bitmap (*.bmp)",
                           "Portable Bitmap (*.pbm)", "Portable Graymap (*.pgm)",
                           "Portable PixelMap (*.ppm)"});
    // Needs the filter entries set above.
    ListByEntryPatterns(dialog);
    QString proposal = ProposedPath();
    dialog.setDirectory(QFileInfo(proposal).absolutePath());
    dialog.selectFile(QFileInfo(proposal).fileName());
    if (AfxDoModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return;
    }
    QString path = dialog.selectedFiles().front();
    // A name without an extension takes the one of the type chosen.
    if (FindExtension(QFileInfo(path).fileName()).isEmpty()) {
        // Takes the first pattern of the entry, so "(*.tif;*.tiff)" adds ".tif".
        QRegularExpressionMatch type =
            QRegularExpression("\\(\\*\\.(\\w+)").match(dialog.selectedNameFilter());
        path += "." + (type.hasMatch() ? type.captured(1) : QString("tif"));
    }
    // The document takes on the new path only once the file is written; after a failure it keeps
    // its old path and modified state.
    if (SaveImageFile(path)) {
        SetPathName(path);
        SetModifiedFlag(false);
        AfxGetApp()->AddToRecentFileList(path);
    }
}

bool CPavexDoc::SaveImageFile(const QString &path) {
    // Looks at the file name alone, so that a dot in a folder's name is not taken for an
    // extension.
    QString extension = LowerAsciiLetters(FindExtension(QFileInfo(path).fileName()));
    int format = WriterFromExtension(extension);
    if (format == 0) {
        AfxMessageBox(QString("Cannot save %1: name the file with one of the extensions "
                              "tif, tiff, png, bmp, pbm, pgm or ppm.")
                          .arg(QFileInfo(path).fileName()));
        return false;
    }
    // Only a document that holds its pages in m_pages is written as several pages, and TIFF is the
    // only format accepted for that.
    const bool severalPages = m_nPageCount > 1 && !m_pages.empty();
    if (severalPages && format != FORMAT_TIF) {
        AfxMessageBox(QString("Cannot save %1: a document of %2 pages is saved as a TIFF file "
                              "(tif or tiff).")
                          .arg(QFileInfo(path).fileName())
                          .arg(m_nPageCount));
        return false;
    }
    QString error;
    CWinApp *app = AfxGetApp();
    app->BeginWaitCursor();
    bool saved = false;
    if (severalPages) {
        // The page on show is the document's image; the others wait in their places.
        std::vector<const CxImage *> pages;
        for (int i = 0; i < m_nPageCount; ++i) {
            // The pointers are borrowed for the call; the document still owns the pages.
            pages.push_back(i == m_nPage ? m_pImage.get() : m_pages[size_t(i)].get());
        }
        saved = WriteTiffPages(pages, path, error);
    } else {
        saved = WriteImageFile(*m_pImage, format, path, error);
    }
    app->EndWaitCursor();
    if (!saved) {
        AfxMessageBox(QString("Cannot save %1: %2").arg(QFileInfo(path).fileName(), error));
    }
    return saved;
}
