// The small application framework the viewer stands on: numbered commands routed along a chain
// of targets, documents with their views and frames made together by a document template, an
// MDI main frame whose menus, toolbar and shortcuts ask the chain before they act, the
// recent-file list, and modal dialogs and message boxes that tests can answer. It knows no
// application: the application gives CWinApp its title and its AppResources (the numbers of the
// commands the framework handles, the commands' texts and images, the menus), and each
// CMultiDocTemplate the strings and the icon of its documents.
#ifndef RULOX_DEMO_FRAMEWORK_H
#define RULOX_DEMO_FRAMEWORK_H

#include <QAbstractScrollArea>
#include <QIcon>
#include <QMainWindow>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QAction;
class QDialog;
class QMdiArea;
class QMenu;
class CDocument;
class CScrollView;
class CMDIChildWnd;
class CMDIFrameWnd;
class CMultiDocTemplate;

// One item of a menu: a null text is a separator; `grayed` marks a placeholder such as the
// "Recent File" item.
struct MenuItem {
    const char *text;
    unsigned id;
    bool grayed;
};
struct MenuPopup {
    const char *title;
    std::vector<MenuItem> items;
};

// What the framework takes from the application's resources: the numbers of the commands it
// handles itself, and for every command and menu the texts, images and items it is shown with.
struct AppResources {
    unsigned fileClose = 0;
    unsigned appExit = 0;
    // The recent-file entries are the commands from first to last, in the list's order; the
    // File menus are the popups that hold the first.
    unsigned recentFileFirst = 0;
    unsigned recentFileLast = 0;
    unsigned windowNew = 0;
    unsigned windowCascade = 0;
    unsigned windowTile = 0;
    unsigned windowArrange = 0;
    unsigned viewToolBar = 0;
    unsigned viewStatusBar = 0;
    // A command's status-bar text and tool tip, its toolbar image (null for none), and whether
    // it shows a check mark.
    QString (*statusText)(unsigned id) = nullptr;
    QString (*toolTip)(unsigned id) = nullptr;
    QIcon (*commandIcon)(unsigned id) = nullptr;
    bool (*isCheckCommand)(unsigned id) = nullptr;
    // Menu `id`, as CMDIFrameWnd::LoadMenus names it.
    const std::vector<MenuPopup> &(*menu)(unsigned id) = nullptr;
};

// The state of one command as its update handler leaves it.
class CCmdUI {
public:
    explicit CCmdUI(unsigned id) : m_nID(id) {}
    void Enable(bool on = true) { m_bEnabled = on; }
    void SetCheck(bool on = true) { m_bChecked = on; }
    // The text of a status-bar pane.
    void SetText(const QString &text) { m_strText = text; }

    unsigned m_nID;
    bool m_bEnabled = false;
    bool m_bChecked = false;
    QString m_strText;
};

// Anything on the command route. A target answers a command it handles: with `ui` null it runs
// the handler, otherwise it lets the update handler fill `ui` (enabled when there is a handler
// but no update handler).
class CCmdTarget {
public:
    virtual ~CCmdTarget() = default;
    virtual bool OnCmdMsg(unsigned id, CCmdUI *ui);

protected:
    template <class T> struct MapEntry {
        unsigned id;
        void (T::*handler)();
        void (T::*update)(CCmdUI *);
    };
    template <class T, std::size_t N>
    static bool DispatchCmd(T *self, const MapEntry<T> (&map)[N], unsigned id, CCmdUI *ui) {
        for (const MapEntry<T> &entry : map) {
            if (entry.id != id) {
                continue;
            }
            if (ui == nullptr) {
                if (entry.handler != nullptr) { // a status-bar pane has only an update handler
                    (self->*entry.handler)();
                }
            } else if (entry.update != nullptr) {
                (self->*entry.update)(ui);
            } else {
                ui->Enable();
            }
            return true;
        }
        return false;
    }
};

// Every modal dialog and message box of the program runs through AfxDoModal. A hook, when set,
// answers in place of the user: it gets the dialog, ready to show, and returns its result.
using ModalHook = std::function<int(QDialog &)>;
void AfxSetModalHook(ModalHook hook);
int AfxDoModal(QDialog &dialog);
// A message box with the text and the buttons given, owned by the main window; the button
// chosen (QMessageBox::StandardButton).
int AfxMessageBox(const QString &text, QMessageBox::StandardButtons buttons = QMessageBox::Ok);

// The recent-file list, kept in the settings under the application's organisation and name.
class CRecentFileList {
public:
    CRecentFileList(QString organisation, QString application, int size);
    void Add(const QString &path); // to the front; an entry already there moves up
    void Remove(int index);
    int GetSize() const { return static_cast<int>(m_files.size()); }
    const QString &operator[](int index) const { return m_files[static_cast<size_t>(index)]; }

private:
    void Write() const;

