// What the viewer tests share: a running viewer with its main window, a hook that answers its
// dialogs and records its message boxes, and small pictures made with the image kit.
#ifndef RULOX_TESTS_DEMO_SESSION_H
#define RULOX_TESTS_DEMO_SESSION_H

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QGroupBox>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <deque>
#include <functional>
#include <memory>

#include "app.h"
#include "doc.h"
#include "imagekit.h"
#include "mainfrm.h"
#include "resource.h"
#include "view.h"

// Runs the viewer as InitInstance starts it. Dialogs are answered by the answers queued, in
// order; message boxes keep their texts, and those with only OK are answered with it, the
// others (questions) by the answers queued. A dialog nobody expected fails the test.
class Session {
public:
    explicit Session(const QStringList &arguments = {}) {
        AfxSetModalHook([this](QDialog &dialog) { return Answer(dialog); });
        app = std::make_unique<CPavexApp>();
        started = app->InitInstance(arguments);
    }
    ~Session() {
        app.reset();
        AfxSetModalHook(nullptr);
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    CMainFrame *Frame() const { return static_cast<CMainFrame *>(app->m_pMainWnd.get()); }
    QList<QMdiSubWindow *> Windows() const { return Frame()->GetMdiArea()->subWindowList(); }
    QMdiSubWindow *Active() const { return Frame()->GetMdiArea()->currentSubWindow(); }
    CPavexView *ActiveView() const {
        return Active() ? static_cast<CPavexView *>(Active()->widget()) : nullptr;
    }
    CPavexDoc *ActiveDoc() const { return ActiveView() ? ActiveView()->GetDocument() : nullptr; }
    QStringList Titles() const {
        QStringList titles;
        for (QMdiSubWindow *w : Windows()) {
            titles << w->windowTitle();
        }
        return titles;
    }
    void Command(unsigned id) { Frame()->OnCommand(id); }
    bool Enabled(unsigned id) { return Frame()->IsCommandEnabled(id); }
    CDocument *Open(const QString &path) { return app->OpenDocumentFile(path); }
    // Makes the first window of `doc` the active one.
    void Activate(const CDocument *doc) {
        for (QMdiSubWindow *w : Windows()) {
            if (static_cast<CPavexView *>(w->widget())->GetDocument() == doc) {
                Frame()->GetMdiArea()->setActiveSubWindow(w);
                return;
            }
        }
    }

    std::unique_ptr<CPavexApp> app;
    bool started = false;
    QStringList messages;
    std::deque<std::function<int(QDialog &)>> answers;
    int dialogsSeen = 0;

private:
    int Answer(QDialog &dialog) {
        ++dialogsSeen;
        if (auto *box = qobject_cast<QMessageBox *>(&dialog)) {
            messages << box->text();
            if (box->standardButtons() == QMessageBox::Ok) {
                return QMessageBox::Ok;
            }
        }
        if (answers.empty()) {
            qWarning("unexpected dialog \"%s\"", qPrintable(dialog.windowTitle()));
            return QDialog::Rejected;
        }
        auto answer = std::move(answers.front());
        answers.pop_front();
        return answer(dialog);
    }
};

// Presses a dialog's button with this text, as the user would, and gives the result.
inline int Press(QDialog &dialog, const QString &text) {
    for (QAbstractButton *button : dialog.findChildren<QAbstractButton *>()) {
        if (button->text() == text) {
            button->click();
            return dialog.result();
        }
    }
    qWarning("no button \"%s\"", qPrintable(text));
    return QDialog::Rejected;
}

// A 24-bit picture whose pixels are given by `colour(x, y)` with y counted from the top.
template <class F> CxImage ColourPicture(uint32_t width, uint32_t height, F colour) {
    CxImage image;
    image.Create(width, height, 24);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            image.SetPixelColor(x, height - 1 - y, colour(x, y));
        }
    }
    return image;
}

// A one-bit page, white with black ink where `ink(x, y)` holds (y from the top), palette
// black then white as the kit makes it.
template <class F> CxImage Page(uint32_t width, uint32_t height, F ink, long dpi = 96) {
    CxImage image;
    image.Create(width, height, 1);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            image.SetPixelIndex(x, height - 1 - y, ink(x, y) ? 0 : 1);
        }
    }
    image.SetXDPI(dpi);
    image.SetYDPI(dpi);
    return image;
}

// A form page: a horizontal rule and a vertical rule long enough for the engine to take them
// for lines, and a few letter-like blocks that stay.
inline CxImage FormPage() {
    return Page(400, 300, [](uint32_t x, uint32_t y) {
        bool rule = (y >= 150 && y < 153 && x >= 20 && x < 380) ||
                    (x >= 200 && x < 203 && y >= 20 && y < 280);
        bool letter = (y >= 60 && y < 80 && x % 40 >= 10 && x % 40 < 18 && x < 180);
        return rule || letter;
    });
}

// Writes `image` into `dir` as `name` in `format`, giving the path.
inline QString WriteFile(const QTemporaryDir &dir, const QString &name, const CxImage &image,
                         int format) {
    QString path = dir.filePath(name);
    if (!image.Save(QFile::encodeName(path).toStdString(), format)) {
        qWarning("cannot write %s: %s", qPrintable(path), image.GetLastError());
    }
    return path;
}

// The colour of a kit pixel, y counted from the top.
inline QRgb PixelAt(const CxImage &image, uint32_t x, uint32_t y) {
    RGBQuad c = image.GetPixelColor(x, image.GetHeight() - 1 - y);
    return qRgb(c.red, c.green, c.blue);
}

// Every pixel of two images has the same colour.
inline bool SamePixels(const CxImage &a, const CxImage &b) {
    if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight()) {
        return false;
    }
    for (uint32_t y = 0; y < a.GetHeight(); ++y) {
        for (uint32_t x = 0; x < a.GetWidth(); ++x) {
            if (PixelAt(a, x, y) != PixelAt(b, x, y)) {
                return false;
            }
        }
    }
    return true;
}

// Test main: the offscreen platform, and settings in a folder of their own so that the
// recent-file list starts empty and the user's own stays untouched.
// The offscreen platform's note that it keeps no size hints says nothing about the program.
inline void QuietOffscreenNotes() {
    static QtMessageHandler next = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext &context, const QString &text) {
            if (text != "This plugin does not support propagateSizeHints()") {
                next(type, context, text);
            }
        });
}

#define DEMO_TEST_MAIN(TestClass)                                                                  \
    int main(int argc, char *argv[]) {                                                             \
        qputenv("QT_QPA_PLATFORM", "offscreen");                                                   \
        QTemporaryDir settingsHome;                                                                \
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(settingsHome.path()));                        \
        QApplication application(argc, argv);                                                      \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }

#endif // RULOX_TESTS_DEMO_SESSION_H
