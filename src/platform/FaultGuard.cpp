#include "platform/FaultGuard.h"

#include "platform/Dialogs.h"
#include "platform/Text.h"
#include "core/runtime/Fault.h"

void ShowCurrentFault() noexcept
{
    try {
        const std::string text = anulex::CurrentFaultText();
        ShowErrorBox(ToQString(text));
    } catch (...) {
        // Showing the box failed too (out of memory, most likely); the command is over either way.
    }
}

void ShowCurrentFaultAdvice(const std::function<void(const QString&)>& Show) noexcept
{
    try {
        const std::string_view advice = anulex::LimitAdvice(anulex::CurrentFaultLimit());
        if (!advice.empty() && Show)
            Show(ToQString(advice));
    } catch (...) {
        // The error box has told the fault; the advice is a help beside it.
    }
}

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowCurrentFault();
        return false;
    }
}
