#pragma once
// The fault handler of the application. Every command runs through RunGuarded: a fault (TFault),
// running out of memory, or anything else thrown ends the command at that point, its text is shown
// in the error box, and the program goes on. No exception crosses a Qt slot; TApplication catches
// whatever an event handler lets escape all the same.
#include <QApplication>

#include <functional>
#include <utility>

class QString;

// Shows the text of the exception being handled in the error box. Call it inside a catch block.
void ShowCurrentFault() noexcept;
// Hands what would get past the limit that the exception being handled met (when it met one) to
// Show. Call it inside a catch block.
void ShowCurrentFaultAdvice(const std::function<void(const QString&)>& Show) noexcept;

template <typename Command> void RunGuarded(Command&& command) noexcept
{
    try {
        std::forward<Command>(command)();
    } catch (...) {
        ShowCurrentFault();
    }
}

// RunGuarded, and after the error box the advice for a limit that the fault met goes to
// ShowAdvice (a status line).
template <typename Command>
void RunGuarded(Command&& command, const std::function<void(const QString&)>& ShowAdvice) noexcept
{
    try {
        std::forward<Command>(command)();
    } catch (...) {
        ShowCurrentFault();
        ShowCurrentFaultAdvice(ShowAdvice);
    }
}

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
