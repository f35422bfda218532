/*
 * A small document/view framework in the style of MFC, built on Qt's MDI classes. The application
 * owns document templates, a template owns its documents, and a document keeps a plain list of its
 * views, which live inside MDI child windows. A command number travels from the active view
 * outwards to the application; the same route answers whether the command is enabled when a CCmdUI
 * is passed and carries it out when the pointer is null. Lifetime runs the other way: deleting a
 * child window deletes its view, the view leaves its document's list, and the last view to leave
 * has the template destroy the document.
 */
#include "framework.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QLayout>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSettings>
#include <QStatusBar>
#include <QToolBar>

#include <algorithm>

namespace {

// Not an owner: set by the CWinApp constructor and cleared at the end of its destructor, so it is
// null before and after.
CWinApp *gApp = nullptr;
// Empty unless a hook is installed; AfxDoModal() then runs the dialog itself.
ModalHook gModalHook;

// The resources of the application the framework's windows and documents belong to.
const AppResources &Resources() {
    // The pointer is used unchecked, so call this only while a CWinApp exists.
    return AfxGetApp()->GetResources();
}

} // namespace

// ---------------------------------------------------------------------------------------------

bool CCmdTarget::OnCmdMsg(unsigned, CCmdUI *) {
    // False means "not handled here" and lets the route go on to the next target.
    return false;
}

// Passing an empty hook brings back the ordinary dialog.exec().
void AfxSetModalHook(ModalHook hook) {
    gModalHook = std::move(hook);
}

// The hook's return value stands in for the dialog's result, so it must be one the caller
// understands, such as a QMessageBox button.
int AfxDoModal(QDialog &dialog) {
    return gModalHook ? gModalHook(dialog) : dialog.exec();
}

// Anything but a lone Ok button is taken as a question and gets the question icon. It also works
// without an application or main window; the box then has no title or no parent.
int AfxMessageBox(const QString &text, QMessageBox::StandardButtons buttons) {
    CWinApp *app = AfxGetApp();
    QMessageBox box(buttons == QMessageBox::Ok ? QMessageBox::Warning : QMessageBox::Question,
                    app ? app->m_pszAppName : QString(), text, buttons,
                    app ? app->m_pMainWnd.get() : nullptr);
    return AfxDoModal(box);
}

// ---------------------------------------------------------------------------------------------

CRecentFileList::CRecentFileList(QString organisation, QString application, int size)
    : m_organisation(std::move(organisation)), m_application(std::move(application)),
      m_nSize(static_cast<size_t>(size)) {
    // Keys count from 1 and the list from 0. Missing or empty entries are skipped and the rest
    // close up: with only File1 and File3 stored, they become entries 0 and 1.
    QSettings settings(m_organisation, m_application);
    settings.beginGroup("Recent File List");
    for (size_t i = 1; i <= m_nSize; ++i) {
        QString path = settings.value(QString("File%1").arg(i)).toString();
        if (!path.isEmpty()) {
            m_files.push_back(path);
        }
    }
}

// Paths are made absolute first, so that the same file given in two ways is found as a duplicate.
// With room for four and A B C D in the list, adding C gives C A B D, and adding E gives E A B C.
void CRecentFileList::Add(const QString &path) {
    QString full = QFileInfo(path).absoluteFilePath();
    m_files.erase(std::remove(m_files.begin(), m_files.end(), full), m_files.end());
    m_files.insert(m_files.begin(), full);
    if (m_files.size() > m_nSize) {
        m_files.resize(m_nSize);
    }
    Write();
}

// The index counts from 0 and must lie within the list; it is not checked.
void CRecentFileList::Remove(int index) {
    m_files.erase(m_files.begin() + index);
    Write();
}

// Writes all m_nSize keys. Those past the end of the list are removed, or an entry dropped by
// Remove() would come back at the next start.
void CRecentFileList::Write() const {
    QSettings settings(m_organisation, m_application);
    settings.beginGroup("Recent File List");
    for (size_t i = 1; i <= m_nSize; ++i) {
        QString key = QString("File%1").arg(i);
        if (i <= m_files.size()) {
            settings.setValue(key, m_files[i - 1]);
        } else {
            settings.remove(key);
        }
    }
}

// ---------------------------------------------------------------------------------------------

