/*
 * Reports the exception in flight in an error box and lets the program carry on;
 * TApplication::notify applies this to whatever escapes an event handler.
 */
#include "platform/FaultGuard.h"

#include "core/runtime/Fault.h"
#include "platform/Dialogs.h"
#include "platform/Text.h"

namespace {
std::function<void(const QString&)>& AdviceSink()
{
    static std::function<void(const QString&)> sink;
    return sink;
}
}

void SetFaultAdviceSink(std::function<void(const QString&)> sink)
{
    AdviceSink() = std::move(sink);
}

void ShowCurrentFault() noexcept
{
    try {
        const std::string text = anulex::CurrentFaultText();
        const std::string_view advice = anulex::LimitAdvice(anulex::CurrentFaultLimit());
        ShowErrorBox(ToQString(text));
        // An empty std::function throws when called, so the sink is tested first.
        if (!advice.empty() && AdviceSink())
            AdviceSink()(ToQString(advice));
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
        // False tells Qt that the receiver did not handle the event.
        return false;
    }
}
