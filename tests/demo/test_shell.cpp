// The application shell: start-up, menus, toolbar, status bar, command routing, untitled
// documents, windows, the recent-file list and the dialogs it shows.
#include <QFileSystemModel>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QPrintDialog>
#include <QProcess>
#include <QSettings>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>

#include "dialogs.h"
#include "session.h"

namespace {

// The titles keep their "&" mnemonic marks, so the expected lists must contain them.
QStringList MenuTitles(QMenuBar *bar) {
    QStringList titles;
    for (QAction *action : bar->actions()) {
        titles << action->text();
    }
    return titles;
}

// A menu's items as "text", separators as "-".
QStringList MenuItems(QMenuBar *bar, const QString &title) {
    QStringList items;
    for (QAction *action : bar->actions()) {
        // The title must match with its "&". A title that is not found gives an empty list, which
        // then fails the comparison in the test.
        if (action->text() == title) {
            for (QAction *item : action->menu()->actions()) {
                // The text may include a tab and the shortcut, as in "&Open...\tCtrl+O"; both are
                // part of what is compared.
                items << (item->isSeparator() ? QString("-") : item->text());
            }
        }
    }
    return items;
}

} // namespace

// Most tests build a Session, send it commands and look at the main window's menus, bars and
// windows. Dialog answers are queued in `s.answers` before the command that needs them. The stored
// settings are shared by all sessions, so they are cleared before each test, while the folder with
// the page files lasts for the whole run.
class ShellTest : public QObject {
    Q_OBJECT

private:
    // One folder serves all tests, so files written by earlier tests are still there. Each test
    // writes the pages it needs again under their names; a test that wants a missing file or an
    // exact listing must take care of that itself.
    QTemporaryDir dir;

    QString PageFile(const QString &name) { return WriteFile(dir, name, FormPage(), FORMAT_TIF); }

private slots:
    void initTestCase() { QuietOffscreenNotes(); }

    void init() {
        // Each test starts with an empty recent-file list.
        QSettings("Local AppWizard-Generated Applications", "Rulox DEMO").clear();
    }

    void startsWithoutADocument() {
        Session s;
        QVERIFY(s.started);
        QVERIFY(s.Frame()->isVisible());
        QVERIFY(s.Windows().isEmpty());
        QCOMPARE(s.Frame()->windowTitle(), QString("Rulox DEMO"));
        QCOMPARE(s.Frame()->GetMenuResource(), IDR_MAINFRAME);
        QMenuBar *bar = s.Frame()->menuBar();
        QCOMPARE(MenuTitles(bar), (QStringList{"&File", "&View", "&Help"}));
        // With no recent files the menu shows the entry "Recent File" as a placeholder, and it is
        // checked below to be disabled.
        QCOMPARE(MenuItems(bar, "&File"),
                 (QStringList{"&Open...\tCtrl+O", "-", "Recent File", "-", "E&xit"}));
        QCOMPARE(MenuItems(bar, "&View"), (QStringList{"&Toolbar", "&Status Bar"}));
        QCOMPARE(MenuItems(bar, "&Help"), QStringList{"&About Rulox..."});
        QVERIFY(!s.Frame()->GetCommandAction(ID_FILE_MRU_FILE1)->isEnabled());
        QVERIFY(s.Enabled(ID_FILE_OPEN));
        QVERIFY(s.Enabled(ID_FILE_NEW));
        QVERIFY(s.Enabled(ID_APP_EXIT));
        QVERIFY(s.Enabled(ID_APP_ABOUT));
        QVERIFY(!s.Enabled(ID_FILE_PRINT));
        QVERIFY(!s.Enabled(ID_FILE_SAVE));
    }