CWinApp::CWinApp(QString appName, AppResources resources)
    : m_pszAppName(std::move(appName)), m_resources(std::move(resources)) {
    // Set here so that Resources() works for windows and documents made after the application
    // object.
    gApp = this;
}

// The order matters. Documents go first, while the main window and the templates they call on
// their way out still exist, and gApp is cleared last because that code asks for the application.
// Nobody is asked about unsaved changes here.
CWinApp::~CWinApp() {
    CloseAllDocuments();
    m_pMainWnd.reset();
    m_templates.clear();
    gApp = nullptr;
}

CWinApp *AfxGetApp() {
    return gApp;
}

// The last target on the command route. A recent-file number maps to a list index by its distance
// from the first: first + 2 is index 2.
bool CWinApp::OnCmdMsg(unsigned id, CCmdUI *ui) {
    if (id >= m_resources.recentFileFirst && id <= m_resources.recentFileLast) {
        int index = static_cast<int>(id - m_resources.recentFileFirst);
        if (ui != nullptr) {
            // Numbers past the end of the list stay disabled. OnCommand() asks this before it
            // carries a command out, which keeps the unchecked index in OnOpenRecentFile() within
            // range.
            ui->Enable(m_pRecentFileList && index < m_pRecentFileList->GetSize());
        } else {
            OnOpenRecentFile(id);
        }
        return true;
    }
    if (id == m_resources.appExit) {
        if (ui != nullptr) {
            ui->Enable();
        } else {
            OnAppExit();
        }
        return true;
    }
    return false;
}

// m_strRegistryKey must be set before this call, since the list reads its settings at once. Until
// then there is no list and AddToRecentFileList() does nothing.
void CWinApp::LoadStdProfileSettings(int maxFiles) {
    m_pRecentFileList = std::make_unique<CRecentFileList>(m_strRegistryKey, m_pszAppName, maxFiles);
}

void CWinApp::AddDocTemplate(std::unique_ptr<CMultiDocTemplate> docTemplate) {
    m_templates.push_back(std::move(docTemplate));
}

// Only the first template is used. A file that was already open also counts as success, and so
// moves to the top of the recent files.
CDocument *CWinApp::OpenDocumentFile(const QString &path) {
    if (m_templates.empty()) {
        return nullptr;
    }
    CDocument *document = m_templates.front()->OpenDocumentFile(path);
    if (document != nullptr) {
        AddToRecentFileList(path);
    }
    return document;
}

void CWinApp::CloseAllDocuments() {
    for (const auto &docTemplate : m_templates) {
        docTemplate->CloseAllDocuments();
    }
}

// Stops at the first document whose question is cancelled or whose save fails. Nothing is closed
// here, but documents saved before that point stay saved.
bool CWinApp::SaveAllModified() {
    for (const auto &docTemplate : m_templates) {
        for (const auto &document : docTemplate->GetDocuments()) {
            if (!document->SaveModified()) {
                return false;
            }
        }
    }
    return true;
}

int CWinApp::GetProfileInt(const QString &section, const QString &entry, int defaultValue) const {
    QSettings settings(m_strRegistryKey, m_pszAppName);
    bool ok = false;
    int value = settings.value(section + "/" + entry).toInt(&ok);
    // A missing entry fails the conversion just as text that is no number does, so both give the
    // default.
    return ok ? value : defaultValue;
}

void CWinApp::WriteProfileInt(const QString &section, const QString &entry, int value) {
    QSettings(m_strRegistryKey, m_pszAppName).setValue(section + "/" + entry, value);
}

void CWinApp::AddToRecentFileList(const QString &path) {
    if (m_pRecentFileList) {
        m_pRecentFileList->Add(path);
        if (m_pMainWnd) {
            m_pMainWnd->UpdateRecentFileMenus();
        }
    }
}

// Qt stacks override cursors, so each call needs its own EndWaitCursor(), on early returns too.
void CWinApp::BeginWaitCursor() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void CWinApp::EndWaitCursor() {
    QApplication::restoreOverrideCursor();
}

void CWinApp::OnFileNew() {
    if (!m_templates.empty()) {
        // An empty path asks the template for a new untitled document.
        m_templates.front()->OpenDocumentFile(QString());
    }
}

void CWinApp::OnAppExit() {
    if (m_pMainWnd) {
        // Goes through the window's closeEvent(), where the user can still cancel.
        m_pMainWnd->close();
    }
}