    QString m_organisation;
    QString m_application;
    size_t m_nSize;
    std::vector<QString> m_files;
};

class CWinApp : public CCmdTarget {
public:
    // `appName` titles the main frame and the message boxes and names the settings.
    CWinApp(QString appName, AppResources resources);
    ~CWinApp() override;
    CWinApp(const CWinApp &) = delete;
    CWinApp &operator=(const CWinApp &) = delete;

    bool OnCmdMsg(unsigned id, CCmdUI *ui) override;

    void SetRegistryKey(const QString &organisation) { m_strRegistryKey = organisation; }
    void LoadStdProfileSettings(int maxFiles);
    void AddDocTemplate(std::unique_ptr<CMultiDocTemplate> docTemplate);
    // Opens `path` through the document template (activating it when already open); on
    // success the path enters the recent-file list.
    CDocument *OpenDocumentFile(const QString &path);
    // Closes every document window.
    void CloseAllDocuments();
    void AddToRecentFileList(const QString &path);
    CRecentFileList *GetRecentFileList() const { return m_pRecentFileList.get(); }
    // Asks about every modified document in turn; false when the user cancelled.
    bool SaveAllModified();
    // Values kept in the settings beside the recent-file list, in `section`.
    int GetProfileInt(const QString &section, const QString &entry, int defaultValue) const;
    void WriteProfileInt(const QString &section, const QString &entry, int value);

    void BeginWaitCursor();
    void EndWaitCursor();

    const AppResources &GetResources() const { return m_resources; }

    // The application title.
    const QString m_pszAppName;
    std::unique_ptr<CMDIFrameWnd> m_pMainWnd;

protected:
    void OnFileNew();
    void OnAppExit();

private:
    void OnOpenRecentFile(unsigned id);

    const AppResources m_resources;
    QString m_strRegistryKey;
    std::unique_ptr<CRecentFileList> m_pRecentFileList;
    std::vector<std::unique_ptr<CMultiDocTemplate>> m_templates;
};

CWinApp *AfxGetApp();

// A document: data shown by one or more views, each in its own child frame.
class CDocument : public CCmdTarget {
public:
    ~CDocument() override;
    bool OnCmdMsg(unsigned id, CCmdUI *ui) override;

    virtual bool OnNewDocument();
    // Checks that the file can be opened for reading; reports a failure in a message box.
    virtual bool OnOpenDocument(const QString &path);
    // Closes every window of the document, which destroys it.
    void OnCloseDocument();
    // A modified document holds work that no file has; closing it asks first.
    bool IsModified() const { return m_bModified; }
    void SetModifiedFlag(bool modified = true) { m_bModified = modified; }
    // Asks "Save changes to TITLE?" when modified: Save saves (false when that fails or is
    // cancelled), Discard gives true, Cancel false. True at once when not modified.
    virtual bool SaveModified();
    // Saves the document where it belongs, asking for a name when it has none; false when
    // nothing was saved. The base document has no stored form.
    virtual bool DoFileSave();

    void UpdateAllViews(CScrollView *sender, long hint = 0);
    const QString &GetTitle() const { return m_strTitle; }
    void SetTitle(const QString &title);
    const QString &GetPathName() const { return m_strPathName; }
    // Sets the path and titles the document with the file's name.
    void SetPathName(const QString &path);
    const std::vector<CScrollView *> &GetViews() const { return m_viewList; }
    CMultiDocTemplate *GetDocTemplate() const { return m_pDocTemplate; }

private:
    friend class CMultiDocTemplate;
    friend class CScrollView;
    void AddView(CScrollView *view);
    void RemoveView(CScrollView *view);
    void UpdateFrameTitles();
    void OnFileClose();

    bool m_bModified = false;
    QString m_strTitle;
    QString m_strPathName;
    std::vector<CScrollView *> m_viewList;
    CMultiDocTemplate *m_pDocTemplate = nullptr;
};

// A view with a scroll range in pixels; logical (0, 0) is the top-left of the range.
class CScrollView : public QAbstractScrollArea, public CCmdTarget {
public:
    CScrollView();
    ~CScrollView() override;

    CDocument *GetDocument() const { return m_pDocument; }
    CMDIChildWnd *GetParentFrame() const;
    void SetScrollSizes(QSize total);
    QSize GetTotalSize() const { return m_totalSize; }
    QPoint GetScrollPosition() const;

    virtual void OnInitialUpdate();
    virtual void OnUpdate(CScrollView *sender, long hint);
    // Draws on the screen (the painter is clipped to the area to paint and translated so that
    // logical (0, 0) is the origin of the scroll range) or on a printer.
    virtual void OnDraw(QPainter *dc) = 0;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    // The bars follow the viewport, which changes size as they come and go.
    bool viewportEvent(QEvent *event) override;

private:
    friend class CMultiDocTemplate;
    void UpdateBars();

