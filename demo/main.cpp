// RuloxDemo: looks at a page, reduces it to one bit per pixel, removes its lines and prints it.
//     RuloxDemo [IMAGE]
//     RuloxDemo --check IMAGE    opens IMAGE, draws it once and ends: status 0, or 1 with the
//                                reason on stderr (for checking an installation, also with
//                                QT_QPA_PLATFORM=offscreen)
#include <QApplication>
#include <QMessageBox>

#include <cstdio>

#include "app.h"
#include "framework.h"

namespace {

constexpr int kExitUsage = 2;

} // namespace

int main(int argc, char *argv[]) {
    QApplication application(argc, argv);
    QStringList arguments = application.arguments().mid(1);
    const bool check = !arguments.isEmpty() && arguments.front() == "--check";
    if (check) {
        arguments.removeFirst();
        if (arguments.size() != 1) {
            std::fputs("usage: RuloxDemo --check IMAGE\n", stderr);
            return kExitUsage;
        }
        // No one is there to answer: a message goes to stderr and every dialog is cancelled.
        AfxSetModalHook([](QDialog &dialog) {
            if (auto *box = qobject_cast<QMessageBox *>(&dialog)) {
                std::fprintf(stderr, "RuloxDemo: %s\n", qPrintable(box->text()));
            }
            return static_cast<int>(QDialog::Rejected);
        });
    }
    CPavexApp theApp;
    if (!theApp.InitInstance(arguments)) {
        return 1;
    }
    if (check) {
        QApplication::processEvents(); // the windows shown and drawn
        return 0;
    }
    return application.exec();
}