void CWinApp::OnOpenRecentFile(unsigned id) {
    int index = static_cast<int>(id - m_resources.recentFileFirst);
    // A copy, because a successful open reorders the list this entry comes from.
    QString path = (*m_pRecentFileList)[index];
    if (OpenDocumentFile(path) == nullptr) {
        // A failed open has not touched the list, so the index still names the entry that could
        // not be opened.
        m_pRecentFileList->Remove(index);
        if (m_pMainWnd) {
            m_pMainWnd->UpdateRecentFileMenus();
        }
    }
}

// ---------------------------------------------------------------------------------------------

CDocument::~CDocument() = default;

bool CDocument::OnCmdMsg(unsigned id, CCmdUI *ui) {
    const MapEntry<CDocument> map[] = {
        {Resources().fileClose, &CDocument::OnFileClose, nullptr},
    };
    return DispatchCmd(this, map, id, ui);
}

bool CDocument::OnNewDocument() {
    return true;
}

// Checks only that the file can be opened, and reads nothing; a derived document does the reading.
bool CDocument::OnOpenDocument(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        AfxMessageBox(
            QString("Cannot open %1.\n%2").arg(QFileInfo(path).fileName(), file.errorString()));
        return false;
    }
    return true;
}

void CDocument::OnCloseDocument() {
    // The last frame to go destroys the document: take copies first.
    std::vector<CMDIChildWnd *> frames;
    for (CScrollView *view : m_viewList) {
        frames.push_back(view->GetParentFrame());
    }
    for (CMDIChildWnd *frame : frames) {
        // The last pass destroys this document too, so neither the loop nor anything after it may
        // use a member.
        delete frame;
    }
}

void CDocument::OnFileClose() {
    if (SaveModified()) {
        OnCloseDocument();
    }
}

