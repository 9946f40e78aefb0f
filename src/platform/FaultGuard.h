#pragma once
// The fault handler of the application. Every command runs through RunGuarded: a fault (TFault),
// running out of memory, or anything else thrown ends the command at that point, its text is shown
// in the error box, and the program goes on. No exception crosses a Qt slot; TApplication catches
// whatever an event handler lets escape all the same.
#include <QApplication>

#include <functional>
#include <utility>

class QString;

// Shows the text of the exception being handled in the error box, and then hands what would get
// past a limit that it met (when it met one) to the advice sink. Call it inside a catch block.
void ShowCurrentFault() noexcept;

// Where the advice after the error box goes (the main window's status bar); none when empty.
void SetFaultAdviceSink(std::function<void(const QString&)> sink);

template <typename Command> void RunGuarded(Command&& command) noexcept
{
    try {
        std::forward<Command>(command)();
    } catch (...) {
        ShowCurrentFault();
    }
}

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
