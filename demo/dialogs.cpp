/*
 * Builds the demo's modal dialogs in code from dialog-unit coordinates, and adapts Qt's file
 * dialog to filter entries with ';' between patterns. CDialog converts the units by the current
 * font, and its DoModal moves data into the controls, runs the dialog, and moves data back only
 * after OK. The Direction dialog uses that exchange to keep its choices in the application's
 * settings, while the About box has nothing to exchange.
 */
#include "dialogs.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>

#include "framework.h"
#include "resource.h"
#include "resources.h"

namespace {

// Dialogs made without a parent belong to the main window.
QWidget *MainWindow() {
    // Without an application or a main window the dialog simply has no parent.
    CWinApp *app = AfxGetApp();
    return app != nullptr ? app->m_pMainWnd.get() : nullptr;
}

} // namespace

CDialog::CDialog(const char *caption, int width, int height) : QDialog(MainWindow()) {
    setWindowTitle(caption);
    setModal(true);
    setFixedSize(DialogUnits(0, 0, width, height).size());
}

QRect CDialog::DialogUnits(int x, int y, int width, int height) const {
    // The average width of the letters, rounded up, and the height of a line.
    QFontMetrics metrics(font());
    const int letters = 52;
    // Adding letters - 1 rounds the division up: a total of 313 pixels gives 7, not 6.
    int across =
        (metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") +
         letters - 1) /
        letters;
    int down = metrics.height();
    return QRect(x * across / 4, y * down / 8, width * across / 4, height * down / 8);
}

// Fonts wider than the template's must not cut a control's text short.
void CDialog::KeepTextWhole(QWidget *control) {
    // Only widens the control, so call it after setGeometry; the height and position stay.
    control->resize(std::max(control->width(), control->sizeHint().width()), control->height());
}

// Does nothing by default, so a dialog without data can use DoModal as it is.
void CDialog::DoDataExchange(bool) {}

int CDialog::DoModal() {
    DoDataExchange(false);
    int result = AfxDoModal(*this) == QDialog::Accepted ? IDOK : IDCANCEL;
    // After Cancel the members keep the values they had before the dialog was shown.
    if (result == IDOK) {
        DoDataExchange(true);
    }
    return result;
}

namespace {

QPushButton *AddButton(QWidget *parent, const char *text, QRect where, bool isDefault) {
    auto *button = new QPushButton(text, parent);
    button->setGeometry(where);
    button->setDefault(isDefault);
    // Qt makes buttons in a dialog auto-default on its own, which would let a focused one take
    // Enter.
    button->setAutoDefault(isDefault);
    return button;
}

} // namespace

CDirectionDlg::CDirectionDlg(bool severalPages) : CDialog("Direction", 180, 81) {
    CWinApp *app = AfxGetApp();
    // Any stored value but 0 becomes 1, because the caller builds the direction bits by adding and
    // doubling these members.
    m_bHorizontal = app->GetProfileInt("Direction", "Horizontal", 1) != 0 ? 1 : 0;
    m_bVertical = app->GetProfileInt("Direction", "Vertical", 0) != 0 ? 1 : 0;
    m_bEnhanced = app->GetProfileInt("Direction", "Enhanced", 0) != 0 ? 1 : 0;
    // Not read from the settings, so each new dialog starts with it off.
    m_bAllPages = 0;
    auto *buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Vertical, this);
    buttons->setGeometry(DialogUnits(123, 6, 50, 34));
    auto *group = new QGroupBox("Direction", this);
    group->setGeometry(DialogUnits(7, 6, 91, 54));
    m_pHorizontal = new QCheckBox("Horizontal", this);
    m_pHorizontal->setObjectName(QString::number(IDC_HORIZONTAL));
    m_pHorizontal->setGeometry(DialogUnits(14, 20, 47, 10));
    m_pVertical = new QCheckBox("Vertical", this);
    m_pVertical->setObjectName(QString::number(IDC_VERTICAL));
    m_pVertical->setGeometry(DialogUnits(13, 38, 39, 10));
    m_pEnhanced = new QCheckBox("Enhanced", this);
    m_pEnhanced->setObjectName(QString::number(IDC_ENHANCED));
    m_pEnhanced->setToolTip("Also give back strokes that cross a rule, and remove rules along "
                            "the page's edges");
    m_pEnhanced->setGeometry(DialogUnits(7, 64, 60, 10));
    m_pAllPages = new QCheckBox("All pages", this);
    m_pAllPages->setObjectName(QString::number(IDC_ALL_PAGES));
    m_pAllPages->setGeometry(DialogUnits(80, 64, 60, 10));
    m_pAllPages->setEnabled(severalPages);
    KeepTextWhole(m_pHorizontal);
    KeepTextWhole(m_pVertical);
    KeepTextWhole(m_pEnhanced);
    KeepTextWhole(m_pAllPages);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The button box was created before the check boxes and would otherwise come ahead of them in
    // the tab order.
    setTabOrder(m_pHorizontal, m_pVertical);
    setTabOrder(m_pVertical, m_pEnhanced);
    setTabOrder(m_pEnhanced, m_pAllPages);
    setTabOrder(m_pAllPages, buttons);
    m_pHorizontal->setFocus(); // the keys go to the choices first; Enter still means OK
}

