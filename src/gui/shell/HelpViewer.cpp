/*
 * Builds a separate top-level window around one text browser and fills it with the help document.
 * ShowContents looks the document up afresh on every call and passes the result to ShowDocument,
 * where an empty path selects a plain-text note listing the folders of the same search.
 */
#include "gui/shell/HelpViewer.h"

#include "core/runtime/Messages.h"
#include "platform/Text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

THelpViewer::THelpViewer(QWidget* owner)
    : QWidget(owner, Qt::Window)
{
    setObjectName(QStringLiteral("HelpViewer"));
    setWindowTitle(ToQString(anulex::msg::HelpTitle));
    Browser = new QTextBrowser(this);
    Browser->setObjectName(QStringLiteral("Browser"));
    Browser->setOpenExternalLinks(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Browser);
    // Within the screen's room for windows, title bar and frame included.
    QSize size(640, 560);
    // With 1024 x 600 available the limit is 1008 x 552, so the window becomes 640 x 552. Without
    // a primary screen the full 640 x 560 stands.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() - QSize(16, 48));
    resize(size);
}

QString THelpViewer::DocumentName() { return QStringLiteral("anulex-help.html"); }

QStringList THelpViewer::SearchFolders()
{
    const QString exe = QCoreApplication::applicationDirPath();
    QStringList folders { exe + QStringLiteral("/../share/anulex/help"),
        exe + QStringLiteral("/docs/help"), exe + QStringLiteral("/../docs/help") };
#ifdef ANULEX_HELP_SOURCE_DIR
    folders << QStringLiteral(ANULEX_HELP_SOURCE_DIR);
#endif
    // Folds the ".." parts, so /opt/a/bin/../share/anulex/help becomes /opt/a/share/anulex/help;
    // the not-found note shows these paths to the user.
    for (QString& folder : folders)
        folder = QDir::cleanPath(folder);
    return folders;
}

QString THelpViewer::FindDocument()
{
    for (const QString& folder : SearchFolders()) {
        QFileInfo file(folder + QLatin1Char('/') + DocumentName());
        // An unreadable file, or a folder of that name, is passed over and the next folder is
        // tried.
        if (file.isFile() && file.isReadable())
            return file.absoluteFilePath();
    }
    return {};
}

void THelpViewer::ShowContents() { ShowDocument(FindDocument()); }

void THelpViewer::ShowDocument(const QString& document)
{
    if (!document.isEmpty()) {
        Browser->setSource(QUrl::fromLocalFile(document));
        Browser->home();
    } else {
        Browser->setSource(QUrl());
        QString text = ToQString(anulex::msg::HelpNotFound);
        for (const QString& folder : SearchFolders())
            text += QLatin1Char('\n') + QStringLiteral("    ") + QDir::toNativeSeparators(folder);
        Browser->setPlainText(text);
    }
    show();
    raise();
    activateWindow();
}
