#include "doc.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>

#include "app.h"
#include "dialogs.h"
#include "imagekit.h"
#include "resource.h"
#include "rulox.h"
#include "save.h"

CPavexDoc::~CPavexDoc() {
    delete m_pImage;
}

bool CPavexDoc::OnCmdMsg(unsigned id, CCmdUI *ui) {
    static const MapEntry<CPavexDoc> map[] = {
        {ID_FILE_OPEN, &CPavexDoc::OnFileOpen, nullptr},
        {ID_COLOR_DECREASE_DEPTH, &CPavexDoc::OnColorDecreaseDepth,
         &CPavexDoc::OnUpdateColorDecreaseDepth},
        {ID_REMOVE_LINES, &CPavexDoc::OnRemoveLines, &CPavexDoc::OnUpdateRemoveLines},
        {ID_FILE_SAVE, &CPavexDoc::OnFileSave, &CPavexDoc::OnUpdateFileSave},
        {ID_FILE_SAVE_AS, &CPavexDoc::OnFileSaveAs, &CPavexDoc::OnUpdateFileSave},
    };
    return DispatchCmd(this, map, id, ui) || CDocument::OnCmdMsg(id, ui);
}

bool CPavexDoc::OnNewDocument() {
    return CDocument::OnNewDocument();
}

QString CPavexDoc::FindExtension(const QString &path) {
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

} // namespace

bool CPavexDoc::OnOpenDocument(const QString &path) {
    if (!CDocument::OnOpenDocument(path)) {
        return false;
    }
    CWinApp *app = AfxGetApp();
    app->BeginWaitCursor();
    QString extension = LowerAsciiLetters(FindExtension(path));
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
    auto *image = new CxImage(QFile::encodeName(path).toStdString(),
                              FormatFromExtension(extension.toStdString()));
    if (!image->IsValid()) {
        AfxGetApp()->EndWaitCursor();
        AfxMessageBox(QString::fromUtf8(image->GetLastError()));
        AfxGetApp()->BeginWaitCursor();
        delete image;
        return false;
    }
    m_pImage = image;
    UpdateAllViews(nullptr, HINT_NEW_IMAGE);
    return true;
}

void CPavexDoc::OpenUntitledImageDocument(CxImage *image, const QString &title) {
    auto *app = static_cast<CPavexApp *>(AfxGetApp());
    auto *document = static_cast<CPavexDoc *>(app->m_pDocTemplate->OpenDocumentFile(QString()));
    if (document == nullptr) {
        delete image;
        return;
    }
    document->m_pImage = image;
    document->SetTitle(title);
    document->UpdateAllViews(nullptr, HINT_NEW_IMAGE);
}

void CPavexDoc::OnFileOpen() {
    PromptOpenImage();
}

void CPavexDoc::OnColorDecreaseDepth() {
    CWinApp *app = AfxGetApp();
    app->BeginWaitCursor();
    auto *image = new CxImage(FORMAT_UNKNOWN);
    if (!image->Copy(*m_pImage, true, true, true) || !image->DecreaseBpp(1, false, nullptr, 0)) {
        delete image;
    } else {
        OpenUntitledImageDocument(image, "Mono Image");
    }
    app->EndWaitCursor();
}

void CPavexDoc::OnUpdateColorDecreaseDepth(CCmdUI *ui) {
    ui->Enable(m_pImage != nullptr && m_pImage->GetBpp() != 1);
}

void CPavexDoc::OnRemoveLines() {
    CDirectionDlg dialog;
    if (dialog.DoModal() != IDOK) {
        return;
    }
    int directions = dialog.m_bHorizontal + 2 * dialog.m_bVertical;
    RxContext *context = RX_Init();
    if (context == nullptr) {
        return;
    }
    HGLOBAL input = m_pImage->CopyToHandle();
    RX_Run(context, input, directions);
    HGLOBAL result = RX_GetRemoveLinesImage(context);
    auto *image = new CxImage(FORMAT_UNKNOWN);
    image->CreateFromHANDLE(result);
    TV_DestroyRemoveLinesImage(result);
    RX_Done(context);
    GlobalFree(input);
    if (image->GetHeight() > 0) {
        OpenUntitledImageDocument(image, "Remove lines image");
    } else {
        delete image;
    }
}

void CPavexDoc::OnUpdateRemoveLines(CCmdUI *ui) {
    ui->Enable(m_pImage != nullptr && m_pImage->GetBpp() == 1);
}

// A document without an image has nothing to write.
void CPavexDoc::OnUpdateFileSave(CCmdUI *ui) {
    ui->Enable(m_pImage != nullptr);
}

void CPavexDoc::OnFileSave() {
    QString path = GetPathName();
    if (path.isEmpty() || WriterFromExtension(LowerAsciiLetters(FindExtension(path))) == 0) {
        OnFileSaveAs();
        return;
    }
    SaveImageFile(path);
}

void CPavexDoc::OnFileSaveAs() {
    QFileDialog dialog(nullptr, "Save As");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({"Tagged Image Format TIFF (*.tif;*.tiff)",
                           "Portable Network Graphics PNG (*.png)", "Windows Bitmap (*.bmp)",
                           "Portable Bitmap (*.pbm)", "Portable Graymap (*.pgm)",
                           "Portable PixelMap (*.ppm)"});
    QString current = GetPathName().isEmpty() ? GetTitle() : GetPathName();
    dialog.selectFile(current);
    if (AfxDoModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return;
    }
    QString path = dialog.selectedFiles().front();
    if (SaveImageFile(path)) {
        SetPathName(path);
        AfxGetApp()->AddToRecentFileList(path);
    }
}

bool CPavexDoc::SaveImageFile(const QString &path) {
    QString extension = LowerAsciiLetters(FindExtension(QFileInfo(path).fileName()));
    int format = WriterFromExtension(extension);
    if (format == 0) {
        AfxMessageBox(QString("Cannot save %1: name the file with one of the extensions "
                              "tif, tiff, png, bmp, pbm, pgm or ppm.")
                          .arg(QFileInfo(path).fileName()));
        return false;
    }
    QString error;
    CWinApp *app = AfxGetApp();
    app->BeginWaitCursor();
    bool saved = WriteImageFile(*m_pImage, format, path, error);
    app->EndWaitCursor();
    if (!saved) {
        AfxMessageBox(QString("Cannot save %1: %2").arg(QFileInfo(path).fileName(), error));
    }
    return saved;
}
