/*
 * Holds the viewer's texts, menus, keys and toolbar layout as constant tables, and paints its
 * icons with QPainter when they are asked for. Command numbers tie the tables together: the number
 * in a menu entry, an accelerator or a toolbar button also finds the prompt in the string table
 * and the drawing in ToolBarIcon(). Each table is a static local built on first use and handed out
 * by const reference, so callers share one copy. A new command has to be entered in every table it
 * should appear in.
 */
#include "resources.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <map>

#include "resource.h"

namespace {

// A command prompt is "status text\ntool tip", which PromptStatusText() and PromptToolTip() take
// apart. Entries without a line feed, such as the recent files, have no tool tip. The string of
// IDR_IMAGETYPE is a longer list of fields split by line feeds, the first of them empty.
const std::map<unsigned, const char *> &StringTable() {
    static const std::map<unsigned, const char *> table = {
        {IDR_MAINFRAME, "Rulox DEMO"},
        {IDR_IMAGETYPE, "\nRuloxDEMO\nRuloxDEMO\n\n\nRuloxDEMO.Document\nRuloxDEMO Document"},
        {ID_COLOR_DECREASE_DEPTH, "Decrease Color Depth\nDecrease Color Depth"},
        {ID_COLOR_BINARIZE_OTSU,
         "Make the page black and white by one threshold found from its grey levels (Otsu)"
         "\nBinarize (Otsu)"},
        {ID_COLOR_BINARIZE_SAUVOLA,
         "Make the page black and white by a threshold for each part of it, for unevenly lit "
         "pages (Sauvola)\nBinarize (Sauvola)"},
        {ID_REMOVE_LINES, "Lines\nLines"},
        {ID_VIEW_ZOOM_IN, "Show the image larger\nZoom In"},
        {ID_VIEW_ZOOM_OUT, "Show the image smaller\nZoom Out"},
        {ID_VIEW_ACTUAL_SIZE, "Show one image pixel on one screen pixel\nActual Size"},
        {ID_VIEW_FIT_WIDTH, "Fit the image's width to the window\nFit Width"},
        {ID_VIEW_FIT_PAGE, "Fit the whole image into the window\nFit Page"},
        {ID_VIEW_LINK_SCROLLING,
         "Keep a page and its results at the same place and zoom\nLink Scrolling"},
        {ID_VIEW_DIFFERENCES, "Show the removed ink in red over the page\nShow Differences"},
        {ID_PAGE_PREV, "Show the previous page of the file\nPrevious Page"},
        {ID_PAGE_NEXT, "Show the next page of the file\nNext Page"},
        {AFX_IDS_APP_TITLE, "Rulox DEMO"},
        {AFX_IDS_IDLEMESSAGE, "Ready"},
        {ID_FILE_NEW, "Create a new document\nNew"},
        {ID_FILE_OPEN, "Open an existing document\nOpen"},
        {ID_FILE_CLOSE, "Close the active document\nClose"},
        {ID_FILE_SAVE, "Save the active document\nSave"},
        {ID_FILE_SAVE_AS, "Save the active document with a new name\nSave As"},
        {ID_FILE_PRINT, "Print the active document\nPrint"},
        {ID_FILE_MRU_FILE1, "Open this document"},
        {ID_FILE_MRU_FILE1 + 1, "Open this document"},
        {ID_FILE_MRU_FILE1 + 2, "Open this document"},
        {ID_FILE_MRU_FILE4, "Open this document"},
        {ID_EDIT_COPY, "Copy the selection and put it on the Clipboard\nCopy"},
        {ID_EDIT_CUT, "Cut the selection and put it on the Clipboard\nCut"},
        {ID_EDIT_PASTE, "Insert Clipboard contents\nPaste"},
        {ID_EDIT_UNDO, "Undo the last action\nUndo"},
        {ID_WINDOW_NEW, "Open another window for the active document\nNew Window"},
        {ID_WINDOW_ARRANGE, "Arrange icons at the bottom of the window\nArrange Icons"},
        {ID_WINDOW_CASCADE, "Arrange windows so they overlap\nCascade Windows"},
        {ID_WINDOW_TILE_HORZ, "Arrange windows as non-overlapping tiles\nTile Windows"},
        {ID_APP_ABOUT, "Display program information, version number and copyright\nAbout"},
        {ID_APP_EXIT, "Quit the application; prompts to save documents\nExit"},
        {ID_NEXT_PANE, "Switch to the next window pane\nNext Pane"},
        {ID_PREV_PANE, "Switch back to the previous window pane\nPrevious Pane"},
        {ID_INDICATOR_PAGE, "page 888 of 888"},
        {ID_INDICATOR_ZOOM, "1600%"},
        {ID_INDICATOR_CAPS, "CAP"},
        {ID_INDICATOR_NUM, "NUM"},
        {ID_INDICATOR_SCRL, "SCRL"},
        {ID_VIEW_TOOLBAR, "Show or hide the toolbar\nToggle ToolBar"},
        {ID_VIEW_STATUS_BAR, "Show or hide the status bar\nToggle StatusBar"},
    };
    return table;
}

// Button images, drawn on a 16 x 16 grid.
void DrawOpen(QPainter &p) {
    p.setPen(QColor(128, 96, 0));
    p.setBrush(QColor(255, 220, 96));
    p.drawPolygon(QPolygon({{1, 4}, {6, 4}, {7, 5}, {13, 5}, {13, 13}, {1, 13}}));
    // The front of the folder is painted second, over the lower part of the back.
    p.setBrush(QColor(255, 240, 160));
    p.drawPolygon(QPolygon({{3, 8}, {15, 8}, {13, 13}, {1, 13}}));
}

void DrawSave(QPainter &p) {
    p.setPen(QColor(0, 0, 96));
    p.setBrush(QColor(48, 64, 160));
    // With a one-pixel pen, drawRect() covers one pixel more than the width and height given, so
    // this square fills pixels 1 to 14 of the 16.
    p.drawRect(1, 1, 13, 13);
    p.setBrush(Qt::white);
    p.drawRect(4, 1, 7, 5);
    p.setBrush(QColor(192, 192, 192));
    p.drawRect(4, 9, 7, 5);
}

void DrawCut(QPainter &p) {
    p.setPen(QPen(Qt::black, 1));
    p.drawLine(4, 1, 9, 10);
    p.drawLine(11, 1, 6, 10);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(160, 0, 0), 1.5));
    p.drawEllipse(QRectF(2, 10, 4, 4));
    p.drawEllipse(QRectF(9, 10, 4, 4));
}

