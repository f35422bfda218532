/*
 * Starts the demo and handles the commands that need no document. The base class receives the
 * title, command numbers and resource loaders at construction; InitInstance then registers the
 * document template, makes the main frame and opens a file if one is given. Commands reach
 * OnCmdMsg, which tries its own map before CWinApp's. Both start-up and File > Open end in
 * OpenDocumentFile.
 */
#include "app.h"

#include <QFileDialog>

#include "childfrm.h"
#include "dialogs.h"
#include "doc.h"
#include "mainfrm.h"
#include "resource.h"
#include "resources.h"
#include "view.h"

namespace {

// The commands the framework handles itself and the texts, images and menus it shows.
AppResources FrameworkResources() {
    AppResources resources;
    resources.fileClose = ID_FILE_CLOSE;
    resources.appExit = ID_APP_EXIT;
    resources.recentFileFirst = ID_FILE_MRU_FILE1;
    resources.recentFileLast = ID_FILE_MRU_FILE4;
    resources.windowNew = ID_WINDOW_NEW;
    resources.windowCascade = ID_WINDOW_CASCADE;
    resources.windowTile = ID_WINDOW_TILE_HORZ;
    resources.windowArrange = ID_WINDOW_ARRANGE;
    resources.viewToolBar = ID_VIEW_TOOLBAR;
    resources.viewStatusBar = ID_VIEW_STATUS_BAR;
    resources.statusText = PromptStatusText;
    resources.toolTip = PromptToolTip;
    resources.commandIcon = ToolBarIcon;
    resources.isCheckCommand = IsCheckCommand;
    resources.menu = LoadMenu;
    return resources;
}

} // namespace

CPavexApp::CPavexApp() : CWinApp(LoadString(AFX_IDS_APP_TITLE), FrameworkResources()) {}

// The null third members mean that these commands have no handler for their enabled state.
bool CPavexApp::OnCmdMsg(unsigned id, CCmdUI *ui) {
    static const MapEntry<CPavexApp> map[] = {
        {ID_APP_ABOUT, &CPavexApp::OnAppAbout, nullptr},
        {ID_FILE_NEW, &CPavexApp::OnFileNew, nullptr},
        {ID_FILE_OPEN, &CPavexApp::OnFileOpen, nullptr},
    };
    return DispatchCmd(this, map, id, ui) || CWinApp::OnCmdMsg(id, ui);
}

bool CPavexApp::InitInstance(const QStringList &arguments) {
    SetRegistryKey("Local AppWizard-Generated Applications");
    LoadStdProfileSettings(4);
    auto docTemplate = std::make_unique<CMultiDocTemplate>(
        LoadString(IDR_IMAGETYPE), LoadIcon(IDR_IMAGETYPE),
        [] { return std::make_unique<CPavexDoc>(); }, [] { return new CChildFrame; },
        [] { return new CPavexView; });
    // The plain pointer has to be taken before the move, which empties docTemplate.
    m_pDocTemplate = docTemplate.get();
    AddDocTemplate(std::move(docTemplate));

    auto frame = std::make_unique<CMainFrame>();
    if (!frame->LoadFrame(IDR_MAINFRAME)) {
        return false;
    }
    // Set before a document is opened, because dialogs made without a parent look up the main
    // window here.
    m_pMainWnd = std::move(frame);

    // A start without arguments opens no document window.
    if (!arguments.isEmpty() && OpenDocumentFile(arguments.front()) == nullptr) {
        return false;
    }
    m_pMainWnd->show();
    return true;
}

void CPavexApp::OnAppAbout() {
    CAboutDlg about;
    about.DoModal();
}

void CPavexApp::OnFileOpen() {
    QFileDialog dialog(nullptr, "Open image file");
    // ListByEntryPatterns looks for the child widgets of Qt's own dialog, which a native one does
    // not have.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({
        "All Files (*.*)",
        "Windows Bitmap (*.bmp)",
        "JPEG - JFIF Compliant (*.jpg)",
        "Tagged Image Format TIFF (*.tif;*.tiff)",
        "Portable Network Graphics PNG (*.png)",
        "Truevision TARGA TGA (*.tga)",
        "ZSoft Paintbrush (*.pcx)",
        "Kodak Photo CD (*.pcd)",
        "Portable Bitmap (*.pbm)",
        "Portable Graymap (*.pgm)",
        "Portable PixelMap (*.ppm)",
    });
    // Has to follow setNameFilters, since it applies the entry selected at that moment.
    ListByEntryPatterns(dialog);
    if (AfxDoModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return;
    }
    OpenDocumentFile(dialog.selectedFiles().front());
}
