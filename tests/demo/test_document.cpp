// Opening files, Decrease Color Depth and Remove lines, driven through the viewer's commands.
#include <dlfcn.h>

#include <QDialogButtonBox>
#include <QLabel>
#include <QSettings>
#include <QStatusBar>

#include "dialogs.h"
#include "rulox.h"
#include "session.h"

// The engine's exports as this program sees them: each call is recorded, then passed on to
// the shared library.
namespace {
// Runs the viewer in-process through Session and checks what its commands do to windows, titles,
// messages and pixels. The engine's exported names are defined here, so each call adds a line to
// gEngineCalls and is then forwarded by Real to the shared library. A test queues its dialog
// answers, clears gEngineCalls, issues a command and compares the list. EngineResult gives the
// reference picture, but passes through the same recorders, so the list has to be checked before
// it is called.
QStringList gEngineCalls;
// F must match the export's signature exactly, as the cast at the end checks nothing. The handle
// is looked up once for each F and never closed, so the pointers stay valid for the whole run.
template <class F> F Real(const char *name) {
    // Asking dlsym with the library's own handle finds the engine's function and not the recorder
    // of the same name, which would call itself without end. RTLD_LOCAL keeps the library's names
    // out of the global lookup.
    static void *library = dlopen(RULOX_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    void *function = library != nullptr ? dlsym(library, name) : nullptr;
    if (function == nullptr) {
        // qFatal ends the program, so a null pointer is never returned to be called.
        qFatal("cannot load %s from %s", name, RULOX_LIBRARY);
    }
    return reinterpret_cast<F>(function);
}
} // namespace

extern "C" {
// The recorders need C linkage so that their plain names match the engine's exports. Each one
// writes its line before forwarding, so a call that then fails is still on the list.
RxContext *RX_Init(void) {
    gEngineCalls << "RX_Init";
    return Real<RxContext *(*)()>("RX_Init")();
}
void RX_Done(RxContext *context) {
    gEngineCalls << "RX_Done";
    Real<void (*)(RxContext *)>("RX_Done")(context);
}
int RX_Run(RxContext *context, HGLOBAL dib, int directions) {
    gEngineCalls << QString("RX_Run %1").arg(directions);
    return Real<int (*)(RxContext *, HGLOBAL, int)>("RX_Run")(context, dib, directions);
}
int RX_RunWithOptions(RxContext *context, HGLOBAL dib, int directions, const RxOptions *options) {
    // The entry holds directions and then flags, so "RX_RunWithOptions 2 0" is vertical without
    // extras. The options are read here, before the engine sees them, so a caller must not pass
    // null.
    gEngineCalls << QString("RX_RunWithOptions %1 %2").arg(directions).arg(options->flags);
    return Real<int (*)(RxContext *, HGLOBAL, int, const RxOptions *)>("RX_RunWithOptions")(
        context, dib, directions, options);
}
HGLOBAL RX_GetRemoveLinesImage(RxContext *context) {
    gEngineCalls << "RX_GetRemoveLinesImage";
    return Real<HGLOBAL (*)(RxContext *)>("RX_GetRemoveLinesImage")(context);
}
HGLOBAL TV_DestroyRemoveLinesImage(HGLOBAL handle) {
    gEngineCalls << "TV_DestroyRemoveLinesImage";
    return Real<HGLOBAL (*)(HGLOBAL)>("TV_DestroyRemoveLinesImage")(handle);
}
}

namespace {

// The engine's own result for a page, run directly.
CxImage EngineResult(const CxImage &page, int directions) {
    CxImage result;
    RxContext *context = RX_Init();
    HGLOBAL input = page.CopyToHandle();
    RX_Run(context, input, directions);
    // The order matters: the picture is built from the output block before that block is
    // destroyed, and the block goes before its context. The input block was made here, so it is
    // freed here.
    HGLOBAL output = RX_GetRemoveLinesImage(context);
    result.CreateFromHANDLE(output);
    TV_DestroyRemoveLinesImage(output);
    RX_Done(context);
    GlobalFree(input);
    return result;
}

// Answers the Direction dialog with these check-box states, pressing `button`.
std::function<int(QDialog &)> Direction(bool horizontal, bool vertical,
                                        const QString &button = "OK") {
    // Captures by value because the answer waits in the session's queue and is called after
    // Direction has returned. The check boxes are found by object name, which is the resource id
    // in decimal.
    return [=](QDialog &dialog) {
        auto *h = dialog.findChild<QCheckBox *>(QString::number(IDC_HORIZONTAL));
        auto *v = dialog.findChild<QCheckBox *>(QString::number(IDC_VERTICAL));
        if (h == nullptr || v == nullptr) {
            // The conversion makes both returns int, as a lambda with a deduced type requires.
            return int(QDialog::Rejected);
        }
        h->setChecked(horizontal);
        v->setChecked(vertical);
        return Press(dialog, button);
    };
}

} // namespace

// QTest runs the private slots as tests. A slot ending in _data fills the table for the test of
// the same name, which then runs once for each row, with QFETCH reading the row's columns.
class DocumentTest : public QObject {
    Q_OBJECT

private:
    // One folder serves the whole class, and several tests write the same name, such as form.tif.
    // Each test therefore has to write its own file before opening it.
    QTemporaryDir dir;

private slots:
    void initTestCase() { QuietOffscreenNotes(); }