// Shared by the copy and paste images. The outline reaches from (x, y) to (x + 8, y + 10), so the
// page at (6, 5) ends on row 15, the last of the grid; a larger y would cut it off.
void DrawPage(QPainter &p, int x, int y) {
    p.setPen(Qt::black);
    p.setBrush(Qt::white);
    p.drawRect(x, y, 8, 10);
    // Four text lines, at y + 3, 5, 7 and 9, all inside the outline.
    for (int row = y + 3; row < y + 10; row += 2) {
        p.drawLine(x + 2, row, x + 6, row);
    }
}

void DrawCopy(QPainter &p) {
    DrawPage(p, 1, 1);
    // The second page hides part of the first, so the order of the calls decides which lies in
    // front.
    DrawPage(p, 6, 5);
}

void DrawPaste(QPainter &p) {
    p.setPen(QColor(96, 64, 0));
    p.setBrush(QColor(192, 144, 64));
    p.drawRect(1, 2, 10, 12);
    p.setBrush(QColor(160, 160, 160));
    p.drawRect(4, 1, 4, 2);
    DrawPage(p, 6, 5);
}

void DrawPrint(QPainter &p) {
    p.setPen(Qt::black);
    p.setBrush(Qt::white);
    // Back to front: the sheet going in, the body over its lower edge, then the sheet coming out
    // over the body.
    p.drawRect(4, 1, 8, 6);
    p.setBrush(QColor(192, 192, 192));
    p.drawRect(1, 6, 14, 6);
    p.setBrush(Qt::white);
    p.drawRect(4, 10, 8, 5);
    p.setPen(QColor(0, 160, 0));
    p.drawPoint(13, 8);
}

void DrawAbout(QPainter &p) {
    p.setPen(QColor(0, 0, 128));
    p.setBrush(QColor(255, 255, 192));
    p.drawEllipse(1, 1, 13, 13);
    QFont font;
    // A size in pixels, not points, keeps the question mark inside the circle whatever the
    // screen's resolution.
    font.setPixelSize(11);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRect(1, 1, 14, 14), Qt::AlignCenter, "?");
}

// A page with ruling lines, one of them being wiped off: the program's mark.
QPixmap DrawAppIcon(bool document) {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setPen(Qt::black);
    p.setBrush(Qt::white);
    p.drawRect(5, 1, 22, 29);
    p.setPen(QPen(document ? QColor(0, 96, 160) : QColor(0, 0, 0), 1));
    // Five ruling lines, at y = 7, 12, 17, 22 and 27, within the page's outline, which ends at 30.
    for (int y = 7; y < 28; y += 5) {
        p.drawLine(8, y, 24, y);
    }
    p.setPen(QPen(QColor(200, 0, 0), 2));
    // The red stroke starts on the middle ruling line (y = 17) and runs up past the page's right
    // edge at x = 27.
    p.drawLine(18, 17, 30, 5);
    return pixmap;
}

} // namespace

