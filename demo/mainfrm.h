// CMainFrame: the main window with its MDI area, menus, toolbar and status bar.
#ifndef RULOX_DEMO_MAINFRM_H
#define RULOX_DEMO_MAINFRM_H

#include "framework.h"

class QLabel;
class QStatusBar;
class QToolBar;

class CMainFrame : public CMDIFrameWnd {
public:
    bool OnCmdMsg(unsigned id, CCmdUI *ui) override;
    // Builds the window from resource `id`: menus, accelerators, toolbar, status bar.
    bool LoadFrame(unsigned id);

    QStatusBar *m_wndStatusBar = nullptr;
    QToolBar *m_wndToolBar = nullptr;

private:
    int OnCreate();
    void OnFileOpen();
    void UpdateIndicators();

    QLabel *m_pIndicators[3] = {};
};

#endif // RULOX_DEMO_MAINFRM_H
