// RuloxDemo: looks at a page, reduces it to one bit per pixel, removes its lines and prints it.
//     RuloxDemo [IMAGE]
#include <QApplication>

#include "app.h"

int main(int argc, char *argv[]) {
    QApplication application(argc, argv);
    CPavexApp theApp;
    if (!theApp.InitInstance(application.arguments().mid(1))) {
        return 1;
    }
    return application.exec();
}
