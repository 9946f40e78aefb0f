#include "gui/shell/Rdtiff1.h"

#include "gui/shell/HelpViewer.h"
#include "gui/shell/ProgramIcon.h"
#include "gui/shell/Rdtiff3.h"
#include "gui/shell/ReportFolder.h"
#include "gui/unwrapping/Rdtiff2.h"
#include "gui/unwrapping/Savestrd.h"
#include "ui_Rdtiff1.h"

#include "platform/Dialogs.h"
#include "platform/FaultGuard.h"
#include "platform/StatusPanel.h"
#include "platform/Text.h"

#include "core/ppm/ConvertToPpm.h"
#include "core/runtime/CommandUi.h"
#include "core/runtime/Messages.h"
#include "fullpath/FullReport.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QStatusBar>

#include <memory>

TForm1* Form1 = nullptr;

namespace {
// Every Open writes the tag report under this name into the program's report folder.
const QString ReportFileName = QStringLiteral("Temp.txt");
}

TForm1::TForm1(QWidget* parent)
    : QMainWindow(parent)
    , Ui_(new Ui::TForm1)
{
    Ui_->setupUi(this);
    MainMenu1 = Ui_->MainMenu1;
    File1 = Ui_->File1;
    Open1 = Ui_->Open1;
    SaveasPPM1 = Ui_->SaveasPPM1;
    Stretch1 = Ui_->Stretch1;
    SaveStretched1 = Ui_->SaveStretched1;
    N1 = Ui_->N1;
    N1->setSeparator(true);
    N1->setText(QString()); // a separator draws no text beside its line
    Exit1 = Ui_->Exit1;
    Help1 = Ui_->Help1;
    About1 = Ui_->About1;
    Contents1 = Ui_->Contents1;
    MdiArea = Ui_->MdiArea;
    Panel1 = Ui_->Panel1;
    Panel2 = Ui_->Panel2;

    // The status panel sits at the right end of the status bar.
    Panel1->addPermanentWidget(Panel2);
    QFont font = Panel2->font();
    font.setFamilies({ QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif"),
        QStringLiteral("DejaVu Serif") });
    // The form was laid out on a screen of 120 pixels per inch, with characters 13 pixels high:
    // that is 13 * 72 / 120 points wherever the program runs.
    font.setPointSizeF(13 * 72.0 / 120);
    Panel2->setFont(font);

    SetUpDialogs();
    MenuEvent(TMenuEvent::StartUp);

    Open1->setShortcut(QKeySequence::Open);
    Contents1->setShortcut(QKeySequence::HelpContents);
    connect(Open1, &QAction::triggered, this, &TForm1::Open1Click);
    connect(SaveasPPM1, &QAction::triggered, this, &TForm1::SaveasPPM1Click);
    connect(Stretch1, &QAction::triggered, this, &TForm1::Stretch1Click);
    connect(SaveStretched1, &QAction::triggered, this, &TForm1::SaveStretched1Click);
    connect(Exit1, &QAction::triggered, this, &TForm1::Exit1Click);
    connect(About1, &QAction::triggered, this, &TForm1::About1Click);
    connect(Contents1, &QAction::triggered, this, &TForm1::Contents1Click);
    connect(MdiArea, &QMdiArea::subWindowActivated, this, &TForm1::ReportWindowActivated);

    ImageWindowFrame.ImageWindowCreated = [this] { MenuEvent(TMenuEvent::ImageWindowCreated); };
    ImageWindowFrame.ImageWindowClosed = [this] { MenuEvent(TMenuEvent::ImageWindowClosed); };
    ImageWindowFrame.ChooseStripName
        = [this](QWidget* owner, const QString& proposed, QString& name) {
              if (!proposed.isEmpty())
                  SaveDialog1->SetFileName(proposed);
              if (!SaveDialog1->Execute(owner))
                  return false;
              name = SaveDialog1->FileName();
              return true;
          };
    ImageWindowFrame.ChooseRingName = [this](QWidget* owner, bool save, QString& name) {
        TFileDialog& dialog = save ? static_cast<TFileDialog&>(*RingSaveDialog)
                                   : static_cast<TFileDialog&>(*RingOpenDialog);
        if (!dialog.Execute(owner))
            return false;
        name = dialog.FileName();
        return true;
    };
    // The status bar's message may be longer than the bar: its tool tip holds the whole text.
    connect(Panel1, &QStatusBar::messageChanged, Panel1, &QWidget::setToolTip);
}