// The table's bytes are read as UTF-8, so any text outside ASCII has to be stored that way.
QString LoadString(unsigned id) {
    auto it = StringTable().find(id);
    return it == StringTable().end() ? QString() : QString::fromUtf8(it->second);
}

// For ID_FILE_OPEN this gives "Open an existing document". A string without a line feed comes back
// whole, and an unknown number gives an empty string.
QString PromptStatusText(unsigned id) {
    return LoadString(id).section('\n', 0, 0);
}

// For ID_FILE_OPEN this gives "Open"; the result is empty when the string has no line feed.
QString PromptToolTip(unsigned id) {
    return LoadString(id).section('\n', 1, 1);
}

// An entry with no text and ID_SEPARATOR is a separator, and the flag is true just for the recent
// file entry. The keys written after a tab repeat those in LoadAccelerators(), so a changed key
// has to be changed in both places.
const std::vector<MenuPopup> &LoadMenu(unsigned id) {
    static const std::vector<MenuPopup> mainframe = {
        {"&File",
         {{"&Open...\tCtrl+O", ID_FILE_OPEN, false},
          {nullptr, ID_SEPARATOR, false},
          {"Recent File", ID_FILE_MRU_FILE1, true},
          {nullptr, ID_SEPARATOR, false},
          {"E&xit", ID_APP_EXIT, false}}},
        {"&View",
         {{"&Toolbar", ID_VIEW_TOOLBAR, false}, {"&Status Bar", ID_VIEW_STATUS_BAR, false}}},
        {"&Help", {{"&About Rulox...", ID_APP_ABOUT, false}}},
    };
    static const std::vector<MenuPopup> imagetype = {
        {"&File",
         {{"&Open...\tCtrl+O", ID_FILE_OPEN, false},
          {"&Close", ID_FILE_CLOSE, false},
          {"&Save\tCtrl+S", ID_FILE_SAVE, false},
          {"Save &As...", ID_FILE_SAVE_AS, false},
          {nullptr, ID_SEPARATOR, false},
          {"&Print...\tCtrl+P", ID_FILE_PRINT, false},
          {nullptr, ID_SEPARATOR, false},
          {"Recent File", ID_FILE_MRU_FILE1, true},
          {nullptr, ID_SEPARATOR, false},
          {"E&xit", ID_APP_EXIT, false}}},
        {"&Edit",
         {{"&Copy\tCtrl+C", ID_EDIT_COPY, false}, {"&Paste\tCtrl+V", ID_EDIT_PASTE, false}}},
        {"&View",
         {{"&Toolbar", ID_VIEW_TOOLBAR, false},
          {"&Status Bar", ID_VIEW_STATUS_BAR, false},
          {nullptr, ID_SEPARATOR, false},
          {"Zoom &In\tCtrl++", ID_VIEW_ZOOM_IN, false},
          {"Zoom &Out\tCtrl+-", ID_VIEW_ZOOM_OUT, false},
          {"&Actual Size\tCtrl+0", ID_VIEW_ACTUAL_SIZE, false},
          {"Fit &Width", ID_VIEW_FIT_WIDTH, false},
          {"Fit &Page", ID_VIEW_FIT_PAGE, false},
          {nullptr, ID_SEPARATOR, false},
          {"&Link Scrolling", ID_VIEW_LINK_SCROLLING, false},
          {"Show &Differences", ID_VIEW_DIFFERENCES, false},
          {nullptr, ID_SEPARATOR, false},
          {"Pre&vious Page\tPgUp", ID_PAGE_PREV, false},
          {"&Next Page\tPgDown", ID_PAGE_NEXT, false}}},
        {"Color",
         {{"Decrease Color Depth", ID_COLOR_DECREASE_DEPTH, false},
          {"Binarize (&Otsu)", ID_COLOR_BINARIZE_OTSU, false},
          {"Binarize (&Sauvola)", ID_COLOR_BINARIZE_SAUVOLA, false}}},
        {"Remove lines", {{"Remove lines", ID_REMOVE_LINES, false}}},
        {"&Window",
         {{"&New Window", ID_WINDOW_NEW, false},
          {"&Cascade", ID_WINDOW_CASCADE, false},
          {"&Tile", ID_WINDOW_TILE_HORZ, false},
          {"&Arrange Icons", ID_WINDOW_ARRANGE, false}}},
        {"&Help", {{"&About Rulox...", ID_APP_ABOUT, false}}},
    };
    // Any number other than IDR_MAINFRAME gets the document menu; there is no result for an
    // unknown menu.
    return id == IDR_MAINFRAME ? mainframe : imagetype;
}

