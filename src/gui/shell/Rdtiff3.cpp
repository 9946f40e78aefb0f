#include "gui/shell/Rdtiff3.h"

#include "core/runtime/ByteFile.h"
#include "ui_Rdtiff3.h"

#include "platform/Text.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>

#include <string>

TEditForm::TEditForm(QWidget* parent)
    : QWidget(parent)
    , Ui_(std::make_unique<Ui::TEditForm>())
{
    Ui_->setupUi(this);
    Memo1 = Ui_->Memo1;
    // The system's fixed-pitch face, so that the report's columns line up.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The form was laid out on a screen of 120 pixels per inch, with characters 17 pixels high:
    // that is 17 * 72 / 120 points wherever the program runs.
    font.setPointSizeF(17 * 72.0 / 120);
    Memo1->setFont(font);
    QPalette palette = Memo1->palette();
    palette.setColor(QPalette::Text, Qt::black);
    Memo1->setPalette(palette);
}

TEditForm::~TEditForm() = default;

void TEditForm::LoadReport(const QString& name)
{
    anulex::TByteFile file(ToFileName(name), anulex::TByteFile::TMode::Read);
    std::string bytes(static_cast<size_t>(file.Size()), '\0');
    file.Read(bytes.data(), static_cast<int64_t>(bytes.size()));
    file.Close();
    QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    // The report's lines end in CR LF; a lone CR breaks a line too.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    Memo1->setPlainText(text);
    Memo1->moveCursor(QTextCursor::Start);
    Memo1->ensureCursorVisible();
}

void TEditForm::FormActivate()
{
    if (!windowTitle().isEmpty())
        emit BecameCurrent(windowTitle());
}

void TEditForm::closeEvent(QCloseEvent* event)
{
    // A report window lives until the program ends: closing it makes it an icon in the frame.
    event->ignore();
    auto* frame = qobject_cast<QMdiSubWindow*>(parentWidget());
    if (!frame)
        return;
    // The frame minimises only the active child; a window is closed through its own close box,
    // which activates it first, and so does this.
    if (QMdiArea* area = frame->mdiArea(); area && area->activeSubWindow() != frame)
        area->setActiveSubWindow(frame);
    frame->showMinimized();
}
