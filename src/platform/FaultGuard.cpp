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