    void documentWindowShowsMenu129() {
        QString path = PageFile("page.tif");
        Session s;
        QVERIFY(s.Open(path));
        QCOMPARE(s.Frame()->GetMenuResource(), IDR_IMAGETYPE);
        QMenuBar *bar = s.Frame()->menuBar();
        QCOMPARE(MenuTitles(bar), (QStringList{"&File", "&Edit", "&View", "Color", "Remove lines",
                                               "&Window", "&Help"}));
        // The recent file takes the placeholder's place. Counting from 0, the recent entries start
        // at index 7 in this menu and at index 2 in the one without a document; the tests of the
        // recent-file list rely on these positions.
        QCOMPARE(MenuItems(bar, "&File"),
                 (QStringList{"&Open...\tCtrl+O", "&Close", "&Save\tCtrl+S", "Save &As...", "-",
                              "&Print...\tCtrl+P", "-", "&1 " + QFileInfo(path).absoluteFilePath(),
                              "-", "E&xit"}));
        QCOMPARE(
            MenuItems(bar, "&View"),
            (QStringList{"&Toolbar", "&Status Bar", "-", "Zoom &In\tCtrl++", "Zoom &Out\tCtrl+-",
                         "&Actual Size\tCtrl+0", "Fit &Width", "Fit &Page", "-", "&Link Scrolling",
                         "Show &Differences", "-", "Pre&vious Page\tPgUp", "&Next Page\tPgDown"}));
        QCOMPARE(MenuItems(bar, "&Edit"), (QStringList{"&Copy\tCtrl+C", "&Paste\tCtrl+V"}));
        QCOMPARE(MenuItems(bar, "Color"),
                 (QStringList{"Decrease Color Depth", "Binarize (&Otsu)", "Binarize (&Sauvola)"}));
        QCOMPARE(MenuItems(bar, "Remove lines"), QStringList{"Remove lines"});
        QCOMPARE(MenuItems(bar, "&Window"),
                 (QStringList{"&New Window", "&Cascade", "&Tile", "&Arrange Icons"}));
        QCOMPARE(s.Frame()->windowTitle(), QString("Rulox DEMO - page.tif"));
        // Closing the last window brings back menu 128.
        s.Command(ID_FILE_CLOSE);
        QVERIFY(s.Windows().isEmpty());
        QCOMPARE(s.Frame()->GetMenuResource(), IDR_MAINFRAME);
    }

    void commandsNoOneHandlesAreDisabled() {
        Session s;
        QVERIFY(s.Open(PageFile("page.tif")));
        for (unsigned id :
             {ID_EDIT_COPY, ID_EDIT_CUT, ID_EDIT_PASTE, ID_EDIT_UNDO, ID_NEXT_PANE, ID_PREV_PANE}) {
            // The message carries the command's number, since a failure inside the loop would not
            // otherwise show which command it was. The action is checked as well, so that the menu
            // and toolbar agree with the command's state.
            QVERIFY2(!s.Enabled(id), qPrintable(QString::number(id)));
            QVERIFY(!s.Frame()->GetCommandAction(id)->isEnabled());
        }
        for (unsigned id : {ID_FILE_OPEN, ID_FILE_CLOSE, ID_FILE_SAVE, ID_FILE_SAVE_AS,
                            ID_FILE_PRINT, ID_WINDOW_NEW, ID_WINDOW_CASCADE, ID_WINDOW_TILE_HORZ,
                            ID_WINDOW_ARRANGE, ID_VIEW_TOOLBAR, ID_VIEW_STATUS_BAR}) {
            QVERIFY2(s.Enabled(id), qPrintable(QString::number(id)));
        }
    }

    void toolbarHasTenEntriesWithTheirTips() {
        Session s;
        QToolBar *bar = s.Frame()->m_wndToolBar;
        QStringList entries;
        for (QAction *action : bar->actions()) {
            if (action->isSeparator()) {
                entries << "-";
                continue;
            }
            entries << action->toolTip();
            // An icon without any size yields an invalid QSize from value(0), so a missing picture
            // fails the comparison here.
            QCOMPARE(action->icon().availableSizes().value(0), QSize(16, 16));
        }
        // The ten entries are seven buttons and three separators.
        QCOMPARE(entries, (QStringList{"Open", "Save", "-", "Cut", "Copy", "Paste", "-", "Print",
                                       "-", "About"}));
        QCOMPARE(bar->iconSize(), QSize(16, 16));
        QCOMPARE(s.Frame()->GetCommandAction(ID_FILE_OPEN)->statusTip(),
                 QString("Open an existing document"));
        QCOMPARE(s.Frame()->GetCommandAction(ID_REMOVE_LINES)->statusTip(), QString("Lines"));
        // The View menu hides and shows it.
        QVERIFY(s.Frame()->GetCommandAction(ID_VIEW_TOOLBAR)->isChecked());
        s.Command(ID_VIEW_TOOLBAR);
        // isHidden looks at the bar's own state; isVisible would also depend on the windows around
        // it.
        QVERIFY(bar->isHidden());
        QVERIFY(!s.Frame()->GetCommandAction(ID_VIEW_TOOLBAR)->isChecked());
        // The first switch went through the command, this one goes through the menu action. Both
        // must change the bar and its check mark together.
        s.Frame()->GetCommandAction(ID_VIEW_TOOLBAR)->trigger();
        QVERIFY(!bar->isHidden());
        QVERIFY(s.Frame()->GetCommandAction(ID_VIEW_TOOLBAR)->isChecked());
    }

