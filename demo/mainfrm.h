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
    // Views of a page and of its results keep the same place and zoom (View > Link Scrolling).
    bool m_bLinkScrolling = true;

protected:
    // Files dropped on the window open as File > Open opens them.
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    // The page and zoom of the active view, and the keyboard lights the system reports; a
    // pane with nothing to say is hidden.
    void UpdateIndicators() override;

private:
    int OnCreate();
    void OnViewLinkScrolling();
    void OnUpdateViewLinkScrolling(CCmdUI *ui);

    QLabel *m_pIndicators[5] = {};
};

#endif // RULOX_DEMO_MAINFRM_H
