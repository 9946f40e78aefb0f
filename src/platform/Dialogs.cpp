#include "platform/Dialogs.h"

#include "core/runtime/Messages.h"
#include "platform/Text.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

namespace {

TModalHook* InstalledHook = nullptr;
bool PicturesOn = true;
// The folder of the last chosen file: the next file dialog starts there, as the old dialogs did
// by leaving the current directory at the chosen file's folder.
QString LastFolder;

QString Displayed(QString text)
{
    // A lone carriage return breaks the line in the boxes of the old platform; Qt's labels want a
    // line feed for that.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

QWidget* BoxParent() { return QApplication::activeWindow(); }

void StripPictures(QMessageBox& box)
{
    if (PicturesOn)
        return;
    for (QAbstractButton* button : box.buttons())
        button->setIcon(QIcon());
}

TModalRequest BoxRequest(TModalKind kind, const QString& text)
{
    TModalRequest request;
    request.Kind = kind;
    request.Title = BoxTitle();
    request.Text = text;
    request.ButtonPictures = PicturesOn;
    return request;
}

void ShowOkBox(TModalKind kind, const QString& text)
{
    TModalRequest request = BoxRequest(kind, text);
    if (InstalledHook) {
        InstalledHook->Answer(request);
        return;
    }
    QMessageBox box(kind == TModalKind::ErrorBox ? QMessageBox::Critical : QMessageBox::NoIcon,
        request.Title, Displayed(text), QMessageBox::Ok, BoxParent());
    box.setTextFormat(Qt::PlainText);
    StripPictures(box);
    box.exec();
}

// "TIFF files|*.TIF|All Files|*.*" -> "TIFF files (*.TIF)", "All Files (*)".
QStringList NameFilters(const QString& filter)
{
    QStringList filters;
    const QStringList parts = filter.split(QLatin1Char('|'));
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString pattern = parts[i + 1];
        pattern.replace(QLatin1Char(';'), QLatin1Char(' '));
        if (pattern == QLatin1String("*.*"))
            pattern = QStringLiteral("*");
        filters << parts[i].trimmed() + QStringLiteral(" (") + pattern + QLatin1Char(')');
    }
    return filters;
}

bool HasWildcards(const QString& name)
{
    return name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'));
}

} // namespace

QString BoxTitle() { return ToQString(anulex::msg::ProgramFileName); }

void ShowMessage(const QString& text) { ShowOkBox(TModalKind::Message, text); }

void ShowErrorBox(const QString& text) { ShowOkBox(TModalKind::ErrorBox, text); }

TConfirmAnswer ConfirmYesNo(const QString& text)
{
    TModalRequest request = BoxRequest(TModalKind::Confirmation, text);
    if (InstalledHook) {
        switch (InstalledHook->Answer(request).Answer) {
        case TModalAnswer::Yes:
            return TConfirmAnswer::Yes;
        case TModalAnswer::No:
            return TConfirmAnswer::No;
        default:
            return TConfirmAnswer::Closed;
        }
    }
    QMessageBox box(QMessageBox::Question, request.Title, Displayed(text),
        QMessageBox::Yes | QMessageBox::No, BoxParent());
    box.setTextFormat(Qt::PlainText);
    // Qt would take Esc and the close box for No; here they are a way out of their own, which
    // a hidden escape button reports.
    QPushButton* escape = box.addButton(QMessageBox::Cancel);
    escape->hide();
    box.setEscapeButton(escape);
    box.setDefaultButton(QMessageBox::Yes);
    StripPictures(box);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    if (clicked == box.button(QMessageBox::Yes))
        return TConfirmAnswer::Yes;
    if (clicked == box.button(QMessageBox::No))
        return TConfirmAnswer::No;
    return TConfirmAnswer::Closed;
}

void SwitchOffButtonPictures() { PicturesOn = false; }
bool ButtonPicturesOn() { return PicturesOn; }
void ResetButtonPicturesForTests() { PicturesOn = true; }