    // Runs before each data row as well as each test. Without it the "vertical only" row would
    // leave its choice behind, and the next row would fail its check that the dialog opens with
    // Horizontal alone.
    void init() {
        // Each test starts without a remembered Direction choice.
        QSettings("Local AppWizard-Generated Applications", "Rulox DEMO").clear();
    }

    void extensionIsTakenOverTheWholePath_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("extension");
        QTest::newRow("file") << "/data/PAGE.BMP"
                              << "BMP";
        QTest::newRow("last dot") << "/data/page.clean.tif"
                                  << "tif";
        // The text after the last dot counts even when that dot belongs to a folder, so this path
        // gives "2024/page" and not an empty extension.
        QTest::newRow("dotted folder") << "/data/scans.2024/page"
                                       << "2024/page";
        QTest::newRow("no dot") << "/data/page"
                                << "";
    }
    void extensionIsTakenOverTheWholePath() {
        QFETCH(QString, path);
        QFETCH(QString, extension);
        QCOMPARE(CPavexDoc::FindExtension(path), extension);
    }

    void filesOpenByExtensionThenByContent_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("format");
        QTest::newRow("upper-case extension") << "PAGE.BMP" << int(FORMAT_BMP);
        // The name and the format written disagree on purpose: the extension says BMP, the bytes
        // are PNG, and the file must still open. In the last row the extension is "d/page", so the
        // content has to decide there as well.
        QTest::newRow("png named .bmp") << "picture.bmp" << int(FORMAT_PNG);
        QTest::newRow("tiff") << "scan.tiff" << int(FORMAT_TIF);
        QTest::newRow("no dot in a dotted folder") << "folder.d/page" << int(FORMAT_PNG);
    }
    void filesOpenByExtensionThenByContent() {
        QFETCH(QString, name);
        QFETCH(int, format);
        // Needed before the row that writes into the subfolder, as WriteFile makes no folders. It
        // also succeeds when the folder is already there from an earlier row.
        QVERIFY(QDir(dir.path()).mkpath("folder.d"));
        // No two pixels share a colour, so a flipped or shifted picture would not compare equal.
        // The largest values, 29 * 8 = 232 and 19 * 12 = 228, still fit a byte.
        CxImage picture = ColourPicture(30, 20, [](uint32_t x, uint32_t y) {
            return RGBQuad{uint8_t(x * 8), uint8_t(y * 12), 90, 0};
        });
        QString path = WriteFile(dir, name, picture, format);
        Session s;
        QVERIFY(s.Open(path) != nullptr);
        QVERIFY(s.messages.isEmpty());
        QCOMPARE(s.Titles(), QStringList{QFileInfo(path).fileName()});
        QVERIFY(SamePixels(*s.ActiveDoc()->m_pImage, picture));
    }

    void unreadableFileShowsTheKitsTextAndLeavesNoWindow() {
        QString path = dir.filePath("notes.txt");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("these are notes, not a picture\n");
        // Closing writes out the buffered text, so the viewer finds the full content on disk.
        file.close();
        Session s;
        QVERIFY(s.Open(path) == nullptr);
        QCOMPARE(s.messages, QStringList{"Decode: Unknown or wrong format"});
        QVERIFY(s.Windows().isEmpty());
        // With no document open the frame must show its own menu, and the failed path must not
        // enter the recent-file list.
        QCOMPARE(s.Frame()->GetMenuResource(), IDR_MAINFRAME);
        CRecentFileList &recent = *s.app->GetRecentFileList();
        for (int i = 0; i < recent.GetSize(); ++i) {
            QVERIFY(recent[i] != path);
        }
    }

    void pathWithoutAnyDotFailsSilently() {
        // A valid BMP, so only the missing dot can make the open fail. The temporary folder's path
        // must hold no dot either: the extension is taken over the whole path, and the file would
        // then open by its content.
        QString path = WriteFile(dir, "nodot", FormPage(), FORMAT_BMP);
        Session s;
        QVERIFY(s.Open(path) == nullptr);
        QVERIFY(s.messages.isEmpty());
        QVERIFY(s.Windows().isEmpty());
    }

    void imageCommandsFollowTheBitsPerPixel() {
        QString colour = WriteFile(dir, "colour.png",
                                   ColourPicture(8, 8,
                                                 [](uint32_t, uint32_t) {
                                                     return RGBQuad{10, 20, 30, 0};
                                                 }),
                                   FORMAT_PNG);
        QString page = WriteFile(dir, "page.tif", FormPage(), FORMAT_TIF);
        Session s;
        QVERIFY(s.Open(colour));
        QVERIFY(s.Enabled(ID_COLOR_DECREASE_DEPTH));
        // Remove lines offers to reduce a colour page first.
        QVERIFY(s.Enabled(ID_REMOVE_LINES));
        QVERIFY(s.Open(page));
        QVERIFY(!s.Enabled(ID_COLOR_DECREASE_DEPTH));
        QVERIFY(s.Enabled(ID_REMOVE_LINES));
        // A new document has no picture, so both commands go off even though two pictures are
        // still open in other windows; the answer depends on the active one.
        s.Command(ID_FILE_NEW);
        QVERIFY(!s.Enabled(ID_COLOR_DECREASE_DEPTH));
        QVERIFY(!s.Enabled(ID_REMOVE_LINES));
        // The menu items and shortcuts follow the same answer.
        QVERIFY(!s.Frame()->GetCommandAction(ID_REMOVE_LINES)->isEnabled());
    }

    void reductionMakesAMonoImageByThe383Rule() {
        // Each column one colour: sums 383, 382, grey 127 and 128, and pure colours.
        const RGBQuad colours[] = {{83, 100, 200, 0},  {82, 100, 200, 0}, {127, 127, 127, 0},
                                   {128, 128, 128, 0}, {255, 255, 0, 0},  {0, 0, 255, 0}};
        // A pixel turns white when its three channels add up to 383 or more: 83 + 100 + 200 = 383
        // is white and 82 + 100 + 200 = 382 black. Grey 127 gives 381, black, and grey 128 gives
        // 384, white. Two full channels make 510, white, and a single one 255, black.
        const bool white[] = {true, false, false, true, true, false};
        CxImage picture = ColourPicture(6, 3, [&](uint32_t x, uint32_t) { return colours[x]; });
        QString path = WriteFile(dir, "colours.bmp", picture, FORMAT_BMP);
        Session s;
        CPavexDoc *source = static_cast<CPavexDoc *>(s.Open(path));
        QVERIFY(source);
        s.Command(ID_COLOR_DECREASE_DEPTH);
        QCOMPARE(s.Windows().size(), 2);
        QCOMPARE(s.Active()->windowTitle(), QString("Mono Image"));
        const CxImage &mono = *s.ActiveDoc()->m_pImage;
        QCOMPARE(mono.GetBpp(), 1u);
        QCOMPARE(mono.GetPaletteColor(0), (RGBQuad{0, 0, 0, 0}));
        QCOMPARE(mono.GetPaletteColor(1), (RGBQuad{255, 255, 255, 0}));
        for (uint32_t x = 0; x < 6; ++x) {
            QCOMPARE(PixelAt(mono, x, 1), white[x] ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
        }
        // The source is untouched and the result is an untitled document.
        QCOMPARE(source->m_pImage->GetBpp(), 24u);
        QVERIFY(SamePixels(*source->m_pImage, picture));
        QVERIFY(s.ActiveDoc()->GetPathName().isEmpty());
        QVERIFY(!s.Enabled(ID_COLOR_DECREASE_DEPTH));
        QVERIFY(s.Enabled(ID_REMOVE_LINES));
    }

    void binarizeKeepsFaintInkTheFixedRuleLoses() {
        // Grey 170 strokes on white: paper by the fixed rule, ink by a threshold of the page's.
        CxImage picture = ColourPicture(64, 40, [](uint32_t x, uint32_t y) {
            // Strokes are three columns wide in every sixteen, on rows 6 to 34. Three times 170 is
            // 510, well above 383, which is why the fixed rule takes them for paper.
            const uint8_t level = x % 16 < 3 && y > 5 && y < 35 ? 170 : 255;
            return RGBQuad{level, level, level, 0};
        });
        QString path = WriteFile(dir, "faint.png", picture, FORMAT_PNG);
        Session s;
        CPavexDoc *source = static_cast<CPavexDoc *>(s.Open(path));
        QVERIFY(source);
        QVERIFY(s.Enabled(ID_COLOR_BINARIZE_OTSU) && s.Enabled(ID_COLOR_BINARIZE_SAUVOLA));
        const struct {
            unsigned command;
            QString title;
        } commands[] = {{ID_COLOR_DECREASE_DEPTH, "Mono Image"},
                        {ID_COLOR_BINARIZE_OTSU, "Otsu Image"},
                        {ID_COLOR_BINARIZE_SAUVOLA, "Sauvola Image"}};
        for (const auto &c : commands) {
            // Each command leaves its one-bit result active, and these commands are disabled
            // there, so the colour source has to be made active again before the next.
            s.Activate(source);
            s.Command(c.command);
            QCOMPARE(s.Active()->windowTitle(), c.title);
            const CxImage &mono = *s.ActiveDoc()->m_pImage;
            QCOMPARE(mono.GetBpp(), 1u);
            const bool fixed = c.command == ID_COLOR_DECREASE_DEPTH;
            // Column 1 lies inside a stroke and column 8 on the paper between strokes, both at row
            // 20.
            QCOMPARE(PixelAt(mono, 1, 20), fixed ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
            QCOMPARE(PixelAt(mono, 8, 20), qRgb(255, 255, 255));
            QVERIFY(!s.Enabled(ID_COLOR_BINARIZE_OTSU)); // the result is black and white
        }
        QCOMPARE(source->m_pImage->GetBpp(), 24u);
    }

    void removeLinesGivesTheEnginesResult_data() {
        QTest::addColumn<bool>("horizontal");
        QTest::addColumn<bool>("vertical");
        QTest::addColumn<int>("directions");
        QTest::addColumn<QString>("name");
        // The directions number adds 1 for horizontal and 2 for vertical, so both give 3. The name
        // is the word expected in the result's title.
        QTest::newRow("OK at once") << true << false << 1 << "horizontal";
        QTest::newRow("vertical only") << false << true << 2 << "vertical";
        QTest::newRow("both") << true << true << 3 << "both";
        QTest::newRow("neither") << false << false << 0 << "none";
    }
    void removeLinesGivesTheEnginesResult() {
        QFETCH(bool, horizontal);
        QFETCH(bool, vertical);
        QFETCH(int, directions);
        QFETCH(QString, name);
        CxImage page = FormPage();
        QString path = WriteFile(dir, "form.tif", page, FORMAT_TIF);
        Session s;
        CPavexDoc *source = static_cast<CPavexDoc *>(s.Open(path));
        QVERIFY(source);
        // Set from inside the dialog's answer, so it stays false if the dialog never opens; the
        // check after the command covers that case too.
        bool defaults = false;
        s.answers.push_back([&](QDialog &dialog) {
            auto *h = dialog.findChild<QCheckBox *>(QString::number(IDC_HORIZONTAL));
            auto *v = dialog.findChild<QCheckBox *>(QString::number(IDC_VERTICAL));
            defaults =
                dialog.windowTitle() == "Direction" && h && h->isChecked() && v && !v->isChecked();
            return Direction(horizontal, vertical)(dialog);
        });
        gEngineCalls.clear();
        s.Command(ID_REMOVE_LINES);
        QVERIFY(defaults);
        // Full equality pins the order as well: the result is destroyed before the context is
        // done. With neither box ticked the engine is still called, with directions 0.
        QCOMPARE(gEngineCalls,
                 (QStringList{"RX_Init", QString("RX_RunWithOptions %1 0").arg(directions),
                              "RX_GetRemoveLinesImage", "TV_DestroyRemoveLinesImage", "RX_Done"}));
        QCOMPARE(s.Windows().size(), 2);
        QCOMPARE(s.Active()->windowTitle(),
                 QString("form.tif \u2013 lines removed (%1)").arg(name));
        const CxImage &result = *s.ActiveDoc()->m_pImage;
        // The reference comes from RX_Run while the viewer used RX_RunWithOptions with flags 0, so
        // the two entry points must agree pixel for pixel.
        QVERIFY(SamePixels(result, EngineResult(page, directions)));
        // The lines asked for are gone and the letters stay.
        QCOMPARE(PixelAt(result, 100, 151) == qRgb(0, 0, 0), !horizontal);
        // Column 201 is in the vertical rule, columns 200 to 202, just as row 151 above is in the
        // horizontal one, rows 150 to 152. Each point is clear of the other rule, so it tells
        // about one direction only.
        QCOMPARE(PixelAt(result, 201, 100) == qRgb(0, 0, 0), !vertical);
        // Inside a letter block: 12 % 40 is 12, between 10 and 17, and row 70 is between 60 and
        // 79.
        QCOMPARE(PixelAt(result, 12, 70), qRgb(0, 0, 0));
        QCOMPARE(result.GetXDPI(), 96L);
        QVERIFY(SamePixels(*source->m_pImage, page));
    }

    void cancelCallsNoEngine() {
        QString path = WriteFile(dir, "form.tif", FormPage(), FORMAT_TIF);
        Session s;
        QVERIFY(s.Open(path));
        // Picks the opposite of the defaults before cancelling, so a choice kept by mistake would
        // show when the dialog opens again.
        s.answers.push_back(Direction(false, true, "Cancel"));
        gEngineCalls.clear();
        s.Command(ID_REMOVE_LINES);
        QVERIFY(gEngineCalls.isEmpty());
        QCOMPARE(s.Windows().size(), 1);
        // The next time the dialog opens with its defaults again.
        bool defaults = false;
        s.answers.push_back([&](QDialog &dialog) {
            defaults =
                dialog.findChild<QCheckBox *>(QString::number(IDC_HORIZONTAL))->isChecked() &&
                !dialog.findChild<QCheckBox *>(QString::number(IDC_VERTICAL))->isChecked();
            return Press(dialog, "Cancel");
        });
        s.Command(ID_REMOVE_LINES);
        QVERIFY(defaults);
        QVERIFY(gEngineCalls.isEmpty());
    }

    void engineFailureOpensNothingAndSaysWhy() {
        QString path = WriteFile(dir, "form.tif", FormPage(), FORMAT_TIF);
        Session s;
        QVERIFY(s.Open(path));
        s.answers.push_back(Direction(true, false));
        gEngineCalls.clear();
        // Armed only now, so that the allocations made while opening the file do not count towards
        // the two.
        GlobalTestFailAlloc(2); // the input block is made; the engine's result is not
        s.Command(ID_REMOVE_LINES);
        // Turned off before the checks, because a failing QCOMPARE leaves the test at once and the
        // failure would stay armed for the tests that follow.
        GlobalTestFailAlloc(0);
        // The engine's code is read: no result is asked for, and the context goes.
        QCOMPARE(gEngineCalls, (QStringList{"RX_Init", "RX_RunWithOptions 1 0", "RX_Done"}));
        QCOMPARE(s.Windows().size(), 1);
        QCOMPARE(s.messages,
                 QStringList{"Cannot remove the lines of form.tif: the engine cannot take the page "
                             "or the memory for it (code 2)"});
    }

    // A one-bit page whose ink is dark grey rather than black keeps its ink the right way round.
    void offBlackInkStaysInk_data() {
        QTest::addColumn<int>("inkIndex");
        QTest::newRow("ink first") << 0;
        QTest::newRow("ink second") << 1;
    }
    void offBlackInkStaysInk() {
        QFETCH(int, inkIndex);
        CxImage page = FormPage(); // index 0 is ink
        // Inverting the bits makes index 1 the ink, and the palette set below is swapped to match,
        // so both rows show the same picture. A byte of eight paper pixels, 0xFF, becomes 0x00.
        if (inkIndex == 1) {
            for (uint32_t row = 0; row < page.GetHeight(); ++row) {
                uint8_t *bits = page.GetBits(row);
                for (uint32_t i = 0; i < page.GetEffWidth(); ++i) {
                    bits[i] = uint8_t(~bits[i]);
                }
            }
        }
        const RGBQuad ink{20, 20, 20, 0};
        const RGBQuad paper{255, 255, 255, 0};
        page.SetPaletteColor(unsigned(inkIndex), ink);
        page.SetPaletteColor(unsigned(1 - inkIndex), paper);
        Session s;
        QVERIFY(s.Open(WriteFile(dir, "grey.bmp", page, FORMAT_BMP)));
        // The dark grey has to survive saving and loading, or the test would run on plain black
        // ink and prove nothing.
        QCOMPARE(s.ActiveDoc()->m_pImage->GetPaletteColor(unsigned(inkIndex)), ink);
        s.answers.push_back(Direction(true, true));
        s.Command(ID_REMOVE_LINES);
        QCOMPARE(s.Windows().size(), 2);
        const CxImage &result = *s.ActiveDoc()->m_pImage;
        // Letters stay ink, paper stays paper, both rules are gone.
        QCOMPARE(PixelAt(result, 12, 70), qRgb(0, 0, 0));
        // Row 100 is below the letters and column 100 is off the vertical rule, so this point was
        // paper from the start. Inverted ink would turn it black.
        QCOMPARE(PixelAt(result, 100, 100), qRgb(255, 255, 255));
        QCOMPARE(PixelAt(result, 100, 151), qRgb(255, 255, 255));
        QCOMPARE(PixelAt(result, 201, 100), qRgb(255, 255, 255));
        QVERIFY(s.messages.isEmpty());
    }

    void colourPageIsReducedFirstWhenTheUserAgrees() {
        // The channel sums lie on either side of 383: the ink has 120 and the paper 230 + 240 +
        // 250 = 720.
        CxImage picture = ColourPicture(400, 300, [](uint32_t x, uint32_t y) {
            bool rule = y >= 150 && y < 153 && x >= 20 && x < 380;
            bool letter = y >= 60 && y < 80 && x % 40 >= 10 && x % 40 < 18 && x < 180;
            return rule || letter ? RGBQuad{0, 0, 120, 0} : RGBQuad{230, 240, 250, 0};
        });
        Session s;
        QVERIFY(s.Open(WriteFile(dir, "colour.png", picture, FORMAT_PNG)));
        QVERIFY(s.Enabled(ID_REMOVE_LINES));
        // Cancel: nothing runs.
        s.answers.push_back([](QDialog &) { return int(QMessageBox::Cancel); });
        gEngineCalls.clear();
        s.Command(ID_REMOVE_LINES);
        QVERIFY(gEngineCalls.isEmpty());
        QCOMPARE(s.Windows().size(), 1);
        // The question is recorded like any message box, but it has more than an OK button, so it
        // also takes one queued answer.
        QCOMPARE(s.messages.size(), 1);
        QVERIFY(s.messages[0].contains("Decrease Color Depth"));
        // Yes: reduced by the ink rule, then cleaned.
        s.answers.push_back([](QDialog &) { return int(QMessageBox::Yes); });
        // Answers are used in the order queued: the Yes goes to the question, this one to the
        // Direction dialog that follows it.
        s.answers.push_back(Direction(true, false));
        s.Command(ID_REMOVE_LINES);
        // Only the source and the cleaned page have windows; the reduced page in between gets none
        // of its own.
        QCOMPARE(s.Windows().size(), 2);
        const CxImage &result = *s.ActiveDoc()->m_pImage;
        QCOMPARE(result.GetBpp(), 1u);
        QCOMPARE(PixelAt(result, 12, 70), qRgb(0, 0, 0));
        QCOMPARE(PixelAt(result, 100, 151), qRgb(255, 255, 255));
        QCOMPARE(s.ActiveDoc()->GetTitle(),
                 QString("colour.png \u2013 lines removed (horizontal)"));
    }

    void directionChoiceIsRememberedAndEnhancedReachesTheEngine() {
        QString path = WriteFile(dir, "form.tif", FormPage(), FORMAT_TIF);
        {
            // The inner block ends this session before the next one starts, so the choice can only
            // come back through the stored settings. Its destructor also clears the dialog hook
            // that both sessions would share.
            Session s;
            QVERIFY(s.Open(path));
            s.answers.push_back([](QDialog &dialog) {
                // Ticked first because Direction sets only its own two boxes and then presses OK,
                // which closes the dialog.
                dialog.findChild<QCheckBox *>(QString::number(IDC_ENHANCED))->setChecked(true);
                return Direction(false, true)(dialog);
            });
            gEngineCalls.clear();
            s.Command(ID_REMOVE_LINES);
            // Entry 0 is RX_Init. value() gives an empty string when the list is too short, so a
            // missing call shows as a failed comparison.
            QCOMPARE(gEngineCalls.value(1), QString("RX_RunWithOptions 2 %1").arg(RX_ENHANCED));
            QCOMPARE(s.ActiveDoc()->GetTitle(),
                     QString("form.tif \u2013 lines removed (vertical, enhanced)"));
        }
        // The next run opens the dialog with that choice; a cancelled change is not kept.
        Session s;
        QVERIFY(s.Open(path));
        QStringList shown;
        // Writes one digit per box, in the order horizontal, vertical, enhanced. "011" is the
        // choice confirmed in the first session, and it must appear both times, although the first
        // dialog is changed to both directions and then cancelled.
        auto record = [&shown](QDialog &dialog) {
            QString state;
            for (unsigned id : {IDC_HORIZONTAL, IDC_VERTICAL, IDC_ENHANCED}) {
                state +=
                    dialog.findChild<QCheckBox *>(QString::number(id))->isChecked() ? "1" : "0";
            }
            shown << state;
        };
        s.answers.push_back([&](QDialog &dialog) {
            record(dialog);
            return Direction(true, true, "Cancel")(dialog);
        });
        s.answers.push_back([&](QDialog &dialog) {
            record(dialog);
            return Press(dialog, "Cancel");
        });
        s.Command(ID_REMOVE_LINES);
        s.Command(ID_REMOVE_LINES);
        QCOMPARE(shown, (QStringList{"011", "011"}));
    }

    void multiPageFileShowsEachPageAndCleansAllOfThem() {
        std::vector<CxImage> pages;
        for (uint32_t i = 0; i < 3; ++i) {
            // Pages are 200, 240 and 280 pixels wide, with a line at row 80, 81 or 82 and a block
            // 8, 16 or 24 wide, so no page can pass for another.
            pages.push_back(Page(200 + 40 * i, 160, [i](uint32_t x, uint32_t y) {
                return y == 80 + i || (x < 8 * (i + 1) && y < 20);
            }));
        }
        QString path = dir.filePath("three.tif");
        KitError error;
        QVERIFY(CxImage::SaveTiffPages(QFile::encodeName(path).toStdString(),
                                       {&pages[0], &pages[1], &pages[2]}, error));
        Session s;
        // The page keys are sent to the frame as real key presses, and shortcuts work only in an
        // active window.
        QVERIFY(QTest::qWaitForWindowActive(s.Frame()));
        QVERIFY(s.Open(path));
        auto *pane =
            s.Frame()->m_wndStatusBar->findChild<QLabel *>(QString::number(ID_INDICATOR_PAGE));
        QCOMPARE(pane->text(), QString("page 1 of 3"));
        QVERIFY(!s.Enabled(ID_PAGE_PREV));
        QTest::keyClick(s.Frame(), Qt::Key_PageDown);
        QCOMPARE(pane->text(), QString("page 2 of 3"));
        QVERIFY(SamePixels(*s.ActiveDoc()->m_pImage, pages[1]));
        // The view must take the size of the page on show: the second is 200 + 40 = 240 wide.
        QCOMPARE(s.ActiveView()->GetTotalSize(), QSize(240, 160));
        s.Command(ID_PAGE_NEXT);
        QVERIFY(SamePixels(*s.ActiveDoc()->m_pImage, pages[2]));
        QVERIFY(!s.Enabled(ID_PAGE_NEXT));
        QTest::keyClick(s.Frame(), Qt::Key_PageUp);
        QCOMPARE(pane->text(), QString("page 2 of 3"));
        // This page only.
        s.answers.push_back(Direction(true, false));
        gEngineCalls.clear();
        s.Command(ID_REMOVE_LINES);
        // One RX_Init means that one page was cleaned. Counted before EngineResult below, which
        // would add another.
        QCOMPARE(gEngineCalls.count("RX_Init"), 1);
        QCOMPARE(s.ActiveDoc()->GetPageCount(), 1);
        QVERIFY(SamePixels(*s.ActiveDoc()->m_pImage, EngineResult(pages[1], 1)));
        // All pages: a document of three cleaned pages, showing the page that was on show.
        s.Command(ID_WINDOW_CASCADE);
        // The cleaned page is active at this point; the first window in the list is the three-page
        // source, still on its second page.
        s.Frame()->GetMdiArea()->setActiveSubWindow(s.Windows()[0]);
        s.answers.push_back([](QDialog &dialog) {
            dialog.findChild<QCheckBox *>(QString::number(IDC_ALL_PAGES))->setChecked(true);
            return Direction(true, false)(dialog);
        });
        s.Command(ID_REMOVE_LINES);
        CPavexDoc *all = s.ActiveDoc();
        QCOMPARE(all->GetPageCount(), 3);
        QCOMPARE(all->GetPage(), 1);
        QCOMPARE(pane->text(), QString("page 2 of 3"));
        for (int i : {1, 0, 2}) {
            // Page 1 is already on show, so ShowPage may return false for it, while moving to page
            // 0 or 2 must succeed.
            QVERIFY(all->ShowPage(i) || i == 1);
            QVERIFY(SamePixels(*all->m_pImage, EngineResult(pages[size_t(i)], 1)));
        }
        // Saved, the pages go into one TIFF file in their order; other types are refused.
        const auto saveAs = [](const QString &path) {
            // The inner lambda keeps its own copy of the path, since it runs after saveAs has
            // returned. The cast is unchecked, so this answer must only be queued for a file
            // dialog.
            return [path](QDialog &dialog) {
                static_cast<QFileDialog &>(dialog).selectFile(path);
                return int(QDialog::Accepted);
            };
        };
        s.answers.push_back(saveAs(dir.filePath("all.png")));
        s.Command(ID_FILE_SAVE_AS);
        QVERIFY(!s.messages.isEmpty() && s.messages.back().contains("TIFF"));
        QVERIFY(!QFile::exists(dir.filePath("all.png")));
        const QString saved = dir.filePath("all.tif");
        s.answers.push_back(saveAs(saved));
        s.Command(ID_FILE_SAVE_AS);
        // Saving keeps the same document active and clears its modified mark. The file is then
        // read back with a separate reader, so the pages compared come from disk and not from the
        // document.
        QCOMPARE(s.ActiveDoc(), all);
        QVERIFY(!all->IsModified());
        PageReader reader;
        QVERIFY(reader.Open(QFile::encodeName(saved).toStdString(), FORMAT_TIF));
        QCOMPARE(reader.Count(), 3);
        for (int i = 0; i < 3; ++i) {
            CxImage back;
            QVERIFY(reader.Read(i, back));
            QVERIFY(SamePixels(back, EngineResult(pages[size_t(i)], 1)));
        }
    }

    void directionDialogHasItsControlsInOrder() {
        Session s;
        CDirectionDlg dialog;
        QCOMPARE(dialog.windowTitle(), QString("Direction"));
        QCOMPARE(dialog.m_bHorizontal, 1);
        QCOMPARE(dialog.m_bVertical, 0);
        QStringList texts;
        // Lists direct children in the order they were made, so creating the controls in another
        // order fails the test. OK and Cancel belong to the button box and do not appear.
        for (QObject *child : dialog.children()) {
            if (auto *button = qobject_cast<QAbstractButton *>(child)) {
                texts << button->text();
            } else if (auto *group = qobject_cast<QGroupBox *>(child)) {
                texts << group->title();
            }
        }
        QCOMPARE(texts,
                 (QStringList{"Direction", "Horizontal", "Vertical", "Enhanced", "All pages"}));
        // Real buttons, OK the default; "All pages" only for a file of several pages.
        auto *box = dialog.findChild<QDialogButtonBox *>();
        QVERIFY(box != nullptr);
        QCOMPARE(box->button(QDialogButtonBox::Ok)->text(), QString("OK"));
        QCOMPARE(box->button(QDialogButtonBox::Cancel)->text(), QString("Cancel"));
        QVERIFY(!box->button(QDialogButtonBox::Ok)->isFlat());
        // The button box settles its default button when it is shown, so isDefault is asked only
        // after this.
        dialog.show();
        QVERIFY(box->button(QDialogButtonBox::Ok)->isDefault());
        QVERIFY(!dialog.findChild<QCheckBox *>(QString::number(IDC_ALL_PAGES))->isEnabled());
        CDirectionDlg pages(true);
        QVERIFY(pages.findChild<QCheckBox *>(QString::number(IDC_ALL_PAGES))->isEnabled());
    }
};

// Makes main for this class and points the settings at a temporary folder before the application
// starts, so the clear() in init empties that folder's settings only. The moc include has to
// follow because the Q_OBJECT class is defined in this source file.
DEMO_TEST_MAIN(DocumentTest)
#include "test_document.moc"
