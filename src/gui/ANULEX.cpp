// The program's main file: creates the main window and the hidden save-options dialog, and runs
// the message loop until the main window closes.
#include "gui/shell/Rdtiff1.h"
#include "platform/FaultGuard.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("anulex %s\n", ANULEX_VERSION);
            return 0;
        }
    }

    TApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("anulex"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ANULEX_VERSION));
    // The program ends when the main window closes, also while image windows are open.
    app.setQuitOnLastWindowClosed(false);

    CreateStartupForms();
    // Files named on the command line (a desktop's "Open with") open once the message loop runs.
    QTimer::singleShot(0, Form1, [] { OpenCommandLineFiles(QCoreApplication::arguments()); });
    QObject::connect(Form1, &TForm1::Closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    const int code = app.exec();
    DestroyStartupForms();
    return code;
}
