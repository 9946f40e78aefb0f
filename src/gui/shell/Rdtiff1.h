#pragma once
// The main frame window TForm1: the MDI frame with the File and Help menus and the status bar, the
// commands that start every job, the current file name, and the report windows it owns.
#include <QMainWindow>
#include <QString>
#include <QStringList>

class QAction;
class QMdiArea;
class QMenu;
class QMdiSubWindow;
class QMenuBar;
class QStatusBar;
class TEditForm;
class TOpenDialog;
class TSaveDialog;
class TStatusPanel;
class THelpViewer;

namespace Ui {
class TForm1;
}

// The events that move the Enabled state of the File menu's items.
enum class TMenuEvent {
    StartUp, // all three disabled
    Opened, // a report window is shown: Save as .PPM... and Stretch... enabled
    StretchStarted, // before the image window is created: Save Stretched... enabled
    ImageWindowCreated, // Stretch... disabled
    ImageWindowClosed, // Stretch... enabled, Save Stretched... disabled
};

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Components, named as in the form.
    QMenuBar* MainMenu1 = nullptr;
    QMenu* File1 = nullptr;
    QAction* Open1 = nullptr;
    QAction* SaveasPPM1 = nullptr;
    QAction* Stretch1 = nullptr;
    QAction* SaveStretched1 = nullptr;
    QAction* N1 = nullptr;
    QAction* Exit1 = nullptr;
    QMenu* Help1 = nullptr;
    QAction* About1 = nullptr;
    QAction* Contents1 = nullptr;
    QMdiArea* MdiArea = nullptr;
    QStatusBar* Panel1 = nullptr;
    TStatusPanel* Panel2 = nullptr;
    TOpenDialog* OpenFileDialog = nullptr;
    TSaveDialog* SaveDialog1 = nullptr;
    TSaveDialog* SaveDialog2 = nullptr;
    // The image windows' ring files.
    TSaveDialog* RingSaveDialog = nullptr;
    TOpenDialog* RingOpenDialog = nullptr;

    // The current file: set by Open and by activating a report window; read by Stretch and by
    // Save as PPM. Empty at start.
    QString CurrentFileName;

    // Sets the status panel's text and shows it at once, also inside a long loop.
    void ShowStatus(const QString& text);

    // A message at the left of the status bar, which the status panel's texts leave alone: where
    // Open wrote the report, and after the error box what gets past a limit that a fault met.
    void ShowNote(const QString& text);

    // The one place where the File menu's Enabled states change.
    void MenuEvent(TMenuEvent event);

    // What File > Open... does once a name is chosen; also for a file named on the command line
    // (a desktop's "Open with"). Faults propagate to the caller's guard.
    void OpenFile(const QString& name);

    // The help viewer, once Help > Contents... has made it.
    THelpViewer* HelpViewer() const { return HelpViewer_; }

signals:
    // The main window was closed: the program ends.
    void Closed();

public slots:
    void Open1Click();
    void Exit1Click();
    void Stretch1Click();
    void SaveStretched1Click();
    void SaveasPPM1Click();
    void Contents1Click();
    void About1Click();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void SetUpDialogs();
    void ReportWindowActivated(QMdiSubWindow* window);

    Ui::TForm1* Ui_ = nullptr;
    THelpViewer* HelpViewer_ = nullptr;
};

extern TForm1* Form1;

// Start-up: creates Form1 (shown) and then the hidden SaveStretchedForm.
void CreateStartupForms();
// Opens every file named in a command line (arguments after the program's name that do not begin
// with "-") as File > Open... opens it, one report window each; a fault is shown in the error box
// and the next file is opened all the same.
void OpenCommandLineFiles(const QStringList& arguments);
// The end of the run: destroys the main window with every window it owns, and clears the globals.
void DestroyStartupForms();