bool ExecuteForm(QDialog& form)
{
    if (InstalledHook) {
        TModalRequest request;
        request.Kind = TModalKind::Form;
        request.Title = form.windowTitle();
        request.Form = &form;
        return InstalledHook->Answer(request).Answer == TModalAnswer::Accepted;
    }
    return form.exec() == QDialog::Accepted;
}

TModalHook* SetModalHook(TModalHook* hook)
{
    TModalHook* previous = InstalledHook;
    InstalledHook = hook;
    return previous;
}

// ---- File dialogs -----------------------------------------------------------------------------

TFileDialog::TFileDialog(TKind kind, QObject* owner)
    : QObject(owner)
    , Kind_(kind)
{
}

QString TFileDialog::ExistingName(const QString& name) const
{
    // The name as typed first: a file named without an extension is found as it is.
    if (QFileInfo::exists(name))
        return name;
    if (!DefaultExt.isEmpty() && QFileInfo(name).suffix().isEmpty()) {
        const QString withExt = name + QLatin1Char('.') + DefaultExt;
        if (QFileInfo::exists(withExt))
            return withExt;
    }
    return {};
}

bool TFileDialog::Execute(QWidget* parent)
{
    // An open dialog whose file must exist asks again after the refusal of a name that leads to
    // no file.
    for (;;) {
        if (!Ask(parent))
            return false;
        if (Kind_ != TKind::Open || !FileMustExist)
            return true;
        const QString found = ExistingName(Chosen_);
        if (!found.isEmpty()) {
            FileName_ = found;
            LastFolder = QFileInfo(FileName_).absolutePath();
            return true;
        }
        ShowMessage(ToQString(anulex::msg::NoSuchFile(ToFileName(Chosen_))));
    }
}

bool TFileDialog::Ask(QWidget* parent)
{
    const bool checked = Kind_ == TKind::Open && FileMustExist;
    TModalRequest request;
    request.Kind = Kind_ == TKind::Open ? TModalKind::OpenFile : TModalKind::SaveFile;
    request.Title = Title;
    request.DefaultExt = DefaultExt;
    request.Filter = Filter;
    request.OverwritePrompt = OverwritePrompt;
    request.FileMustExist = FileMustExist;
    request.FileName = FileName_;
    if (InstalledHook) {
        TModalReply reply = InstalledHook->Answer(request);
        if (reply.Answer != TModalAnswer::Accepted || reply.FileName.isEmpty())
            return false;
        Chosen_ = reply.FileName;
        if (!checked) {
            FileName_ = Chosen_;
            LastFolder = QFileInfo(FileName_).absolutePath();
        }
        return true;
    }

    if (!parent)
        parent = qobject_cast<QWidget*>(this->parent());
    if (parent)
        parent = parent->window();
    QFileDialog dialog(parent, Title);
    // Qt's own dialog, so that the filters and the default extension behave the same on every
    // desktop.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
    dialog.setAcceptMode(Kind_ == TKind::Open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    // Any name may be typed; an open dialog whose file must exist looks the name up itself (see
    // ExistingName), so that a name typed without an extension is not given one it lacks.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !OverwritePrompt);
    if (!checked)
        dialog.setDefaultSuffix(DefaultExt);
    const QStringList filters = NameFilters(Filter);
    if (!filters.isEmpty())
        dialog.setNameFilters(filters);

    QString folder = LastFolder.isEmpty() ? QDir::currentPath() : LastFolder;
    if (!FileName_.isEmpty() && !HasWildcards(FileName_)) {
        QFileInfo initial(FileName_);
        if (initial.isAbsolute() || FileName_.contains(QLatin1Char('/')))
            folder = initial.absolutePath();
        dialog.setDirectory(folder);
        dialog.selectFile(initial.fileName());
    } else {
        dialog.setDirectory(folder);
    }
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return false;
    Chosen_ = QDir::cleanPath(QFileInfo(chosen.first()).absoluteFilePath());
    if (!checked) {
        FileName_ = Chosen_;
        LastFolder = QFileInfo(FileName_).absolutePath();
    }
    return true;
}
