// CPavexApp: the application object, its start-up and the commands that need no window.
#ifndef RULOX_DEMO_APP_H
#define RULOX_DEMO_APP_H

#include <QStringList>

#include "framework.h"

class CPavexApp : public CWinApp {
public:
    // Gives the framework the application's title, standard commands and resources.
    CPavexApp();
    bool OnCmdMsg(unsigned id, CCmdUI *ui) override;
    // Creates the document template and the main frame and opens the file the arguments name
    // (arguments after the program name). False when the program is to end at once: the frame
    // could not be made, or the file could not be opened.
    bool InitInstance(const QStringList &arguments);

    // The one document template; the application owns it.
    CMultiDocTemplate *m_pDocTemplate = nullptr;

private:
    void OnAppAbout();
    // File > Open, with or without a document window: shows the "Open image file" dialog and
    // opens the chosen file, which then heads the recent-file list.
    void OnFileOpen();
};

#endif // RULOX_DEMO_APP_H
