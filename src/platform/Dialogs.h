#pragma once
// The program's modal boxes and dialogs: the message box, the Yes/No confirmation, the error
// box of the fault handler, the open and save file dialogs, and the program's own modal forms.
// Every one of them goes through one seam (TModalHook), so that tests answer them without showing
// anything, and see exactly what was asked.
#include <QObject>
#include <QString>

class QDialog;
class QWidget;

// The title of every message box: the name of the program's file.
QString BoxTitle();

// The message box: the text, one OK button, no icon.
void ShowMessage(const QString& text);

enum class TConfirmAnswer { Yes, No, Closed };
// The confirmation box with the buttons Yes and No. Closed is any other way out (Esc, close box).
TConfirmAnswer ConfirmYesNo(const QString& text);

// The error box of the fault handler: the fault's text, one OK button, an error icon.
void ShowErrorBox(const QString& text);

// Message boxes draw pictures on their buttons until this switch is thrown; it stays off for the
// rest of the run.
void SwitchOffButtonPictures();
bool ButtonPicturesOn();

// Shows one of the program's own forms modally; true when it was closed with OK (accepted).
bool ExecuteForm(QDialog& form);

// The open and save file dialogs. A filter is written as pairs "description|pattern|...", for
// example "TIFF files|*.TIF|All Files|*.*"; patterns match letters of either case. FileName holds
// the initial name before Execute and the chosen full path after a confirmed Execute; a name with
// wildcards in it is only a filter hint and is not proposed.
class TFileDialog : public QObject {
    Q_OBJECT
public:
    enum class TKind { Open, Save };
    TFileDialog(TKind kind, QObject* owner);

    TKind Kind() const { return Kind_; }
    QString Title;
    QString DefaultExt; // without the dot, added to a chosen name that has no extension
    QString Filter;
    bool OverwritePrompt = false; // save: ask before an existing file is replaced
    // Open: refuse, in the message box, a name that leads to no file, and ask again. A name that
    // exists as typed is taken as it is; one typed without an extension that does not exist gets
    // DefaultExt when that makes the name of a file.
    bool FileMustExist = false;

    QString FileName() const { return FileName_; }
    void SetFileName(const QString& name) { FileName_ = name; }

    // Shows the dialog, modal to parent (or to the owner's window when parent is null). True when
    // the user confirmed a name, which is then in FileName(); false, and FileName() unchanged,
    // when the dialog was cancelled.
    bool Execute(QWidget* parent = nullptr);

    // The file that name leads to under the rule of FileMustExist, or nothing.
    QString ExistingName(const QString& name) const;

private:
    // One showing of the dialog; the name chosen is in Chosen_.
    bool Ask(QWidget* parent);

    TKind Kind_;
    QString FileName_;
    QString Chosen_;
};

class TOpenDialog : public TFileDialog {
    Q_OBJECT
public:
    explicit TOpenDialog(QObject* owner)
        : TFileDialog(TKind::Open, owner)
    {
    }
};

class TSaveDialog : public TFileDialog {
    Q_OBJECT
public:
    explicit TSaveDialog(QObject* owner)
        : TFileDialog(TKind::Save, owner)
    {
    }
};

// ---- The seam -------------------------------------------------------------------------------

enum class TModalKind { Message, Confirmation, ErrorBox, OpenFile, SaveFile, Form };

// What a modal request asks, as the user would see it.
struct TModalRequest {
    TModalKind Kind = TModalKind::Message;
    QString Title; // boxes: BoxTitle(); file dialogs: their Title; forms: the window title
    QString Text; // boxes: the text exactly as passed (carriage returns and all)
    bool ButtonPictures = true; // boxes: whether the buttons would show pictures
    // File dialogs: their settings and the initial file name.
    QString DefaultExt;
    QString Filter;
    bool OverwritePrompt = false;
    bool FileMustExist = false;
    QString FileName;
    QDialog* Form = nullptr; // forms: the form itself, which an answer may fill in
};

// How a request was answered. Message and error boxes take any answer as OK. A confirmation reads
// Yes, No or Closed. A file dialog or a form reads Accepted (with FileName for a file dialog) or
// anything else as cancelled.
enum class TModalAnswer { Ok, Yes, No, Closed, Accepted, Cancelled };
struct TModalReply {
    TModalAnswer Answer = TModalAnswer::Cancelled;
    QString FileName;
};

class TModalHook {
public:
    virtual ~TModalHook() = default;
    virtual TModalReply Answer(const TModalRequest& request) = 0;
};

// Installs a hook that answers every modal request instead of showing it; null restores the real
// dialogs. Returns the hook that was installed before.
TModalHook* SetModalHook(TModalHook* hook);

// Puts the button-picture switch back on; only tests that check the switch need it.
void ResetButtonPicturesForTests();