    void statusBarHasMessagePaneAndIndicators() {
        Session s;
        // The labels are expected in a fixed order: the message pane first, then the five
        // indicators, whose object names are their numbers. The indexes used below depend on that
        // order.
        QList<QLabel *> panes = s.Frame()->m_wndStatusBar->findChildren<QLabel *>();
        QStringList names;
        for (QLabel *pane : panes) {
            names << pane->objectName();
        }
        QCOMPARE(panes.value(0)->text(), QString("Ready"));
        QCOMPARE(names.mid(1), (QStringList{"32790", "32791", "59137", "59138", "59139"}));
        // Each indicator is hidden while blank, or shows its own text.
        const QStringList texts{"page 888 of 888", "1600%", "CAP", "NUM", "SCRL"};
        // Panes count from 1 because pane 0 holds the message, so pane i belongs to texts[i - 1]:
        // pane 4 goes with texts[3], "NUM".
        for (int i = 1; i <= 5; ++i) {
            // Without a document the page and zoom panes, 1 and 2, must be blank. Panes 3 to 5 may
            // be blank or show their text, because the state of the lock keys depends on the
            // machine running the test.
            QVERIFY(panes[i]->text().isEmpty() || (i > 2 && panes[i]->text() == texts[i - 1]));
            QCOMPARE(panes[i]->isVisibleTo(s.Frame()), !panes[i]->text().isEmpty());
            // The sample texts are long ones, such as "page 888 of 888", and each pane must be
            // wider than its sample even while it is blank.
            QVERIFY(panes[i]->minimumWidth() >
                    panes[i]->fontMetrics().horizontalAdvance(texts[i - 1]));
        }
        // A page shows its zoom; a file of one page no page number.
        QVERIFY(s.Open(PageFile("page.tif")));
        QCOMPARE(panes[2]->text(), QString("100%"));
        QVERIFY(panes[2]->isVisibleTo(s.Frame()));
        QVERIFY(!panes[1]->isVisibleTo(s.Frame()));
        // The bar is shown explicitly first, so that the command has a known state to switch from.
        s.Frame()->m_wndStatusBar->setVisible(true);
        s.Command(ID_VIEW_STATUS_BAR);
        QVERIFY(s.Frame()->m_wndStatusBar->isHidden());
    }

