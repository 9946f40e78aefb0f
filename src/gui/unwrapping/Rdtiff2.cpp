#include "Rdtiff2.h"

#include "imagefiles/Imgfiles.h"

#include <QCloseEvent>

namespace Ui {
class TForm2 { };
}

TForm2* Form2 = nullptr;

TForm2::TForm2(QWidget* owner)
    : QWidget(owner, Qt::Window)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Form2"));
    show();
}

TForm2::~TForm2() = default;

void TForm2::DisplayFile(const QString& name) { SourceName = name; }
void TForm2::SaveStrip(const QString&) { }
anulex::TUnwrapGeometry& TForm2::CurrentGeometry() { return Geometry; }
void TForm2::ShowStatus(const QString&) { }
void TForm2::PreviewButtonClick() { }
void TForm2::SaveButtonClick() { }
void TForm2::FormCreate() { }
void TForm2::FormCloseAct() { }
void TForm2::Image1MouseMove(QPoint) { }
void TForm2::Image1MouseDown(Qt::MouseButton, Qt::KeyboardModifiers, QPoint) { }
void TForm2::closeEvent(QCloseEvent* event) { event->accept(); }
bool TForm2::eventFilter(QObject* watched, QEvent* event)
{
    return QWidget::eventFilter(watched, event);
}