TForm1::~TForm1()
{
    // The frame's children go after this destructor; their last signals must not reach a TForm1
    // that is no more.
    MdiArea->disconnect(this);
    delete Ui_;
    if (Form1 == this)
        Form1 = nullptr;
    ImageWindowFrame = {};
}

void TForm1::SetUpDialogs()
{
    OpenFileDialog = new TOpenDialog(this);
    OpenFileDialog->setObjectName(QStringLiteral("OpenFileDialog"));
    OpenFileDialog->DefaultExt = QStringLiteral("TIF");
    OpenFileDialog->Filter = ToQString(anulex::msg::OpenFileFilter);
    // A name that leads to no file is refused in the dialog (the default extension is tried on a
    // name typed without one that does not exist as typed).
    OpenFileDialog->FileMustExist = true;

    RingSaveDialog = new TSaveDialog(this);
    RingSaveDialog->setObjectName(QStringLiteral("RingSaveDialog"));
    RingSaveDialog->Title = ToQString(anulex::msg::RingSaveTitle);
    RingSaveDialog->DefaultExt = QStringLiteral("json");
    RingSaveDialog->Filter = ToQString(anulex::msg::RingFileFilter);
    RingSaveDialog->OverwritePrompt = true;
    RingOpenDialog = new TOpenDialog(this);
    RingOpenDialog->setObjectName(QStringLiteral("RingOpenDialog"));
    RingOpenDialog->Title = ToQString(anulex::msg::RingLoadTitle);
    RingOpenDialog->DefaultExt = QStringLiteral("json");
    RingOpenDialog->Filter = ToQString(anulex::msg::RingFileFilter);
    RingOpenDialog->FileMustExist = true;

    SaveDialog1 = new TSaveDialog(this);
    SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
    SaveDialog1->Title = QStringLiteral("Save Stretched Image");
    SaveDialog1->DefaultExt = QStringLiteral("TIF");
    SaveDialog1->SetFileName(QStringLiteral("*.TIF"));
    SaveDialog1->Filter = QStringLiteral("TIFF Files|*.TIF");
    SaveDialog1->OverwritePrompt = true;

    SaveDialog2 = new TSaveDialog(this);
    SaveDialog2->setObjectName(QStringLiteral("SaveDialog2"));
    SaveDialog2->DefaultExt = QStringLiteral("PPM");
    SaveDialog2->Filter = QStringLiteral("PPM |*.PPM");
    SaveDialog2->OverwritePrompt = true;
}

void TForm1::MenuEvent(TMenuEvent event)
{
    // Open, Exit, About and Contents are always enabled; nothing disables Save as .PPM... once an
    // Open has enabled it.
    switch (event) {
    case TMenuEvent::StartUp:
        SaveasPPM1->setEnabled(false);
        Stretch1->setEnabled(false);
        SaveStretched1->setEnabled(false);
        break;
    case TMenuEvent::Opened:
        SaveasPPM1->setEnabled(true);
        Stretch1->setEnabled(true);
        break;
    case TMenuEvent::StretchStarted:
        SaveStretched1->setEnabled(true);
        break;
    case TMenuEvent::ImageWindowCreated:
        Stretch1->setEnabled(false);
        break;
    case TMenuEvent::ImageWindowClosed:
        Stretch1->setEnabled(true);
        SaveStretched1->setEnabled(false);
        break;
    }
}

void TForm1::ShowStatus(const QString& text) { Panel2->SetText(text); }

void TForm1::ShowNote(const QString& text) { Panel1->showMessage(text); }

void TForm1::Open1Click()
{
    RunGuarded([this] {
        if (!OpenFileDialog->Execute(this))
            return;
        OpenFile(OpenFileDialog->FileName());
    });
}

void TForm1::OpenFile(const QString& name)
{
    // The report goes into the program's own folder for this user and is read back from there;
    // the folder of the chosen file is left as it is (it may be read-only, or hold a Temp.txt of
    // the user's own).
    const QString report = FromFileName(ReportFolder()) + QLatin1Char('/') + ReportFileName;
    // The result is not looked at: a report that holds an ERROR line is shown all the same. A
    // file that only the full decoders read gets their description too.
    anulex::fullpath::WriteFullTagReport(ToFileName(name), ToFileName(report));

    auto form = std::make_unique<TEditForm>();
    connect(form.get(), &TEditForm::BecameCurrent, this,
        [this](const QString& current) { CurrentFileName = current; });
    form->resize(MdiArea->viewport()->size());
    form->LoadReport(report);
    form->setWindowTitle(name);
    QMdiSubWindow* frame = MdiArea->addSubWindow(form.get());
    form.release(); // the frame owns it now, and the main window owns the frame
    frame->setWindowTitle(name);
    frame->resize(MdiArea->viewport()->size());
    frame->showMaximized();

    CurrentFileName = name;
    MenuEvent(TMenuEvent::Opened);
    // Where the report is, at the left of the status bar; the status panel keeps its text.
    ShowNote(ToQString(anulex::msg::ReportWrittenTo(ToFileName(report))));
}

