// The viewer's resources: string table, menus, accelerator table, toolbar and icons.
#ifndef RULOX_DEMO_RESOURCES_H
#define RULOX_DEMO_RESOURCES_H

#include <QIcon>
#include <QKeySequence>
#include <QString>

#include <vector>

#include "framework.h"

// The text of string `id`, or an empty string when the table has none.
QString LoadString(unsigned id);
// The parts of a command prompt: the status-bar text before the line feed, the tool tip after.
QString PromptStatusText(unsigned id);
QString PromptToolTip(unsigned id);

// Menu IDR_MAINFRAME (no document window) or IDR_IMAGETYPE (a document window is active).
const std::vector<MenuPopup> &LoadMenu(unsigned id);

struct Accelerator {
    QKeySequence keys;
    unsigned id;
};
// Accelerator table IDR_MAINFRAME.
const std::vector<Accelerator> &LoadAccelerators();

// Commands shown with a check mark (their update handlers say whether it is on).
bool IsCheckCommand(unsigned id);

// Toolbar IDR_MAINFRAME: command numbers in button order, ID_SEPARATOR for a separator.
const std::vector<unsigned> &LoadToolBar();
// The 16 x 16 button image of a toolbar command.
QIcon ToolBarIcon(unsigned id);
// Icon IDR_MAINFRAME (the application) or IDR_IMAGETYPE (document windows).
QIcon LoadIcon(unsigned id);

#endif // RULOX_DEMO_RESOURCES_H
