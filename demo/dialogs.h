// The Direction dialog, which asks which ruling lines Remove lines erases, the About box, and
// the filter entries of the file dialogs.
#ifndef RULOX_DEMO_DIALOGS_H
#define RULOX_DEMO_DIALOGS_H

#include <QDialog>

class QCheckBox;
class QFileDialog;

// Makes a non-native file dialog list the files of its chosen filter entry, whose patterns are
// separated by ';' ("Tagged Image Format TIFF (*.tif;*.tiff)"); call once the entries are set.
void ListByEntryPatterns(QFileDialog &dialog);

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

// Opens with the choice last confirmed with OK (kept in the settings, section "Direction"),
// at first "Horizontal" alone; "All pages" is offered for a file of several pages only.
class CDirectionDlg : public CDialog {
public:
    explicit CDirectionDlg(bool severalPages = false);
    void DoDataExchange(bool saveAndValidate) override;

    int m_bHorizontal;
    int m_bVertical;
    int m_bEnhanced;
    int m_bAllPages;

private:
    QCheckBox *m_pHorizontal;
    QCheckBox *m_pVertical;
    QCheckBox *m_pEnhanced;
    QCheckBox *m_pAllPages;
};

class CAboutDlg : public CDialog {
public:
    CAboutDlg();
};

#endif // RULOX_DEMO_DIALOGS_H
