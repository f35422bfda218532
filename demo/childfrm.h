// CChildFrame: the MDI child window around each view.
#ifndef RULOX_DEMO_CHILDFRM_H
#define RULOX_DEMO_CHILDFRM_H

#include "framework.h"

class CChildFrame : public CMDIChildWnd {
public:
    // Gives the window a caption and a sunken edge around its client area.
    void PreCreateWindow() override;
};

#endif // RULOX_DEMO_CHILDFRM_H
