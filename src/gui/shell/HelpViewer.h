#pragma once
// The help viewer: a window of its own that shows the program's help document, found by its name
// beside the program. When the document cannot be found it says so, and where it looked.
#include <QStringList>
#include <QWidget>

class QTextBrowser;

class THelpViewer : public QWidget {
    Q_OBJECT
public:
    explicit THelpViewer(QWidget* owner);

    QTextBrowser* Browser = nullptr;

    // Shows the contents page of the help document, or the note that it is missing.
    void ShowContents();
    // Shows the named document, or, for an empty name, the note that the document is missing.
    void ShowDocument(const QString& document);

    // The file name of the help document.
    static QString DocumentName();
    // The folders searched for the document, in order.
    static QStringList SearchFolders();
    // The full path of the document, or empty when no folder holds it.
    static QString FindDocument();
};