    void ctrlNOpensNumberedUntitledDocuments() {
        Session s;
        // Shortcuts work only in an active window, so the test waits for that before sending keys.
        QVERIFY(QTest::qWaitForWindowActive(s.Frame()));
        QTest::keyClick(s.Frame(), Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(s.Titles(), QStringList{"RuloxDEMO1"});
        // An untitled document has no image, and the image commands are therefore disabled.
        QVERIFY(s.ActiveDoc()->m_pImage == nullptr);
        QVERIFY(!s.Enabled(ID_COLOR_DECREASE_DEPTH));
        QVERIFY(!s.Enabled(ID_REMOVE_LINES));
        // Result windows start untitled too and take a number.
        QVERIFY(s.Open(PageFile("page.tif")));
        s.answers.push_back([](QDialog &dialog) { return Press(dialog, "OK"); });
        s.Command(ID_REMOVE_LINES);
        QCOMPARE(s.Active()->windowTitle(), QString("page.tif \u2013 lines removed (horizontal)"));
        QTest::keyClick(s.Frame(), Qt::Key_N, Qt::ControlModifier);
        // The first Ctrl+N took number 1 and the result window number 2, although its title does
        // not show it. The opened file took none, so this document is number 3.
        QCOMPARE(s.Active()->windowTitle(), QString("RuloxDEMO3"));
        // Disabled commands do nothing from their shortcuts either.
        QTest::keyClick(s.Frame(), Qt::Key_C, Qt::ControlModifier);
        // The four windows are RuloxDEMO1, page.tif, the result and RuloxDEMO3; Ctrl+C added none.
        QCOMPARE(s.Windows().size(), 4);
    }

    void recentFileListKeepsTheLastFour() {
        QStringList paths;
        // Five files are opened for a list of four, so the first one has to drop out.
        for (int i = 1; i <= 5; ++i) {
            paths << QFileInfo(PageFile(QString("page%1.tif").arg(i))).absoluteFilePath();
        }
        {
            // This session lives in an inner block and ends before the settings are read, so what
            // is found there must have been stored by then.
            Session s;
            for (const QString &path : paths) {
                QVERIFY(s.Open(path));
            }
            CRecentFileList &recent = *s.app->GetRecentFileList();
            QCOMPARE(recent.GetSize(), 4);
            // The newest file comes first: index 0 is page5.tif, index 3 is page2.tif, and
            // page1.tif is gone.
            QCOMPARE(recent[0], paths[4]);
            QCOMPARE(recent[3], paths[1]);
            QCOMPARE(MenuItems(s.Frame()->menuBar(), "&File").mid(7, 4),
                     (QStringList{"&1 " + paths[4], "&2 " + paths[3], "&3 " + paths[2],
                                  "&4 " + paths[1]}));
        }
        QSettings settings("Local AppWizard-Generated Applications", "Rulox DEMO");
        // The stored keys count from 1, so File1 matches index 0 of the list.
        QCOMPARE(settings.value("Recent File List/File1").toString(), paths[4]);
        QCOMPARE(settings.value("Recent File List/File4").toString(), paths[1]);
        // The next run offers them in the menu without a document, and opens from it.
        Session s;
        QCOMPARE(
            MenuItems(s.Frame()->menuBar(), "&File").mid(2, 4),
            (QStringList{"&1 " + paths[4], "&2 " + paths[3], "&3 " + paths[2], "&4 " + paths[1]}));
        QVERIFY(s.Enabled(ID_FILE_MRU_FILE4));
        // The command numbers of the recent files follow one another, so adding 2 picks the third
        // entry. That is paths[2], page3.tif, and opening it moves it to the front.
        s.Command(ID_FILE_MRU_FILE1 + 2);
        QCOMPARE(s.Titles(), QStringList{"page3.tif"});
        QCOMPARE((*s.app->GetRecentFileList())[0], paths[2]);
    }

    void openingAnOpenFileActivatesIt() {
        QString first = PageFile("first.tif");
        QString second = PageFile("second.tif");
        Session s;
        CDocument *document = s.Open(first);
        QVERIFY(s.Open(second));
        // The file is not read again: spoil it on disk.
        QFile file(first);
        // Opening with Truncate empties the file. Reading it again would now fail, so getting the
        // same document back shows that the open one was reused.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.close();
        QCOMPARE(s.Open(first), document);
        QCOMPARE(s.Windows().size(), 2);
        QCOMPARE(s.Active()->windowTitle(), QString("first.tif"));
        QVERIFY(s.messages.isEmpty());
    }

    void newWindowShowsTheSameDocumentUntilItsLastWindowCloses() {
        Session s;
        CDocument *document = s.Open(PageFile("page.tif"));
        s.Command(ID_WINDOW_NEW);
        QCOMPARE(s.Titles(), (QStringList{"page.tif:1", "page.tif:2"}));
        QCOMPARE(s.ActiveDoc(), document);
        // Deleting the window stands in for closing it. The document stays because a second window
        // still shows it, and the title loses its ":1" or ":2" ending.
        delete s.Active();
        QCOMPARE(s.Titles(), QStringList{"page.tif"});
        QCOMPARE(s.app->m_pDocTemplate->GetDocuments().size(), size_t(1));
        // With its last window the document goes too, so `document` must not be used after this.
        delete s.Active();
        QVERIFY(s.app->m_pDocTemplate->GetDocuments().empty());
        QCOMPARE(s.Frame()->GetMenuResource(), IDR_MAINFRAME);
    }

    void windowCommandsArrangeTheWindows() {
        Session s;
        s.Command(ID_FILE_NEW);
        s.Command(ID_FILE_NEW);
        s.Command(ID_WINDOW_TILE_HORZ);
        QList<QMdiSubWindow *> windows = s.Windows();
        QVERIFY(!windows[0]->geometry().intersects(windows[1]->geometry()));
        s.Command(ID_WINDOW_CASCADE);
        // Cascaded windows overlap but start at different points, while the tiled ones above must
        // not touch each other's area.
        QVERIFY(windows[0]->geometry().intersects(windows[1]->geometry()));
        QVERIFY(windows[0]->pos() != windows[1]->pos());
        windows[0]->showMinimized();
        windows[1]->showMinimized();
        s.Command(ID_WINDOW_ARRANGE);
        int bottom = s.Frame()->GetMdiArea()->viewport()->height();
        // QRect::bottom() is top + height - 1, the last row inside the rectangle. A window of
        // height 30 at top 570 has bottom 599, and adding 1 gives the edge, 600, that is compared
        // with the viewport height.
        QCOMPARE(windows[0]->geometry().bottom() + 1, bottom);
        QCOMPARE(windows[1]->geometry().bottom() + 1, bottom);
        QVERIFY(!windows[0]->geometry().intersects(windows[1]->geometry()));
    }

    void openDialogIsTheSameWithAndWithoutADocument() {
        QString path = PageFile("chosen.tif");
        // The order counts: the whole list is compared, and the first entry must be the one
        // selected at the start.
        const QStringList filters{"All Files (*.*)",
                                  "Windows Bitmap (*.bmp)",
                                  "JPEG - JFIF Compliant (*.jpg)",
                                  "Tagged Image Format TIFF (*.tif;*.tiff)",
                                  "Portable Network Graphics PNG (*.png)",
                                  "Truevision TARGA TGA (*.tga)",
                                  "ZSoft Paintbrush (*.pcx)",
                                  "Kodak Photo CD (*.pcd)",
                                  "Portable Bitmap (*.pbm)",
                                  "Portable Graymap (*.pgm)",
                                  "Portable PixelMap (*.ppm)"};
        Session s;
        int shown = 0;
        auto choose = [&](QDialog &dialog) {
            auto &files = static_cast<QFileDialog &>(dialog);
            ++shown;
            // A wrong dialog is cancelled instead of checked with QVERIFY, which cannot be used in
            // a function that returns int. No file opens then, and the title checks after the
            // command fail.
            if (files.windowTitle() != "Open image file" || files.nameFilters() != filters ||
                files.selectedNameFilter() != filters[0] ||
                files.fileMode() != QFileDialog::ExistingFile) {
                return int(QDialog::Rejected);
            }
            files.selectFile(path);
            return int(QDialog::Accepted);
        };
        s.answers.push_back(choose);
        s.Command(ID_FILE_OPEN);
        QCOMPARE(s.Titles(), QStringList{"chosen.tif"});
        s.Command(ID_FILE_NEW);
        s.answers.push_back(choose);
        s.Command(ID_FILE_OPEN);
        // The second opening finds chosen.tif already open and only activates it, which is why two
        // windows remain at the end: that one and the untitled one.
        QCOMPARE(shown, 2);
        QCOMPARE(s.Active()->windowTitle(), QString("chosen.tif"));
        // Cancel opens nothing.
        s.answers.push_back([](QDialog &) { return int(QDialog::Rejected); });
        s.Command(ID_FILE_OPEN);
        QCOMPARE(s.Windows().size(), 2);
    }

    void openDialogFiltersListTheirOwnFiles() {
        QTemporaryDir folder;
        // "e.pgm.txt" has .pgm in the middle and "f" has no extension. Both may appear under All
        // Files but not under a type's own filter.
        for (const char *name : {"a.pgm", "b.ppm", "c.tif", "d.tiff", "e.pgm.txt", "f"}) {
            QFile file(folder.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        Session s;
        QMap<QString, QStringList> listed;
        s.answers.push_back([&](QDialog &dialog) {
            auto &files = static_cast<QFileDialog &>(dialog);
            auto *model = files.findChild<QFileSystemModel *>();
            files.setDirectory(folder.path());
            auto names = [&] {
                QModelIndex root = model->index(folder.path());
                QStringList found;
                for (int row = 0; row < model->rowCount(root); ++row) {
                    found << model->fileName(model->index(row, 0, root));
                }
                // Sorting makes the lists comparable whatever order the model keeps its rows in.
                found.sort();
                return found;
            };
            // The folder is read in the background: wait until all of it is there.
            if (!QTest::qWaitFor([&] { return names().size() == 6; })) {
                // If the folder is not read in time, `listed` stays empty and the comparisons
                // after the command fail.
                return int(QDialog::Rejected);
            }
            // Each entry in turn, coming back to the first.
            QStringList filters = files.nameFilters();
            // All Files is selected when the dialog opens, so choosing it first would change
            // nothing. Moved to the end, it shows that the full list comes back after narrower
            // filters.
            filters.move(0, filters.size() - 1);
            for (const QString &filter : filters) {
                files.selectNameFilter(filter);
                // The wait lets the event loop run, so the model can apply the new filter before
                // its rows are read.
                QTest::qWait(100);
                // The key is the first two words of the entry: "Portable Graymap (*.pgm)" becomes
                // "Portable Graymap". One word would not do, since four entries start with
                // "Portable".
                listed[filter.section(' ', 0, 1)] = names();
            }
            return int(QDialog::Rejected);
        });
        s.Command(ID_FILE_OPEN);
        QCOMPARE(listed["Portable Graymap"], QStringList{"a.pgm"});
        QCOMPARE(listed["Portable PixelMap"], QStringList{"b.ppm"});
        QCOMPARE(listed["Tagged Image"], (QStringList{"c.tif", "d.tiff"}));
        QCOMPARE(listed["All Files"],
                 (QStringList{"a.pgm", "b.ppm", "c.tif", "d.tiff", "e.pgm.txt", "f"}));
    }

    // The file chosen in the open dialog heads the recent-file list; one that does not open
    // says why and stays out of the list, also when a document window is active.
    void openCommandKeepsTheRecentFileList() {
        QString page = QFileInfo(PageFile("opened.tif")).absoluteFilePath();
        QString letter = dir.filePath("letter.txt");
        QFile file(letter);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("this is a letter, not a picture\n");
        // The file is closed before the program reads it, so that the text has reached the disk.
        file.close();
        auto choose = [](const QString &path) {
            // The inner function holds its own copy of the path, because it runs after choose has
            // returned.
            return [path](QDialog &dialog) {
                static_cast<QFileDialog &>(dialog).selectFile(path);
                return int(QDialog::Accepted);
            };
        };
        Session s;
        CRecentFileList &recent = *s.app->GetRecentFileList();
        s.answers.push_back(choose(page));
        s.Command(ID_FILE_OPEN);
        QCOMPARE(s.Titles(), QStringList{"opened.tif"});
        QCOMPARE(recent.GetSize(), 1);
        QCOMPARE(recent[0], page);
        // Two entries are taken, from index 7 on. The separator right after the first one shows
        // that the list holds a single file.
        QCOMPARE(MenuItems(s.Frame()->menuBar(), "&File").mid(7, 2),
                 (QStringList{"&1 " + page, "-"}));
        s.answers.push_back(choose(letter));
        s.Command(ID_FILE_OPEN);
        QCOMPARE(s.messages, QStringList{"Decode: Unknown or wrong format"});
        QCOMPARE(s.Titles(), QStringList{"opened.tif"});
        QCOMPARE(recent.GetSize(), 1);
        QCOMPARE(recent[0], page);
    }

    void droppedFilesOpen() {
        QString first = PageFile("dropped1.tif");
        QString second = PageFile("dropped2.tif");
        Session s;
        QMimeData data;
        // Two local files and a web address are dropped together. The address must be passed over
        // without keeping the files from opening.
        data.setUrls({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second),
                      QUrl("https://example.org/page.tif")});
        QDragEnterEvent enter(QPoint(300, 300), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(s.Frame(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(300, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // sendEvent returns after the event has been handled, so the titles can be checked at once
        // and the event and its data can live on the stack.
        QApplication::sendEvent(s.Frame(), &drop);
        QCOMPARE(s.Titles(), (QStringList{"dropped1.tif", "dropped2.tif"}));
        // The files open in the order of the drop, so the second one heads the list.
        QCOMPARE((*s.app->GetRecentFileList())[0], QFileInfo(second).absoluteFilePath());
        // Nothing that is not a file is taken.
        QMimeData text;
        // The text is the name of an existing file, but it is plain text and not a URL, so it must
        // be refused.
        text.setText("dropped1.tif");
        QDragEnterEvent other(QPoint(300, 300), Qt::CopyAction, &text, Qt::LeftButton,
                              Qt::NoModifier);
        // The flag is cleared first, so that an accept seen afterwards could only come from the
        // handling of this event.
        other.setAccepted(false);
        QApplication::sendEvent(s.Frame(), &other);
        QVERIFY(!other.isAccepted());
    }

    void printIsInTheFileMenuAndOnCtrlP() {
        Session s;
        QVERIFY(s.Open(PageFile("page.tif")));
        QAction *print = s.Frame()->GetCommandAction(ID_FILE_PRINT);
        QVERIFY(print->isEnabled());
        QVERIFY(MenuItems(s.Frame()->menuBar(), "&File").contains("&Print...\tCtrl+P"));
        QVERIFY(print->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_P)));
        bool shown = false;
        s.answers.push_back([&shown](QDialog &dialog) {
            // The cast gives null for any other kind of dialog, so the flag becomes true only for
            // a print dialog. Rejecting it keeps the test from printing.
            shown = qobject_cast<QPrintDialog *>(&dialog) != nullptr;
            return int(QDialog::Rejected);
        });
        // The menu must hold the very same action that the command returns. If it is not in the
        // first menu, nothing is triggered and `shown` stays false.
        for (QAction *item : s.Frame()->menuBar()->actions().front()->menu()->actions()) {
            if (item == print) {
                item->trigger();
            }
        }
        QVERIFY(shown);
    }

    void aboutBoxShowsItsTexts() {
        Session s;
        QStringList texts;
        s.answers.push_back([&](QDialog &dialog) {
            texts << dialog.windowTitle();
            for (QLabel *label : dialog.findChildren<QLabel *>()) {
                if (!label->text().isEmpty()) {
                    texts << label->text();
                }
            }
            return Press(dialog, "OK");
        });
        s.Command(ID_APP_ABOUT);
        // The version is the project's, the one the command prints.
        QCOMPARE(texts.mid(0, 2),
                 (QStringList{"About Rulox Demo", "Rulox Demo Version " RULOX_PROJECT_VERSION}));
        // value(2) gives an empty string when there are fewer texts, so a missing label fails the
        // check without an index out of range.
        QVERIFY(texts.value(2).startsWith("Copyright"));
    }

    void commandLineOpensTheFile() {
        QString path = PageFile("argument.tif");
        Session s({path});
        QVERIFY(s.started);
        QCOMPARE(s.Titles(), QStringList{"argument.tif"});
        // No test here creates notes.txt in the shared folder, so this start must fail, with one
        // message.
        Session failing({dir.filePath("notes.txt")});
        QVERIFY(!failing.started);
        QCOMPARE(failing.messages.size(), 1);
    }

    void programEndsWithFailureWhenTheCommandLineFileDoesNotOpen() {
        // A path without '.' fails without a message, so nothing waits for an answer.
        QString path = WriteFile(dir, "nodot", FormPage(), FORMAT_TIF);
        // The real program is run as its own process, because the exit code is what counts here.
        // Its error output is passed on to that of the test.
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The offscreen platform lets the program start without a display.
        program.start(RULOX_DEMO, {"-platform", "offscreen", path});
        QVERIFY(program.waitForFinished(30000));
        // The exit code means something only after a normal exit, so a crash is ruled out first.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
    }

    void exitClosesTheProgram() {
        Session s;
        s.Command(ID_FILE_NEW);
        // The new document is unmodified, so Exit asks nothing and no answer is queued. Besides
        // hiding the main window it must also leave no documents behind.
        s.Command(ID_APP_EXIT);
        QVERIFY(!s.Frame()->isVisible());
        QVERIFY(s.app->m_pDocTemplate->GetDocuments().empty());
    }
};

// As the class with Q_OBJECT is defined in this .cpp file, its moc output is included right after
// this line; without it the meta-object that lists the test slots would be missing.
DEMO_TEST_MAIN(ShellTest)
#include "test_shell.moc"
