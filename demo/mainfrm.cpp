#include "mainfrm.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

#include "app.h"
#include "resource.h"
#include "resources.h"

bool CMainFrame::OnCmdMsg(unsigned id, CCmdUI *ui) {
    static const MapEntry<CMainFrame> map[] = {
        {ID_FILE_OPEN, &CMainFrame::OnFileOpen, nullptr},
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
        action->setShortcuts(action->shortcuts() << accelerator.keys);
    }
    if (OnCreate() != 0) {
        return false;
    }
    UpdateCommandUI();
    return true;
}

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
    const unsigned indicators[] = {ID_INDICATOR_CAPS, ID_INDICATOR_NUM, ID_INDICATOR_SCRL};
    for (int i = 0; i < 3; ++i) {
        auto *pane = new QLabel;
        pane->setObjectName(QString::number(indicators[i]));
        pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        pane->setAlignment(Qt::AlignCenter);
        // Room for the text, shown or not.
        pane->setMinimumWidth(pane->fontMetrics().horizontalAdvance(LoadString(indicators[i])) + 8);
        m_wndStatusBar->addPermanentWidget(pane);
        m_pIndicators[i] = pane;
    }
    UpdateIndicators();
    auto *timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &CMainFrame::UpdateIndicators);
    timer->start(500);
    return 0;
}

void CMainFrame::OnFileOpen() {
    PromptOpenImage();
}

namespace {

// The keyboard LEDs as the system reports them; off where it does not.
bool LedIsOn(const char *name) {
    QDir leds("/sys/class/leds");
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
    const unsigned ids[] = {ID_INDICATOR_CAPS, ID_INDICATOR_NUM, ID_INDICATOR_SCRL};
    const char *leds[] = {"capslock", "numlock", "scrolllock"};
    for (int i = 0; i < 3; ++i) {
        m_pIndicators[i]->setText(LedIsOn(leds[i]) ? LoadString(ids[i]) : QString());
    }
}
