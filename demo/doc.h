// CPavexDoc: one image, opened from a file or received from a command. Commands never change
// it: Decrease Color Depth and Remove lines show their result in a new untitled document.
#ifndef RULOX_DEMO_DOC_H
#define RULOX_DEMO_DOC_H

#include "framework.h"

class CxImage;

class CPavexDoc : public CDocument {
public:
    CPavexDoc() = default;
    ~CPavexDoc() override;
    CPavexDoc(const CPavexDoc &) = delete;
    CPavexDoc &operator=(const CPavexDoc &) = delete;

    bool OnCmdMsg(unsigned id, CCmdUI *ui) override;
    bool OnNewDocument() override;
    // Reads the file into a new image, the reader chosen by the extension; a path without any
    // '.' fails silently, an unreadable file with the kit's text in a message box.
    bool OnOpenDocument(const QString &path) override;

    // The text after the last '.' of the whole path, folders included; empty without one.
    static QString FindExtension(const QString &path);

    // The document's image, owned; null until the document receives one.
    CxImage *m_pImage = nullptr;

private:
    bool OpenImageFile(const QString &path);
    // Opens a new untitled document window holding `image` (taken over) titled `title`.
    void OpenUntitledImageDocument(CxImage *image, const QString &title);
    // Writes the image to `path` in the format its extension names; false after a message.
    bool SaveImageFile(const QString &path);

    void OnFileOpen();
    void OnColorDecreaseDepth();
    void OnUpdateColorDecreaseDepth(CCmdUI *ui);
    void OnRemoveLines();
    void OnUpdateRemoveLines(CCmdUI *ui);
    void OnFileSave();
    void OnFileSaveAs();
    void OnUpdateFileSave(CCmdUI *ui);
};

#endif // RULOX_DEMO_DOC_H
