#pragma once
// The report window TEditForm: an MDI child of the main window that shows a text file (the tag
// report of one TIFF file) in a read-only memo. Its caption is the reported file's name; closing it
// minimises it to an icon inside the frame, and activating it makes its file the current file.
#include <QString>
#include <QWidget>

#include <memory>

class QPlainTextEdit;
namespace Ui {
class TEditForm;
}

class TEditForm : public QWidget {
    Q_OBJECT
public:
    explicit TEditForm(QWidget* parent = nullptr);
    ~TEditForm() override;

    QPlainTextEdit* Memo1 = nullptr;

    // Shows the named text file in Memo1 in place of whatever it held, with the caret and the view
    // at the first line. A file that cannot be opened or read raises its fault, as the byte file
    // reports it.
    void LoadReport(const QString& name);

    // The window became the active child: a non-empty caption is announced as the current file.
    void FormActivate();

signals:
    // The file this window reports on is now the current one (the main frame takes it).
    void BecameCurrent(const QString& name);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<Ui::TEditForm> Ui_;
};
