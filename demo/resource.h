// Resource and command numbers of the viewer.
#ifndef RULOX_DEMO_RESOURCE_H
#define RULOX_DEMO_RESOURCE_H

// Resources.
constexpr unsigned IDR_MAINFRAME = 128;
constexpr unsigned IDR_IMAGETYPE = 129;
constexpr unsigned IDD_ABOUTBOX = 100;
constexpr unsigned IDD_DIRECTION = 135;
constexpr unsigned IDC_HORIZONTAL = 1003;
constexpr unsigned IDC_VERTICAL = 1018;
constexpr unsigned IDC_ENHANCED = 1019;
constexpr unsigned IDC_ALL_PAGES = 1020;

// Dialog results.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// Commands.
constexpr unsigned ID_SEPARATOR = 0;
constexpr unsigned ID_COLOR_DECREASE_DEPTH = 32777;
constexpr unsigned ID_REMOVE_LINES = 32778;
constexpr unsigned ID_VIEW_ZOOM_IN = 32780;
constexpr unsigned ID_VIEW_ZOOM_OUT = 32781;
constexpr unsigned ID_VIEW_ACTUAL_SIZE = 32782;
constexpr unsigned ID_VIEW_FIT_WIDTH = 32783;
constexpr unsigned ID_VIEW_FIT_PAGE = 32784;
constexpr unsigned ID_VIEW_LINK_SCROLLING = 32785;
constexpr unsigned ID_VIEW_DIFFERENCES = 32786;
constexpr unsigned ID_PAGE_PREV = 32787;
constexpr unsigned ID_PAGE_NEXT = 32788;
constexpr unsigned ID_INDICATOR_PAGE = 32790;
constexpr unsigned ID_INDICATOR_ZOOM = 32791;
constexpr unsigned ID_COLOR_BINARIZE_OTSU = 32792;
constexpr unsigned ID_COLOR_BINARIZE_SAUVOLA = 32793;
constexpr unsigned ID_FILE_NEW = 57600;
constexpr unsigned ID_FILE_OPEN = 57601;
constexpr unsigned ID_FILE_CLOSE = 57602;
constexpr unsigned ID_FILE_SAVE = 57603;
constexpr unsigned ID_FILE_SAVE_AS = 57604;
constexpr unsigned ID_FILE_PRINT = 57607;
constexpr unsigned ID_FILE_PRINT_DIRECT = 57608;
constexpr unsigned ID_FILE_MRU_FILE1 = 57616;
constexpr unsigned ID_FILE_MRU_FILE4 = 57619;
constexpr unsigned ID_EDIT_COPY = 57634;
constexpr unsigned ID_EDIT_CUT = 57635;
constexpr unsigned ID_EDIT_PASTE = 57637;
constexpr unsigned ID_EDIT_UNDO = 57643;
constexpr unsigned ID_WINDOW_NEW = 57648;
constexpr unsigned ID_WINDOW_ARRANGE = 57649;
constexpr unsigned ID_WINDOW_CASCADE = 57650;
constexpr unsigned ID_WINDOW_TILE_HORZ = 57651;
constexpr unsigned ID_APP_ABOUT = 57664;
constexpr unsigned ID_APP_EXIT = 57665;
constexpr unsigned ID_NEXT_PANE = 57680;
constexpr unsigned ID_PREV_PANE = 57681;
constexpr unsigned ID_INDICATOR_CAPS = 59137;
constexpr unsigned ID_INDICATOR_NUM = 59138;
constexpr unsigned ID_INDICATOR_SCRL = 59139;
constexpr unsigned ID_VIEW_TOOLBAR = 59392;
constexpr unsigned ID_VIEW_STATUS_BAR = 59393;

// Strings that are not command prompts.
constexpr unsigned AFX_IDS_APP_TITLE = 57344;
constexpr unsigned AFX_IDS_IDLEMESSAGE = 57345;

// The update hint a document sends to its views when it has just received its image.
constexpr long HINT_NEW_IMAGE = 1025;
// The hint of a document that shows another page of its file: views keep their windows and zoom.
constexpr long HINT_NEW_PAGE = 1026;

#endif // RULOX_DEMO_RESOURCE_H
