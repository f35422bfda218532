#include "dialogs.h"

#include <algorithm>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "framework.h"
#include "resource.h"
#include "resources.h"

namespace {

// Dialogs made without a parent belong to the main window.
QWidget *MainWindow() {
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
    int across =
        (metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") +
         letters - 1) /
        letters;
    int down = metrics.height();
    return QRect(x * across / 4, y * down / 8, width * across / 4, height * down / 8);
}

// Fonts wider than the template's must not cut a control's text short.
void CDialog::KeepTextWhole(QWidget *control) {
    control->resize(std::max(control->width(), control->sizeHint().width()), control->height());
}

void CDialog::DoDataExchange(bool) {}

int CDialog::DoModal() {
    DoDataExchange(false);
    int result = AfxDoModal(*this) == QDialog::Accepted ? IDOK : IDCANCEL;
    if (result == IDOK) {
        DoDataExchange(true);
    }
    return result;
}

namespace {

QPushButton *AddButton(QWidget *parent, const char *text, QRect where, bool isDefault) {
    auto *button = new QPushButton(text, parent);
    button->setGeometry(where);
    button->setFlat(true);
    button->setDefault(isDefault);
    button->setAutoDefault(isDefault);
    return button;
}

} // namespace

CDirectionDlg::CDirectionDlg() : CDialog("Direction", 180, 69) {
    m_bHorizontal = 1;
    m_bVertical = 0;
    QPushButton *ok = AddButton(this, "OK", DialogUnits(123, 6, 50, 14), true);
    QPushButton *cancel = AddButton(this, "Cancel", DialogUnits(123, 24, 50, 14), false);
    auto *group = new QGroupBox("Direction", this);
    group->setGeometry(DialogUnits(7, 6, 91, 54));
    m_pHorizontal = new QCheckBox("Horizontal", this);
    m_pHorizontal->setObjectName(QString::number(IDC_HORIZONTAL));
    m_pHorizontal->setGeometry(DialogUnits(14, 20, 47, 10));
    m_pVertical = new QCheckBox("Vertical", this);
    m_pVertical->setObjectName(QString::number(IDC_VERTICAL));
    m_pVertical->setGeometry(DialogUnits(13, 38, 39, 10));
    KeepTextWhole(m_pHorizontal);
    KeepTextWhole(m_pVertical);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    setTabOrder(ok, cancel);
    setTabOrder(cancel, m_pHorizontal);
    setTabOrder(m_pHorizontal, m_pVertical);
}

void CDirectionDlg::DoDataExchange(bool saveAndValidate) {
    if (saveAndValidate) {
        m_bHorizontal = m_pHorizontal->isChecked() ? 1 : 0;
        m_bVertical = m_pVertical->isChecked() ? 1 : 0;
    } else {
        m_pHorizontal->setChecked(m_bHorizontal != 0);
        m_pVertical->setChecked(m_bVertical != 0);
    }
}

CAboutDlg::CAboutDlg() : CDialog("About Rulox Demo", 243, 62) {
    auto *icon = new QLabel(this);
    icon->setPixmap(LoadIcon(IDR_MAINFRAME).pixmap(32, 32));
    icon->setGeometry(DialogUnits(11, 17, 20, 20));
    auto *version = new QLabel("Rulox Demo Version 1.0", this);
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
