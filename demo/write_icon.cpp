// Writes the viewer's icon as a PNG file, for the desktop's icon theme. Runs without a display
// on the offscreen platform.
//     rulox_demo_icon FILE.png
#include <QGuiApplication>

#include "resource.h"
#include "resources.h"

// The icon is drawn on a 32 x 32 grid; the theme folder it goes to names the same size.
constexpr int kIconSize = 32;

int main(int argc, char *argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 2) {
        return 2;
    }
    return LoadIcon(IDR_MAINFRAME).pixmap(kIconSize, kIconSize).save(arguments[1], "PNG") ? 0 : 1;
}
