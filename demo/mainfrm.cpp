/*
 * Builds the main window around the framework's MDI frame and keeps its status bar current.
 * LoadFrame sets up menus and shortcuts, then has OnCreate add the toolbar and the status panes,
 * and last refreshes the command states. From then on UpdateIndicators fills the panes, both from
 * a timer and after command-state updates: the first two take their text from the command route,
 * the other three from the keyboard LEDs. Local files dropped on the window open as documents.
 */
#include "mainfrm.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

#include "resource.h"
#include "resources.h"

// The frame's own map is tried first; a command it lacks falls through to the base frame.
bool CMainFrame::OnCmdMsg(unsigned id, CCmdUI *ui) {
    static const MapEntry<CMainFrame> map[] = {
        {ID_VIEW_LINK_SCROLLING, &CMainFrame::OnViewLinkScrolling,
         &CMainFrame::OnUpdateViewLinkScrolling},
    };
    return DispatchCmd(this, map, id, ui) || CMDIFrameWnd::OnCmdMsg(id, ui);
}

bool CMainFrame::LoadFrame(unsigned id) {
    setWindowIcon(LoadIcon(id));
    setWindowTitle(LoadString(id));
    resize(1000, 720);
    LoadMenus(IDR_MAINFRAME, IDR_IMAGETYPE);
    for (const Accelerator &accelerator : LoadAccelerators()) {
        QAction *action = GetCommandAction(accelerator.id);
        // Appending keeps the earlier keys when several accelerators name the same command;
        // setting the new one alone would drop them.
        action->setShortcuts(action->shortcuts() << accelerator.keys);
    }
    if (OnCreate() != 0) {
        return false;
    }
    setAcceptDrops(true);
    UpdateCommandUI();
    return true;
}

// Returns 0 on success; LoadFrame takes any other value as failure.
int CMainFrame::OnCreate() {
    m_wndToolBar = new QToolBar(this);
    m_wndToolBar->setObjectName("ToolBar");
    m_wndToolBar->setIconSize(QSize(16, 16));
    m_wndToolBar->setMovable(true);
    m_wndToolBar->setFloatable(true);
    m_wndToolBar->setAllowedAreas(Qt::AllToolBarAreas);
    for (unsigned id : LoadToolBar()) {
        if (id == ID_SEPARATOR) {
            m_wndToolBar->addSeparator();
        } else {
            m_wndToolBar->addAction(GetCommandAction(id));
        }
    }
    addToolBar(Qt::TopToolBarArea, m_wndToolBar);

    m_wndStatusBar = statusBar();
    m_wndStatusBar->addWidget(new QLabel(LoadString(AFX_IDS_IDLEMESSAGE)), 1);
    const unsigned indicators[] = {ID_INDICATOR_PAGE, ID_INDICATOR_ZOOM, ID_INDICATOR_CAPS,
                                   ID_INDICATOR_NUM, ID_INDICATOR_SCRL};
    for (int i = 0; i < 5; ++i) {
        auto *pane = new QLabel;
        // The name carries the pane's command number in decimal, which UpdateIndicators reads back
        // to ask the route.
        pane->setObjectName(QString::number(indicators[i]));
        pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        pane->setAlignment(Qt::AlignCenter);
        // Room for the text, shown or not.
        pane->setMinimumWidth(pane->fontMetrics().horizontalAdvance(LoadString(indicators[i])) + 8);
        pane->hide();
        m_wndStatusBar->addPermanentWidget(pane);
        m_pIndicators[i] = pane;
    }
    UpdateIndicators();
    auto *timer = new QTimer(this);
    // Polling picks up lock keys that change without any command being run.
    connect(timer, &QTimer::timeout, this, &CMainFrame::UpdateIndicators);
    timer->start(500);
    return 0;
}

namespace {

// The keyboard LEDs as the system reports them; off where it does not.
bool LedIsOn(const char *name) {
    QDir leds("/sys/class/leds");
    // Matches names such as "input3::capslock"; with several keyboards, one lit LED is enough.
    for (const QString &entry : leds.entryList({QString("*::") + name})) {
        QFile led(leds.filePath(entry + "/brightness"));
        if (led.open(QIODevice::ReadOnly) && led.readAll().trimmed() != "0") {
            return true;
        }
    }
    return false;
}

} // namespace

void CMainFrame::UpdateIndicators() {
    if (m_pIndicators[0] == nullptr) {
        return; // not made yet
    }
    for (int i = 0; i < 2; ++i) {
        CCmdUI ui(m_pIndicators[i]->objectName().toUInt());
        // A CCmdUI starts out disabled, so a pane's update handler must call Enable as well as
        // SetText, or the pane stays hidden.
        QString text = UpdateCmdUI(ui) && ui.m_bEnabled ? ui.m_strText : QString();
        m_pIndicators[i]->setText(text);
        m_pIndicators[i]->setVisible(!text.isEmpty());
    }
    const unsigned ids[] = {ID_INDICATOR_CAPS, ID_INDICATOR_NUM, ID_INDICATOR_SCRL};
    const char *leds[] = {"capslock", "numlock", "scrolllock"};
    for (int i = 0; i < 3; ++i) {
        QString text = LedIsOn(leds[i]) ? LoadString(ids[i]) : QString();
        // The lock-key panes follow the two routed ones, so capslock (i = 0) is pane 2.
        m_pIndicators[i + 2]->setText(text);
        m_pIndicators[i + 2]->setVisible(!text.isEmpty());
    }
}

void CMainFrame::OnViewLinkScrolling() {
    m_bLinkScrolling = !m_bLinkScrolling;
}

void CMainFrame::OnUpdateViewLinkScrolling(CCmdUI *ui) {
    ui->Enable();
    ui->SetCheck(m_bLinkScrolling);
}

void CMainFrame::dragEnterEvent(QDragEnterEvent *event) {
    for (const QUrl &url : event->mimeData()->urls()) {
        // One local file is enough to accept the drag; dropEvent skips the other URLs.
        if (url.isLocalFile()) {
            event->acceptProposedAction();
            return;
        }
    }
}

void CMainFrame::dropEvent(QDropEvent *event) {
    QStringList paths;
    for (const QUrl &url : event->mimeData()->urls()) {
        if (url.isLocalFile()) {
            paths << url.toLocalFile();
        }
    }
    // The paths are already copied and the drop answered before opening starts, as a failed open
    // can stop in a message box.
    event->acceptProposedAction();
    for (const QString &path : paths) {
        AfxGetApp()->OpenDocumentFile(path);
    }
    UpdateCommandUI();
}