    CDocument *m_pDocument = nullptr;
    QSize m_totalSize{0, 0};
};

class CMDIChildWnd : public QMdiSubWindow, public CCmdTarget {
public:
    CMDIChildWnd();
    CScrollView *GetActiveView() const;
    // Called once the view is in place, before the window first shows.
    virtual void PreCreateWindow();

protected:
    // The last window of a modified document asks before it goes.
    void closeEvent(QCloseEvent *event) override;
};

// The main frame: an MDI area, the menus of the ids given, and one action per command.
class CMDIFrameWnd : public QMainWindow, public CCmdTarget {
public:
    CMDIFrameWnd();
    ~CMDIFrameWnd() override;
    bool OnCmdMsg(unsigned id, CCmdUI *ui) override;

    QMdiArea *GetMdiArea() const { return m_pMdiArea; }
    // The room the MDI area gives its windows, laid out also before the frame first shows.
    QSize GetMdiClientSize();
    CMDIChildWnd *MDIGetActive() const;
    // Runs a command along the route if its update handler enables it.
    void OnCommand(unsigned id);
    // Asks the route whether a command is enabled (false when no target handles it).
    bool IsCommandEnabled(unsigned id);
    // The action of a command: its texts and image come from the application's resources,
    // triggering runs OnCommand.
    QAction *GetCommandAction(unsigned id);
    // Refreshes every action's enabled and checked state from the route, then the status bar.
    void UpdateCommandUI();
    // Lets the route fill `ui` (the state of a command or the text of a status-bar pane);
    // false when no target handles it.
    bool UpdateCmdUI(CCmdUI &ui);
    // Rebuilds the recent-file entries of the File menus.
    void UpdateRecentFileMenus();
    // The menu shown now (LoadMenus' `noDocument` without a document window).
    unsigned GetMenuResource() const { return m_nMenuResource; }
    // Titles the frame after the application and the active document.
    void OnUpdateFrameTitle();

protected:
    // Asks about modified documents first; a cancel keeps the program running.
    void closeEvent(QCloseEvent *event) override;
    void LoadMenus(unsigned noDocument, unsigned document);
    // Refreshes the status-bar panes; called after every command-state update.
    virtual void UpdateIndicators() {}

private:
    bool RouteCmdMsg(unsigned id, CCmdUI *ui);
    void OnSubWindowActivated();
    void OnWindowNew();
    void OnWindowCascade();
    void OnWindowTile();
    void OnWindowArrange();
    void OnViewToolBar();
    void OnUpdateViewToolBar(CCmdUI *ui);
    void OnViewStatusBar();
    void OnUpdateViewStatusBar(CCmdUI *ui);
    void OnUpdateActiveDocument(CCmdUI *ui);
    void OnUpdateRecentFile(CCmdUI *ui);

    QMdiArea *m_pMdiArea;
    std::map<unsigned, QAction *> m_actions;
    std::map<unsigned, std::vector<QMenu *>> m_menus; // menu id -> popups
    std::vector<QMenu *> m_fileMenus;
    QString m_strRecentFile; // the menus' text of the first recent-file item, while none is listed
    unsigned m_nMenuNoDocument = 0;
    unsigned m_nMenuDocument = 0;
    unsigned m_nMenuResource = 0;
};

// Creates documents with their frames and views, and keeps the open documents.
class CMultiDocTemplate {
public:
    using DocumentFactory = std::function<std::unique_ptr<CDocument>()>;
    using FrameFactory = std::function<CMDIChildWnd *()>;
    using ViewFactory = std::function<CScrollView *()>;

    // `docString` holds the document strings separated by '\n'; `icon` is the child frames'.
    CMultiDocTemplate(QString docString, QIcon icon, DocumentFactory newDocument,
                      FrameFactory newFrame, ViewFactory newView);
    ~CMultiDocTemplate();

    // With a path: activates the document already open on it, or opens it in a new document
    // (none when that fails; no window remains). Without: a new untitled document.
    CDocument *OpenDocumentFile(const QString &path, bool makeVisible = true);
    // A new child frame with a view on `document`, shown in the main frame's MDI area.
    CMDIChildWnd *CreateNewFrame(CDocument *document);
    void CloseAllDocuments();
    // A field of the document string: 1 is the document name, which untitled documents are
    // titled with, numbered.
    QString GetDocString(int field) const;
    const std::vector<std::unique_ptr<CDocument>> &GetDocuments() const { return m_docList; }

private:
    friend class CDocument;
    void RemoveDocument(CDocument *document);

    QString m_strDocString;
    QIcon m_icon;
    DocumentFactory m_newDocument;
    FrameFactory m_newFrame;
    ViewFactory m_newView;
    int m_nUntitledCount = 0;
    std::vector<std::unique_ptr<CDocument>> m_docList;
};

#endif // RULOX_DEMO_FRAMEWORK_H