// True means the caller may go on and close. A save that fails or is given up counts as false, as
// does every answer but Save and Discard, so the document stays open.
bool CDocument::SaveModified() {
    if (!IsModified()) {
        return true;
    }
    int answer = AfxMessageBox(QString("Save changes to %1?").arg(m_strTitle),
                               QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    if (answer == QMessageBox::Save) {
        return DoFileSave();
    }
    return answer == QMessageBox::Discard;
}

// The base class cannot save, so answering Save to SaveModified() keeps such a document open.
bool CDocument::DoFileSave() {
    return false;
}

void CDocument::UpdateAllViews(CScrollView *sender, long hint) {
    // Walks a copy, so that a view added during an update does not upset the loop. A null sender
    // leaves no view out.
    for (CScrollView *view : std::vector<CScrollView *>(m_viewList)) {
        if (view != sender) {
            view->OnUpdate(sender, hint);
        }
    }
}

void CDocument::SetTitle(const QString &title) {
    m_strTitle = title;
    UpdateFrameTitles();
}

void CDocument::SetPathName(const QString &path) {
    // Stored as an absolute path because the template compares it with one to find a file that is
    // already open.
    m_strPathName = QFileInfo(path).absoluteFilePath();
    SetTitle(QFileInfo(path).fileName());
}

// The view must already sit in its frame, or the frame gets no title here.
void CDocument::AddView(CScrollView *view) {
    m_viewList.push_back(view);
    UpdateFrameTitles();
}

void CDocument::RemoveView(CScrollView *view) {
    m_viewList.erase(std::remove(m_viewList.begin(), m_viewList.end(), view), m_viewList.end());
    if (m_viewList.empty()) {
        m_pDocTemplate->RemoveDocument(this); // destroys this document
        // The members are gone by now, so this must return at once, and callers must not use the
        // document after removing its last view.
        return;
    }
    // The remaining windows are numbered afresh: when one of two closes, the other goes from
    // "Title:2" back to plain "Title".
    UpdateFrameTitles();
}

// A document with several windows numbers them: "Title:1", "Title:2".
void CDocument::UpdateFrameTitles() {
    size_t count = m_viewList.size();
    for (size_t i = 0; i < count; ++i) {
        CMDIChildWnd *frame = m_viewList[i]->GetParentFrame();
        if (frame != nullptr) {
            frame->setWindowTitle(count > 1 ? QString("%1:%2").arg(m_strTitle).arg(i + 1)
                                            : m_strTitle);
        }
    }
    CWinApp *app = AfxGetApp();
    if (app != nullptr && app->m_pMainWnd) {
        // The main window's title quotes the active child's title, so it has to follow.
        app->m_pMainWnd->OnUpdateFrameTitle();
    }
}

// ---------------------------------------------------------------------------------------------

CScrollView::CScrollView() {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

CScrollView::~CScrollView() {
    // A view that was never attached to a document has nothing to leave.
    if (m_pDocument != nullptr) {
        m_pDocument->RemoveView(this);
    }
}

// Climbs the parent chain, as there may be widgets between view and frame; null while the view is
// in no frame.
CMDIChildWnd *CScrollView::GetParentFrame() const {
    for (QWidget *w = parentWidget(); w != nullptr; w = w->parentWidget()) {
        if (auto *frame = dynamic_cast<CMDIChildWnd *>(w)) {
            return frame;
        }
    }
    return nullptr;
}

void CScrollView::SetScrollSizes(QSize total) {
    m_totalSize = total;
    UpdateBars();
}

QPoint CScrollView::GetScrollPosition() const {
    return QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

void CScrollView::OnInitialUpdate() {
    OnUpdate(nullptr, 0);
}

void CScrollView::OnUpdate(CScrollView *, long) {
    viewport()->update();
}

// The page step is the visible part, the line step a tenth of it. A range that fits the view
// without bars needs none, whether or not they show now.
void CScrollView::UpdateBars() {
    QSize visible = viewport()->size();
    QSize whole = maximumViewportSize();
    // Suppose the viewport is 300x200 with both bars showing, 315x215 without them, and the
    // content is 310x210. Measured against 300x200, both ranges would be 10 and the bars would
    // keep themselves alive; measured against 315x215, both ranges are 0 and the bars can go.
    if (m_totalSize.width() <= whole.width() && m_totalSize.height() <= whole.height()) {
        visible = whole;
    }
    QScrollBar *h = horizontalScrollBar();
    QScrollBar *v = verticalScrollBar();
    // Content 1000 wide in a visible 300 gives the range 0 to 700, a page step of 300 and a line
    // step of 30. The lower bound of 1 keeps the line step from becoming zero in a view under 10
    // pixels wide.
    h->setRange(0, std::max(0, m_totalSize.width() - visible.width()));
    h->setPageStep(visible.width());
    h->setSingleStep(std::max(1, visible.width() / 10));
    v->setRange(0, std::max(0, m_totalSize.height() - visible.height()));
    v->setPageStep(visible.height());
    v->setSingleStep(std::max(1, visible.height() / 10));
}

void CScrollView::paintEvent(QPaintEvent *event) {
    QPainter painter(viewport());
    painter.setClipRegion(event->region());
    QPoint scroll = GetScrollPosition();
    // Lets OnDraw() use content coordinates throughout: scrolled down by 120, content row 150
    // lands on viewport row 30.
    painter.translate(-scroll.x(), -scroll.y());
    OnDraw(&painter);
}

void CScrollView::resizeEvent(QResizeEvent *event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateBars();
}

// paintEvent() reads the scroll position afresh, so a full repaint is enough and the distances are
// not needed.
void CScrollView::scrollContentsBy(int, int) {
    viewport()->update();
}

// The viewport also changes size when a scroll bar appears or goes, so the ranges and page steps
// are worked out again here.
bool CScrollView::viewportEvent(QEvent *event) {
    if (event->type() == QEvent::Resize) {
        UpdateBars();
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// ---------------------------------------------------------------------------------------------

CMDIChildWnd::CMDIChildWnd() {
    // Makes closing a window destroy it, and with it the view; merely hidden, it would keep its
    // document alive.
    setAttribute(Qt::WA_DeleteOnClose);
}

CScrollView *CMDIChildWnd::GetActiveView() const {
    return dynamic_cast<CScrollView *>(widget());
}

// CreateNewFrame() calls this when the view is in the frame but has no document yet, so an
// override must not rely on one.
void CMDIChildWnd::PreCreateWindow() {}

void CMDIChildWnd::closeEvent(QCloseEvent *event) {
    CScrollView *view = GetActiveView();
    CDocument *document = view != nullptr ? view->GetDocument() : nullptr;
    // Only the document's last window asks about changes, since the document lives on in its
    // others. Deleting a frame directly skips this question, so OnFileClose() asks beforehand.
    if (document != nullptr && document->GetViews().size() == 1 && !document->SaveModified()) {
        event->ignore();
        return;
    }
    QMdiSubWindow::closeEvent(event);
}

// ---------------------------------------------------------------------------------------------

CMDIFrameWnd::CMDIFrameWnd() : m_pMdiArea(new QMdiArea(this)) {
    setCentralWidget(m_pMdiArea);
    // The signal also comes, with a null window, when no window is left active, which is when the
    // menus may have to change back.
    connect(m_pMdiArea, &QMdiArea::subWindowActivated, this,
            [this](QMdiSubWindow *) { OnSubWindowActivated(); });
}

CMDIFrameWnd::~CMDIFrameWnd() {
    // The MDI area is a child and is destroyed only after this destructor has run; its signals
    // must not reach a half-destroyed frame.
    disconnect(m_pMdiArea, nullptr, this, nullptr);
}

bool CMDIFrameWnd::OnCmdMsg(unsigned id, CCmdUI *ui) {
    const AppResources &r = Resources();
    const MapEntry<CMDIFrameWnd> map[] = {
        {r.windowNew, &CMDIFrameWnd::OnWindowNew, &CMDIFrameWnd::OnUpdateActiveDocument},
        {r.windowCascade, &CMDIFrameWnd::OnWindowCascade, &CMDIFrameWnd::OnUpdateActiveDocument},
        {r.windowTile, &CMDIFrameWnd::OnWindowTile, &CMDIFrameWnd::OnUpdateActiveDocument},
        {r.windowArrange, &CMDIFrameWnd::OnWindowArrange, &CMDIFrameWnd::OnUpdateActiveDocument},
        {r.viewToolBar, &CMDIFrameWnd::OnViewToolBar, &CMDIFrameWnd::OnUpdateViewToolBar},
        {r.viewStatusBar, &CMDIFrameWnd::OnViewStatusBar, &CMDIFrameWnd::OnUpdateViewStatusBar},
    };
    return DispatchCmd(this, map, id, ui);
}

// Before the window is first shown the layout has not yet given the MDI area its size, so it is
// made to do so now.
QSize CMDIFrameWnd::GetMdiClientSize() {
    if (!isVisible() && layout() != nullptr) {
        layout()->activate();
    }
    return m_pMdiArea->contentsRect().size();
}

CMDIChildWnd *CMDIFrameWnd::MDIGetActive() const {
    // currentSubWindow() still answers while another top-level window, such as a dialog, is
    // active; activeSubWindow() would give null then and commands would miss their document.
    return dynamic_cast<CMDIChildWnd *>(m_pMdiArea->currentSubWindow());
}

// Active view, its document, the child frame, this frame, the application. The application
// numbers the commands: without one (when it has ended) no target is asked.
bool CMDIFrameWnd::RouteCmdMsg(unsigned id, CCmdUI *ui) {
    CWinApp *app = AfxGetApp();
    if (app == nullptr) {
        return false;
    }
    if (CMDIChildWnd *child = MDIGetActive()) {
        if (CScrollView *view = child->GetActiveView()) {
            // A handled command returns at once and nothing here is touched again, because it may
            // have destroyed the view, the document and the child window.
            if (view->OnCmdMsg(id, ui)) {
                return true;
            }
            if (view->GetDocument() != nullptr && view->GetDocument()->OnCmdMsg(id, ui)) {
                return true;
            }
        }
        if (child->OnCmdMsg(id, ui)) {
            return true;
        }
    }
    return OnCmdMsg(id, ui) || app->OnCmdMsg(id, ui);
}

bool CMDIFrameWnd::IsCommandEnabled(unsigned id) {
    CCmdUI ui(id);
    // A command that no target handles counts as disabled.
    return RouteCmdMsg(id, &ui) && ui.m_bEnabled;
}

void CMDIFrameWnd::OnCommand(unsigned id) {
    // The action's enabled state may date from an earlier update, and a shortcut can arrive in
    // between, so the targets are asked again first.
    if (IsCommandEnabled(id)) {
        RouteCmdMsg(id, nullptr);
    }
    // The command may have closed the program.
    CWinApp *app = AfxGetApp();
    if (app != nullptr && app->m_pMainWnd.get() == this) {
        UpdateCommandUI();
    }
}

// Makes the action on first request and hands out the same one afterwards, so a text or state set
// on it shows wherever it is used. It starts disabled until UpdateCommandUI() has asked the
// targets.
QAction *CMDIFrameWnd::GetCommandAction(unsigned id) {
    auto it = m_actions.find(id);
    if (it != m_actions.end()) {
        return it->second;
    }
    const AppResources &r = Resources();
    auto *action = new QAction(r.toolTip(id), this);
    action->setStatusTip(r.statusText(id));
    action->setToolTip(r.toolTip(id));
    action->setIcon(r.commandIcon(id));
    action->setIconVisibleInMenu(false);
    action->setData(id);
    action->setEnabled(false);
    if (r.isCheckCommand(id)) {
        action->setCheckable(true);
    }
    connect(action, &QAction::triggered, this, [this, id] {
        // Checkable actions flip themselves; the handler decides.
        if (m_actions[id]->isCheckable()) {
            // setChecked() does not emit triggered(), so this cannot call itself;
            // UpdateCommandUI() sets the real mark after the command.
            m_actions[id]->setChecked(!m_actions[id]->isChecked());
        }
        OnCommand(id);
    });
    addAction(action); // shortcuts work while the menus do not show the command
    m_actions[id] = action;
    return action;
}

void CMDIFrameWnd::UpdateCommandUI() {
    for (auto &[id, action] : m_actions) {
        CCmdUI ui(id);
        bool handled = RouteCmdMsg(id, &ui);
        action->setEnabled(handled && ui.m_bEnabled);
        if (action->isCheckable()) {
            action->setChecked(ui.m_bChecked);
        }
    }
    UpdateIndicators();
}

bool CMDIFrameWnd::UpdateCmdUI(CCmdUI &ui) {
    return RouteCmdMsg(ui.m_nID, &ui);
}

// Builds both menu sets once; OnSubWindowActivated() later only swaps them. A command found in
// both sets shares one action, so the text loaded last is the one shown.
void CMDIFrameWnd::LoadMenus(unsigned noDocument, unsigned document) {
    const unsigned recentFile = Resources().recentFileFirst;
    m_nMenuNoDocument = noDocument;
    m_nMenuDocument = document;
    for (unsigned resource : {noDocument, document}) {
        for (const MenuPopup &popup : Resources().menu(resource)) {
            auto *menu = new QMenu(QString::fromUtf8(popup.title), this);
            for (const MenuItem &item : popup.items) {
                if (item.text == nullptr) {
                    menu->addSeparator();
                    continue;
                }
                QAction *action = GetCommandAction(item.id);
                action->setText(QString::fromUtf8(item.text));
                menu->addAction(action);
                if (item.id == recentFile) {
                    m_strRecentFile = action->text();
                    m_fileMenus.push_back(menu);
                }
            }
            connect(menu, &QMenu::aboutToShow, this, &CMDIFrameWnd::UpdateCommandUI);
            m_menus[resource].push_back(menu);
        }
    }
    // Must follow the loop, which collects the file menus and the placeholder text this call uses.
    UpdateRecentFileMenus();
    OnSubWindowActivated();
}

// The recent files stand between the separators around the first recent-file item, as
// "&1 path"; that item keeps the menu's placeholder text ("Recent File") while the list is empty.
void CMDIFrameWnd::UpdateRecentFileMenus() {
    const unsigned first = Resources().recentFileFirst;
    // Both ends count: numbers 100 to 103 would make four entries.
    const unsigned entries = Resources().recentFileLast - first + 1;
    CWinApp *app = AfxGetApp();
    CRecentFileList *list = app ? app->GetRecentFileList() : nullptr;
    int count = std::min(list ? list->GetSize() : 0, static_cast<int>(entries));
    for (unsigned i = 0; i < entries; ++i) {
        QAction *action = GetCommandAction(first + i);
        if (static_cast<int>(i) < count) {
            action->setText(QString("&%1 %2").arg(i + 1).arg((*list)[static_cast<int>(i)]));
        } else {
            action->setText(m_strRecentFile);
        }
    }
    for (QMenu *menu : m_fileMenus) {
        // The first entry stays in the menu to mark the place; the others are taken out and only
        // those in use put back. The actions belong to this window, so removing them deletes
        // nothing.
        for (unsigned i = 1; i < entries; ++i) {
            menu->removeAction(GetCommandAction(first + i));
        }
        QList<QAction *> actions = menu->actions();
        // If the first entry ends the menu, value() gives null and insertAction() appends.
        // Inserting each entry before this same action keeps them in rising order.
        QAction *before = actions.value(actions.indexOf(GetCommandAction(first)) + 1);
        for (unsigned i = 1; static_cast<int>(i) < count; ++i) {
            menu->insertAction(before, GetCommandAction(first + i));
        }
    }
    UpdateCommandUI();
}

void CMDIFrameWnd::OnSubWindowActivated() {
    unsigned resource = m_pMdiArea->subWindowList().isEmpty() ? m_nMenuNoDocument : m_nMenuDocument;
    // The bar is rebuilt only when the set changes, not each time another window is activated.
    if (resource != m_nMenuResource) {
        m_nMenuResource = resource;
        QMenuBar *bar = menuBar();
        for (QAction *action : bar->actions()) {
            // Takes the menu off the bar without deleting it; m_menus keeps it for the next swap.
            bar->removeAction(action);
        }
        for (QMenu *menu : m_menus[resource]) {
            bar->addMenu(menu);
        }
    }
    OnUpdateFrameTitle();
    UpdateCommandUI();
}

void CMDIFrameWnd::OnUpdateFrameTitle() {
    CWinApp *app = AfxGetApp();
    QString title = app ? app->m_pszAppName : QString();
    CMDIChildWnd *child = MDIGetActive();
    if (child != nullptr && !child->windowTitle().isEmpty()) {
        title += " - " + child->windowTitle();
    }
    setWindowTitle(title);
}

void CMDIFrameWnd::closeEvent(QCloseEvent *event) {
    if (CWinApp *app = AfxGetApp()) {
        // Every question comes before the first window closes, so a cancel leaves all of them
        // open. CloseAllDocuments() then deletes the frames without asking again.
        if (!app->SaveAllModified()) {
            event->ignore();
            return;
        }
        app->CloseAllDocuments();
    }
    event->accept();
}

void CMDIFrameWnd::OnUpdateActiveDocument(CCmdUI *ui) {
    ui->Enable(MDIGetActive() != nullptr);
}

void CMDIFrameWnd::OnWindowNew() {
    CMDIChildWnd *child = MDIGetActive();
    CScrollView *view = child ? child->GetActiveView() : nullptr;
    if (view != nullptr && view->GetDocument() != nullptr) {
        CDocument *document = view->GetDocument();
        // The new window shows the same document, so the titles gain their ":1" and ":2".
        document->GetDocTemplate()->CreateNewFrame(document);
    }
}

void CMDIFrameWnd::OnWindowCascade() {
    m_pMdiArea->cascadeSubWindows();
}

void CMDIFrameWnd::OnWindowTile() {
    m_pMdiArea->tileSubWindows();
}

// Minimised windows line up along the bottom of the MDI area, left to right.
void CMDIFrameWnd::OnWindowArrange() {
    int x = 0;
    for (QMdiSubWindow *window : m_pMdiArea->subWindowList()) {
        if (window->isMinimized()) {
            // The bottom edge meets the bottom of the area; with windows 160 wide, x runs 0, 160,
            // 320.
            window->move(x, m_pMdiArea->viewport()->height() - window->height());
            x += window->width();
        }
    }
}

void CMDIFrameWnd::OnViewToolBar() {
    if (auto *bar = findChild<QToolBar *>()) {
        bar->setVisible(!bar->isVisible());
    }
}

void CMDIFrameWnd::OnUpdateViewToolBar(CCmdUI *ui) {
    auto *bar = findChild<QToolBar *>();
    ui->Enable(bar != nullptr);
    // isHidden() tells whether the bar itself was hidden, so the mark is right even before the
    // main window shows, when isVisible() would be false.
    ui->SetCheck(bar != nullptr && !bar->isHidden());
}

void CMDIFrameWnd::OnViewStatusBar() {
    statusBar()->setVisible(statusBar()->isHidden());
}

void CMDIFrameWnd::OnUpdateViewStatusBar(CCmdUI *ui) {
    ui->Enable();
    ui->SetCheck(!statusBar()->isHidden());
}

// ---------------------------------------------------------------------------------------------

CMultiDocTemplate::CMultiDocTemplate(QString docString, QIcon icon, DocumentFactory newDocument,
                                     FrameFactory newFrame, ViewFactory newView)
    : m_strDocString(std::move(docString)), m_icon(std::move(icon)),
      m_newDocument(std::move(newDocument)), m_newFrame(std::move(newFrame)),
      m_newView(std::move(newView)) {}

CMultiDocTemplate::~CMultiDocTemplate() = default;

// Fields are separated by line feeds and count from 0; one that is missing gives an empty string.
QString CMultiDocTemplate::GetDocString(int field) const {
    return m_strDocString.section('\n', field, field);
}

CMDIChildWnd *CMultiDocTemplate::CreateNewFrame(CDocument *document) {
    CMDIChildWnd *frame = m_newFrame();
    CScrollView *view = m_newView();
    // The view goes into the frame before AddView(), which looks for the frame to set its title.
    frame->setWidget(view);
    frame->setWindowIcon(m_icon);
    frame->PreCreateWindow();
    // From here on the view's destructor reports to the document, so this and AddView() belong
    // together.
    view->m_pDocument = document;
    document->AddView(view);
    AfxGetApp()->m_pMainWnd->GetMdiArea()->addSubWindow(frame);
    // Lay the window out now, so that its client area has its size before it first shows.
    frame->layout()->activate();
    return frame;
}

CDocument *CMultiDocTemplate::OpenDocumentFile(const QString &path, bool makeVisible) {
    if (!path.isEmpty()) {
        QString full = QFileInfo(path).absoluteFilePath();
        for (const auto &document : m_docList) {
            // Opening a file a second time brings its window forward instead of loading it again.
            if (document->GetPathName() == full && !document->GetViews().empty()) {
                CMDIChildWnd *frame = document->GetViews().front()->GetParentFrame();
                frame->showNormal();
                AfxGetApp()->m_pMainWnd->GetMdiArea()->setActiveSubWindow(frame);
                return document.get();
            }
        }
    }
    m_docList.push_back(m_newDocument());
    CDocument *document = m_docList.back().get();
    // Set before any view exists, because RemoveView() needs the template even when opening fails.
    document->m_pDocTemplate = this;
    // The window is made before loading, so the document already has a view while it opens.
    CMDIChildWnd *frame = CreateNewFrame(document);
    bool opened;
    if (path.isEmpty()) {
        document->SetTitle(GetDocString(1) + QString::number(m_nUntitledCount + 1));
        opened = document->OnNewDocument();
        if (opened) {
            // Counted only on success, so a failed attempt uses up no number: with "Image" as
            // field 1, the first document is "Image1" and stays next in line until one opens.
            ++m_nUntitledCount;
        }
    } else {
        opened = document->OnOpenDocument(path);
        if (opened) {
            document->SetPathName(path);
        }
    }
    if (!opened) {
        delete frame; // takes the view and with it the document
        return nullptr;
    }
    // The views are first updated only now, when the document has its content.
    for (CScrollView *view : document->GetViews()) {
        view->OnInitialUpdate();
    }
    // When not made visible, the frame is left for the caller to place and show.
    if (makeVisible) {
        frame->show();
        AfxGetApp()->m_pMainWnd->GetMdiArea()->setActiveSubWindow(frame);
    }
    return document;
}

void CMultiDocTemplate::CloseAllDocuments() {
    while (!m_docList.empty()) {
        CDocument *document = m_docList.back().get();
        if (document->GetViews().empty()) {
            // Without views, OnCloseDocument() would delete nothing and this loop would never end.
            RemoveDocument(document);
        } else {
            document->OnCloseDocument(); // the last window takes the document with it
        }
    }
}

void CMultiDocTemplate::RemoveDocument(CDocument *document) {
    auto it = std::find_if(m_docList.begin(), m_docList.end(),
                           [document](const auto &d) { return d.get() == document; });
    if (it != m_docList.end()) {
        // Taken out of the list before it is destroyed, so the document's destructor runs, at the
        // end of this block, when the list no longer holds it. An unknown document is ignored.
        std::unique_ptr<CDocument> doomed = std::move(*it);
        m_docList.erase(it);
    }
}