void OpenCommandLineFiles(const QStringList& arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i].startsWith(QLatin1Char('-')))
            continue;
        const QString name = QFileInfo(arguments[i]).absoluteFilePath();
        RunGuarded([&name] { Form1->OpenFile(name); });
    }
}

void TForm1::ReportWindowActivated(QMdiSubWindow* window)
{
    RunGuarded([window] {
        if (!window)
            return;
        if (auto* form = qobject_cast<TEditForm*>(window->widget()))
            form->FormActivate();
    });
}

void TForm1::Exit1Click() { close(); }

void TForm1::closeEvent(QCloseEvent* event)
{
    // The main window's close ends the program with every window it owns; nothing is asked.
    event->accept();
    emit Closed();
}

void TForm1::Stretch1Click()
{
    RunGuarded([this] {
        MenuEvent(TMenuEvent::StretchStarted);
        Form2 = new TForm2(this); // its creation disables Stretch...
        Form2->DisplayFile(CurrentFileName);
    });
}

void TForm1::SaveStretched1Click()
{
    RunGuarded([this] {
        if (!SaveStretchedForm || !ExecuteForm(*SaveStretchedForm))
            return;
        // The strip of the image window that was in front last is written, as its own Save...
        // button would write it.
        TForm2* window = TForm2::FrontImageWindow();
        // A save known to fail is refused before the file dialog.
        if (SaveStretchedForm->RefuseEmptyStrip() || (window && window->RefuseKnownSaveFailure()))
            return;
        if (window)
            SaveDialog1->SetFileName(window->ProposedStripName());
        if (!SaveDialog1->Execute(this))
            return;
        if (window && window->isVisible())
            window->SaveStrip(SaveDialog1->FileName());
    });
}

void TForm1::SaveasPPM1Click()
{
    RunGuarded([this] {
        SwitchOffButtonPictures();
        const TConfirmAnswer answer = ConfirmYesNo(ToQString(anulex::msg::PpmQuestion));
        // Yes is raw, No is plain, and any other way out of the box is raw too.
        const anulex::TImageKind variant
            = answer == TConfirmAnswer::No ? anulex::ikPpmAscii : anulex::ikPpmRaw;
        SaveDialog2->SetFileName(FromFileName(anulex::ProposePpmName(ToFileName(CurrentFileName))));
        if (!SaveDialog2->Execute(this))
            return;
        anulex::TCommandUi ui;
        ui.ShowStatus = [this](std::string_view text) { ShowStatus(ToQString(text)); };
        ui.ShowMessage = [](std::string_view text) { ShowMessage(ToQString(text)); };
        try {
            anulex::ConvertToPpm(ToFileName(CurrentFileName), ToFileName(SaveDialog2->FileName()),
                variant, ui, anulex::DefaultFastPathSettings());
        } catch (...) {
            // The status panel does not go on saying that a strip is being converted.
            ShowStatus(QString());
            Panel2->Flush();
            throw;
        }
    });
}

void TForm1::Contents1Click()
{
    RunGuarded([this] {
        if (!HelpViewer_)
            HelpViewer_ = new THelpViewer(this);
        HelpViewer_->ShowContents();
    });
}

void TForm1::About1Click()
{
    RunGuarded([this] {
        SwitchOffButtonPictures();
        ShowMessage(ToQString(anulex::msg::AboutPrefix) + windowTitle() + QLatin1Char('\r')
            + ToQString(anulex::msg::AboutNotice));
    });
}

void CreateStartupForms()
{
    QApplication::setWindowIcon(ProgramIcon());
    Form1 = new TForm1;
    Form1->show();
    // After the error box of a fault that met a limit, what gets past it shows in the status bar.
    SetFaultAdviceSink([](const QString& advice) {
        if (Form1)
            Form1->ShowNote(advice);
    });
    SaveStretchedForm = new TSaveStretchedForm(Form1);
}

void DestroyStartupForms()
{
    SetFaultAdviceSink({});
    delete Form1; // every report, image, preview and help window goes with it
    Form1 = nullptr;
    SaveStretchedForm = nullptr;
    Form2 = nullptr;
}
