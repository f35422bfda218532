// Save and Save As: the kit's writers by extension, through a temporary file renamed into place.
#include <sys/resource.h>

#include <csignal>

#include <tiffio.h>

#include <QFileSystemModel>

#include <QSettings>

#include "session.h"

namespace {

// Answers the Save As dialog with `path`.
std::function<int(QDialog &)> SaveAs(const QString &path, bool *seen = nullptr) {
    // The function copies `path`, because it runs later, when the dialog comes up. `seen` is
    // copied only as a pointer, so the bool it points to must outlive the command that shows the
    // dialog.
    return [=](QDialog &dialog) {
        // The cast is unchecked, so this answer must be queued where the next dialog is a file
        // dialog.
        auto &files = static_cast<QFileDialog &>(dialog);
        // The flag is written only when a dialog takes this answer. A caller that starts it at
        // false can tell "no dialog came" from "a Save dialog came"; an Open dialog would leave it
        // false as well.
        if (seen != nullptr) {
            *seen = files.acceptMode() == QFileDialog::AcceptSave;
        }
        files.selectFile(path);
        return int(QDialog::Accepted);
    };
}

QByteArray Contents(const QString &path) {
    QFile file(path);
    // A file that cannot be opened gives the same empty array as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Names in a folder other than the ones given.
QStringList OtherFiles(const QTemporaryDir &dir, const QStringList &known) {
    QStringList others;
    // Hidden files are listed too, so a leftover temporary file whose name starts with a dot is
    // also reported.
    for (const QString &name :
         QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (!known.contains(name)) {
            others << name;
        }
    }
    return others;
}

} // namespace

// Qt Test runs each private slot as a test and feeds it from the slot of the same name ending in
// `_data`, where there is one. The tests share no files: each makes its own temporary folder and
// session. Answers go into `s.answers` before the command that shows the dialogs, in the order the
// dialogs will appear, and `s.messages` is checked afterwards for what the program said.
class SaveTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QuietOffscreenNotes(); }

    // Qt Test calls this before every test and before every data row, so settings stored by one
    // row do not reach the next.
    void init() {
        // Each test starts from the defaults: no recent files, no remembered Direction choice.
        QSettings("Local AppWizard-Generated Applications", "Rulox DEMO").clear();
    }

    void saveAsTiffWritesG4ThatReadsBack() {
        QTemporaryDir dir;
        CxImage page = FormPage();
        Session s;
        // The page is opened from a BMP, so the TIFF has to come from encoding the image; a plain
        // copy of the source file would not pass.
        QVERIFY(s.Open(WriteFile(dir, "form.bmp", page, FORMAT_BMP)));
        QString target = dir.filePath("clean.tif");
        bool dialogShown = false;
        s.answers.push_back(SaveAs(target, &dialogShown));
        s.Command(ID_FILE_SAVE_AS);
        QVERIFY(dialogShown);
        QVERIFY(s.messages.isEmpty());
        // libtiff reads the tag directly, so the check of the compression does not depend on the
        // image class that is also used to read the file back.
        TIFF *tiff = TIFFOpen(QFile::encodeName(target).constData(), "r");
        QVERIFY(tiff != nullptr);
        // TIFFGetField takes untyped variable arguments and stores this tag as 16 bits. The
        // variable must have exactly that width, and the compiler will not complain if it does
        // not.
        uint16_t compression = 0;
        TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
        TIFFClose(tiff);
        QCOMPARE(compression, uint16_t(COMPRESSION_CCITTFAX4));
        CxImage back(QFile::encodeName(target).toStdString(), FORMAT_TIF);
        QVERIFY(back.IsValid());
        QCOMPARE(back.GetBpp(), 1u);
        QVERIFY(SamePixels(back, page));
        // The document now stands for the new file.
        QCOMPARE(s.Active()->windowTitle(), QString("clean.tif"));
        QCOMPARE((*s.app->GetRecentFileList())[0], QFileInfo(target).absoluteFilePath());
        // A temporary file is commonly created for its owner alone, and renaming keeps the
        // permissions. This checks that other users can read the finished file.
        QCOMPARE(QFileInfo(target).permissions() & QFileDevice::ReadOther, QFileDevice::ReadOther);
        // Only the source and the target may remain; a temporary file left behind would be listed
        // here.
        QCOMPARE(OtherFiles(dir, {"form.bmp", "clean.tif"}), QStringList());
        QVERIFY(SamePixels(*s.ActiveDoc()->m_pImage, page));
    }

    void saveWritesBackToItsFile_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("format");
        QTest::newRow("png") << "picture.png" << int(FORMAT_PNG);
        QTest::newRow("bmp") << "picture.bmp" << int(FORMAT_BMP);
        QTest::newRow("ppm") << "picture.ppm" << int(FORMAT_PNM);
    }
    void saveWritesBackToItsFile() {
        QFETCH(QString, name);
        QFETCH(int, format);
        QTemporaryDir dir;
        // The largest x is 8, and 8 * 20 = 160 still fits in a byte. The colour changes with both
        // x and y and the sides differ in length, so shifted, flipped or transposed pixels would
        // show.
        CxImage picture = ColourPicture(9, 7, [](uint32_t x, uint32_t y) {
            return RGBQuad{uint8_t(x * 20), 7, uint8_t(y), 0};
        });
        QString path = WriteFile(dir, name, picture, format);
        Session s;
        QVERIFY(s.Open(path));
        // The document already holds the image, so the file can go. Without this step a Save that
        // did nothing would pass, because the original would still be there to read back.
        QFile::remove(path);
        s.Command(ID_FILE_SAVE);
        // No answer was queued: a type with a writer is saved straight to its own path, without a
        // dialog.
        QVERIFY(s.messages.isEmpty());
        CxImage back(QFile::encodeName(path).toStdString(), 0);
        QVERIFY(SamePixels(back, picture));
    }

    void untitledOrUnwritableTypeGoesToSaveAs() {
        QTemporaryDir dir;
        CxImage picture = ColourPicture(5, 5, [](uint32_t, uint32_t) {
            return RGBQuad{1, 2, 3, 0};
        });
        Session s;
        // The file holds BMP data under a .tga name. It opens all the same, but Save finds no
        // writer for that extension and turns to Save As.
        QVERIFY(s.Open(WriteFile(dir, "photo.tga", picture, FORMAT_BMP)));
        bool shown = false;
        s.answers.push_back(SaveAs(dir.filePath("photo.png"), &shown));
        s.Command(ID_FILE_SAVE);
        QVERIFY(shown);
        QVERIFY(QFile::exists(dir.filePath("photo.png")));
        // A reduced copy is untitled.
        s.Command(ID_COLOR_DECREASE_DEPTH);
        // The first dialog left the flag true, so it must be reset before it can prove that a
        // second one came.
        shown = false;
        s.answers.push_back(SaveAs(dir.filePath("mono.pbm"), &shown));
        s.Command(ID_FILE_SAVE);
        QVERIFY(shown);
        CxImage mono(QFile::encodeName(dir.filePath("mono.pbm")).toStdString(), FORMAT_PNM);
        QCOMPARE(mono.GetBpp(), 1u);
        // A document without an image has nothing to save.
        s.Command(ID_FILE_NEW);
        QVERIFY(!s.Enabled(ID_FILE_SAVE));
        QVERIFY(!s.Enabled(ID_FILE_SAVE_AS));
    }

    void extensionWithoutWriterIsRefused() {
        QTemporaryDir dir;
        Session s;
        QVERIFY(s.Open(WriteFile(dir, "page.tif", FormPage(), FORMAT_TIF)));
        s.answers.push_back(SaveAs(dir.filePath("page.jpg")));
        s.Command(ID_FILE_SAVE_AS);
        QCOMPARE(s.messages.size(), 1);
        QVERIFY(s.messages[0].contains("page.jpg"));
        // The chosen name page.jpg does not contain "tif", so this match comes from the rest of
        // the message.
        QVERIFY(s.messages[0].contains("tif"));
        QCOMPARE(OtherFiles(dir, {"page.tif"}), QStringList());
        QCOMPARE(s.Active()->windowTitle(), QString("page.tif"));
    }

    // A result not yet saved asks before it goes: closing its window, File > Close or Exit.
    void unsavedResultAsks_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("gone");
        QTest::addColumn<bool>("saved");
        // Three ways of closing times three answers make nine rows. Only Cancel keeps the window,
        // and only Save writes a file.
        for (const char *how : {"window", "close", "exit"}) {
            QTest::addRow("%s, cancel", how) << how << int(QMessageBox::Cancel) << false << false;
            QTest::addRow("%s, discard", how) << how << int(QMessageBox::Discard) << true << false;
            QTest::addRow("%s, save", how) << how << int(QMessageBox::Save) << true << true;
        }
    }
    void unsavedResultAsks() {
        QFETCH(QString, how);
        QFETCH(int, answer);
        QFETCH(bool, gone);
        QFETCH(bool, saved);
        QTemporaryDir dir;
        Session s;
        QVERIFY(s.Open(WriteFile(dir, "form.tif", FormPage(), FORMAT_TIF)));
        s.answers.push_back([](QDialog &dialog) { return Press(dialog, "OK"); });
        s.Command(ID_REMOVE_LINES);
        QCOMPARE(s.Windows().size(), 2);
        QVERIFY(s.ActiveDoc()->IsModified());
        // The title is read now because the document may be gone once the window closes.
        QString title = s.ActiveDoc()->GetTitle();
        // This answers the question about unsaved changes. The result has no file yet, so
        // answering Save brings up a Save As dialog, whose answer has to be queued after this one.
        s.answers.push_back([answer](QDialog &) { return answer; });
        QString target = dir.filePath("form.clean.tif");
        if (saved) {
            s.answers.push_back(SaveAs(target));
        }
        if (how == "window") {
            s.Active()->close();
        } else {
            s.Command(how == "close" ? ID_FILE_CLOSE : ID_APP_EXIT);
        }
        // Exactly one question is expected, on exit too: the page is also open then, but it is
        // unchanged and is not asked about.
        QCOMPARE(s.messages, QStringList{"Save changes to " + title + "?"});
        // An empty queue shows that every expected dialog came up, including Save As in the Save
        // rows.
        QVERIFY(s.answers.empty());
        // Exit is judged by the main window, the other two ways by the window count: 1 when the
        // result has gone and the page remains, 2 after Cancel.
        if (how == "exit") {
            QCOMPARE(s.Frame()->isVisible(), !gone);
        } else {
            QCOMPARE(s.Windows().size(), gone ? 1 : 2);
        }
        QCOMPARE(QFile::exists(target), saved);
        if (saved) {
            CxImage back(QFile::encodeName(target).toStdString(), FORMAT_TIF);
            QCOMPARE(back.GetBpp(), 1u);
            QCOMPARE(PixelAt(back, 100, 151), qRgb(255, 255, 255));
        }
        // The page itself was never changed: it goes without a word.
        if (!gone) {
            s.Frame()->GetMdiArea()->setActiveSubWindow(s.Windows()[0]);
            s.Command(ID_FILE_CLOSE);
            QCOMPARE(s.Windows().size(), 1);
            QCOMPARE(s.messages.size(), 1);
        }
    }

    void savedResultGoesWithoutAsking() {
        QTemporaryDir dir;
        Session s;
        QVERIFY(s.Open(WriteFile(dir, "form.tif", FormPage(), FORMAT_TIF)));
        s.answers.push_back([](QDialog &dialog) { return Press(dialog, "OK"); });
        s.Command(ID_REMOVE_LINES);
        s.answers.push_back(SaveAs(dir.filePath("done.tif")));
        // The result is untitled, so plain Save uses the Save As answer queued above. Afterwards
        // the document counts as unmodified, and Exit has nothing to ask.
        s.Command(ID_FILE_SAVE);
        QVERIFY(!s.ActiveDoc()->IsModified());
        s.Command(ID_APP_EXIT);
        QVERIFY(!s.Frame()->isVisible());
        QVERIFY(s.messages.isEmpty());
    }

    // Save As starts in the page's folder with the page's name and ".clean.tif", and a name
    // given without an extension takes the chosen type's.
    void saveAsProposesTheCleanNameBesideThePage_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("written");
        QTest::newRow("tiff") << "Tagged Image Format TIFF (*.tif;*.tiff)"
                              << "kept.tif";
        QTest::newRow("png") << "Portable Network Graphics PNG (*.png)"
                             << "kept.png";
        QTest::newRow("pbm") << "Portable Bitmap (*.pbm)"
                             << "kept.pbm";
    }
    void saveAsProposesTheCleanNameBesideThePage() {
        QFETCH(QString, filter);
        QFETCH(QString, written);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("scans"));
        Session s;
        // The page lies in a subfolder, so a dialog that started in the temporary folder itself
        // would be noticed. The predicate marks the single row y == 150, and the final 300 matches
        // the resolution read back at the end.
        QVERIFY(s.Open(WriteFile(dir, "scans/form.tif",
                                 Page(
                                     400, 300, [](uint32_t, uint32_t y) { return y == 150; }, 300),
                                 FORMAT_TIF)));
        s.answers.push_back([](QDialog &dialog) { return Press(dialog, "OK"); });
        s.Command(ID_REMOVE_LINES);
        QString folder;
        QStringList proposed;
        QStringList listed;
        // The dialog's state is copied out here and compared after the command. QVERIFY and
        // QCOMPARE leave a function with a plain return, which does not fit one that returns int.
        // The folder and the proposal must be read before selectFile replaces them.
        s.answers.push_back([&](QDialog &dialog) {
            auto &files = static_cast<QFileDialog &>(dialog);
            folder = files.directory().absolutePath();
            proposed = files.selectedFiles();
            // The TIFF entry, chosen first, lists both of its endings.
            listed = files.findChild<QFileSystemModel *>()->nameFilters();
            files.selectNameFilter(filter);
            // The name has no extension, so the filter chosen just before decides it: with the PNG
            // entry, "kept" is written as kept.png.
            files.selectFile(dir.filePath("scans/kept"));
            return int(QDialog::Accepted);
        });
        s.Command(ID_FILE_SAVE_AS);
        QVERIFY(s.messages.isEmpty());
        QCOMPARE(folder, QFileInfo(dir.filePath("scans")).absoluteFilePath());
        QCOMPARE(listed, (QStringList{"*.tif", "*.tiff"}));
        QCOMPARE(proposed,
                 QStringList{QFileInfo(dir.filePath("scans/form.clean.tif")).absoluteFilePath()});
        QString path = dir.filePath("scans/" + written);
        QVERIFY(QFile::exists(path));
        QCOMPARE(s.Active()->windowTitle(), written);
        // The page's resolution went into the file, where the format keeps one.
        CxImage back(QFile::encodeName(path).toStdString(), 0);
        QVERIFY(back.IsValid());
        // PBM has no field for a resolution, so there is nothing to compare. PNG stores whole
        // pixels per metre: 300 dpi becomes 11811, which is 299.9994 dpi and must be rounded to
        // read as 300.
        if (!written.endsWith(".pbm")) {
            QCOMPARE(back.GetXDPI(), 300L);
            QCOMPARE(back.GetYDPI(), 300L);
        }
    }

    void failedSaveLeavesTheOldFileWhole() {
        QTemporaryDir dir;
        // Even at one byte per pixel this picture needs 40000 bytes, far more than the 4096
        // allowed below, so the write has to break off partway.
        CxImage picture = ColourPicture(200, 200, [](uint32_t x, uint32_t y) {
            return RGBQuad{uint8_t(x), uint8_t(y), 0, 0};
        });
        QString path = WriteFile(dir, "picture.bmp", picture, FORMAT_BMP);
        QString old = dir.filePath("old.bmp");
        QVERIFY(QFile::copy(path, old));
        QByteArray before = Contents(old);
        Session s;
        QVERIFY(s.Open(path));
        // The disk takes no more than 4 KB of any one file.
        struct rlimit saved;
        getrlimit(RLIMIT_FSIZE, &saved);
        struct rlimit small = saved;
        // Only the soft limit is lowered. The hard limit stays, which is what lets the process
        // raise the soft one again afterwards.
        small.rlim_cur = 4096;
        // By default this signal ends the process when a write passes the limit. Ignored, it lets
        // the write fail with an error that the program can report, so it must be set before the
        // limit is.
        auto previous = std::signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &small);
        s.answers.push_back(SaveAs(old));
        s.Command(ID_FILE_SAVE_AS);
        // The limit and the signal handler go back before any check, because a failing check
        // leaves the function at once and would carry the limit into the later tests.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        QCOMPARE(s.messages.size(), 1);
        QVERIFY(s.messages[0].startsWith("Cannot save old.bmp: cannot write"));
        QCOMPARE(Contents(old), before);
        QCOMPARE(OtherFiles(dir, {"picture.bmp", "old.bmp"}), QStringList());
        // After a failed save the document still stands for the file it was opened from.
        QCOMPARE(s.Active()->windowTitle(), QString("picture.bmp"));
    }
};

// The class carries Q_OBJECT inside a .cpp file, so the moc output has to be included here at the
// end. Qt Test finds the slots through it.
DEMO_TEST_MAIN(SaveTest)
#include "test_save.moc"