void CDirectionDlg::DoDataExchange(bool saveAndValidate) {
    if (saveAndValidate) {
        m_bHorizontal = m_pHorizontal->isChecked() ? 1 : 0;
        m_bVertical = m_pVertical->isChecked() ? 1 : 0;
        m_bEnhanced = m_pEnhanced->isChecked() ? 1 : 0;
        // A disabled box counts as unchecked. This choice is not written to the settings below.
        m_bAllPages = m_pAllPages->isEnabled() && m_pAllPages->isChecked() ? 1 : 0;
        CWinApp *app = AfxGetApp();
        app->WriteProfileInt("Direction", "Horizontal", m_bHorizontal);
        app->WriteProfileInt("Direction", "Vertical", m_bVertical);
        app->WriteProfileInt("Direction", "Enhanced", m_bEnhanced);
    } else {
        m_pHorizontal->setChecked(m_bHorizontal != 0);
        m_pVertical->setChecked(m_bVertical != 0);
        m_pEnhanced->setChecked(m_bEnhanced != 0);
        m_pAllPages->setChecked(m_bAllPages != 0);
    }
}

CAboutDlg::CAboutDlg() : CDialog("About Rulox Demo", 243, 62) {
    auto *icon = new QLabel(this);
    icon->setPixmap(LoadIcon(IDR_MAINFRAME).pixmap(32, 32));
    icon->setGeometry(DialogUnits(11, 17, 20, 20));
    auto *version = new QLabel("Rulox Demo Version " RULOX_VERSION, this);
    version->setTextFormat(Qt::PlainText);
    version->setGeometry(DialogUnits(40, 10, 119, 8));
    KeepTextWhole(version);
    auto *copyright = new QLabel("Copyright (C) 2026 the Rulox developers", this);
    copyright->setTextFormat(Qt::PlainText);
    copyright->setWordWrap(true);
    copyright->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    copyright->setGeometry(DialogUnits(40, 26, 146, 29));
    QPushButton *ok = AddButton(this, "OK", DialogUnits(186, 7, 50, 14), true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

namespace {

// The patterns of a filter entry "Description (*.a;*.b)"; "*.*" stands for every file.
QStringList FilterPatterns(const QString &entry) {
    // Takes the parentheses at the end of the entry: "TIFF (*.tif;*.tiff)" gives "*.tif" and
    // "*.tiff". An entry without them gives an empty list.
    QRegularExpressionMatch match = QRegularExpression("\\(([^()]*)\\)$").match(entry);
    QStringList patterns = match.captured(1).split(';', Qt::SkipEmptyParts);
    // As a wildcard, "*.*" would miss names without a dot.
    patterns.replaceInStrings(QRegularExpression("^\\*\\.\\*$"), "*");
    return patterns;
}

} // namespace

// The entries list their patterns separated by ';'.
void ListByEntryPatterns(QFileDialog &dialog) {
    // Keeps a reference to the dialog; the connections below name the dialog as their context, so
    // they end with it.
    auto applyFilter = [&dialog](const QString &entry) {
        if (auto *model = dialog.findChild<QFileSystemModel *>()) {
            model->setNameFilters(FilterPatterns(entry));
        }
    };
    // After the dialog's own handling of a change of entry, which takes the patterns apart at
    // spaces only.
    if (auto *types = dialog.findChild<QComboBox *>("fileTypeCombo")) {
        QObject::connect(types, &QComboBox::currentTextChanged, &dialog, applyFilter,
                         Qt::QueuedConnection);
        // Also covers choosing the same entry again, which changes no text and so sends no
        // currentTextChanged.
        QObject::connect(types, &QComboBox::textActivated, &dialog, applyFilter,
                         Qt::QueuedConnection);
    }
    // No signal has come yet for the entry selected at first, so it is applied directly.
    applyFilter(dialog.selectedNameFilter());
}
