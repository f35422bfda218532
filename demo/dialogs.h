// The Direction dialog, which asks which ruling lines Remove lines erases, and the About box.
#ifndef RULOX_DEMO_DIALOGS_H
#define RULOX_DEMO_DIALOGS_H

#include <QDialog>

class QCheckBox;

// A modal dialog laid out in dialog units (a quarter of the font's average character width
// across, an eighth of its height down), as its template gives them.
class CDialog : public QDialog {
public:
    // Exchanges the members with the controls: into the controls before the dialog shows,
    // back into the members when it ends with OK.
    virtual void DoDataExchange(bool saveAndValidate);
    // Shows the dialog modally; IDOK or IDCANCEL.
    int DoModal();

protected:
    CDialog(const char *caption, int width, int height);
    QRect DialogUnits(int x, int y, int width, int height) const;
    static void KeepTextWhole(QWidget *control);
};

class CDirectionDlg : public CDialog {
public:
    CDirectionDlg();
    void DoDataExchange(bool saveAndValidate) override;

    int m_bHorizontal;
    int m_bVertical;

private:
    QCheckBox *m_pHorizontal;
    QCheckBox *m_pVertical;
};

class CAboutDlg : public CDialog {
public:
    CAboutDlg();
};

#endif // RULOX_DEMO_DIALOGS_H