// Several keys may lead to one command: undo, cut, copy and paste each have two. Zoom In also
// answers to Ctrl+=, because on many keyboards the plus sign is Shift with that key.
const std::vector<Accelerator> &LoadAccelerators() {
    static const std::vector<Accelerator> table = {
        {QKeySequence(Qt::CTRL | Qt::Key_N), ID_FILE_NEW},
        {QKeySequence(Qt::CTRL | Qt::Key_O), ID_FILE_OPEN},
        {QKeySequence(Qt::CTRL | Qt::Key_S), ID_FILE_SAVE},
        {QKeySequence(Qt::CTRL | Qt::Key_P), ID_FILE_PRINT},
        {QKeySequence(Qt::CTRL | Qt::Key_Z), ID_EDIT_UNDO},
        {QKeySequence(Qt::CTRL | Qt::Key_X), ID_EDIT_CUT},
        {QKeySequence(Qt::CTRL | Qt::Key_C), ID_EDIT_COPY},
        {QKeySequence(Qt::CTRL | Qt::Key_V), ID_EDIT_PASTE},
        {QKeySequence(Qt::ALT | Qt::Key_Backspace), ID_EDIT_UNDO},
        {QKeySequence(Qt::SHIFT | Qt::Key_Delete), ID_EDIT_CUT},
        {QKeySequence(Qt::CTRL | Qt::Key_Insert), ID_EDIT_COPY},
        {QKeySequence(Qt::SHIFT | Qt::Key_Insert), ID_EDIT_PASTE},
        {QKeySequence(Qt::Key_F6), ID_NEXT_PANE},
        {QKeySequence(Qt::SHIFT | Qt::Key_F6), ID_PREV_PANE},
        {QKeySequence(Qt::CTRL | Qt::Key_Plus), ID_VIEW_ZOOM_IN},
        {QKeySequence(Qt::CTRL | Qt::Key_Equal), ID_VIEW_ZOOM_IN},
        {QKeySequence(Qt::CTRL | Qt::Key_Minus), ID_VIEW_ZOOM_OUT},
        {QKeySequence(Qt::CTRL | Qt::Key_0), ID_VIEW_ACTUAL_SIZE},
        {QKeySequence(Qt::Key_PageUp), ID_PAGE_PREV},
        {QKeySequence(Qt::Key_PageDown), ID_PAGE_NEXT},
    };
    return table;
}

// A new command with a check mark needs an entry here as well as an update handler that calls
// SetCheck(), as CPavexView::OnUpdateDifferences() does for ID_VIEW_DIFFERENCES.
bool IsCheckCommand(unsigned id) {
    return id == ID_VIEW_TOOLBAR || id == ID_VIEW_STATUS_BAR || id == ID_VIEW_LINK_SCROLLING ||
           id == ID_VIEW_DIFFERENCES;
}

// Each command listed here has a case in ToolBarIcon(); a button added without one would get an
// empty icon.
const std::vector<unsigned> &LoadToolBar() {
    static const std::vector<unsigned> buttons = {
        ID_FILE_OPEN,  ID_FILE_SAVE, ID_SEPARATOR,  ID_EDIT_CUT,  ID_EDIT_COPY,
        ID_EDIT_PASTE, ID_SEPARATOR, ID_FILE_PRINT, ID_SEPARATOR, ID_APP_ABOUT,
    };
    return buttons;
}

QIcon ToolBarIcon(unsigned id) {
    QPixmap pixmap(16, 16);
    // A new pixmap has undefined contents, so it is cleared before the drawing leaves parts of it
    // bare.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    switch (id) {
    case ID_FILE_OPEN:
        DrawOpen(p);
        break;
    case ID_FILE_SAVE:
        DrawSave(p);
        break;
    case ID_EDIT_CUT:
        DrawCut(p);
        break;
    case ID_EDIT_COPY:
        DrawCopy(p);
        break;
    case ID_EDIT_PASTE:
        DrawPaste(p);
        break;
    case ID_FILE_PRINT:
        DrawPrint(p);
        break;
    case ID_APP_ABOUT:
        DrawAbout(p);
        break;
    default:
        // Numbers without a drawing, ID_SEPARATOR among them, give a null icon. The painter was
        // declared after the pixmap and so is destroyed before it.
        return QIcon();
    }
    // Painting has to be finished before the pixmap is handed to the icon.
    p.end();
    return QIcon(pixmap);
}

// Any number other than IDR_IMAGETYPE gets the application's icon with black lines, whereas
// LoadMenu() falls back to the document's version.
QIcon LoadIcon(unsigned id) {
    return QIcon(DrawAppIcon(id == IDR_IMAGETYPE));
}
