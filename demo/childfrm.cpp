/*
 * Sets the caption flag and, if there is a view, its sunken frame before the base class's step.
 */
#include "childfrm.h"

void CChildFrame::PreCreateWindow() {
    setWindowFlags(windowFlags() | Qt::WindowTitleHint);
    if (CScrollView *view = GetActiveView()) {
        view->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        view->setLineWidth(2);
    }
    CMDIChildWnd::PreCreateWindow();
}
