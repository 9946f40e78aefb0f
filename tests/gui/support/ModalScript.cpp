/*
 * Keeps its steps as functions and hands each modal request to the next one while it is installed
 * as the hook; a fixed answer or a form step is first wrapped in such a function.
 */
#include "gui/support/ModalScript.h"

#include <utility>

TModalScript::TModalScript() { Previous_ = SetModalHook(this); }

// Puts back the hook that the constructor replaced, so nested scripts must end in reverse order.
TModalScript::~TModalScript() { SetModalHook(Previous_); }

TModalScript& TModalScript::Then(TStep step)
{
    Steps_.push_back(std::move(step));
    return *this;
}

TModalScript& TModalScript::Then(TModalAnswer answer, const QString& fileName)
{
    return Then([answer, fileName](const TModalRequest&) {
        return TModalReply { answer, fileName };
    });
}

TModalScript& TModalScript::ThenForm(std::function<void(QDialog&)> fill, bool accept)
{
    return Then([fill = std::move(fill), accept](const TModalRequest& request) {
        if (request.Form && fill)
            fill(*request.Form);
        return TModalReply { accept ? TModalAnswer::Accepted : TModalAnswer::Cancelled, {} };
    });
}

TModalReply TModalScript::Answer(const TModalRequest& request)
{
    // Recorded before the step runs, so a step finds its own request last in Requests.
    Requests.push_back(request);
    if (Next_ < Steps_.size())
        return Steps_[Next_++](request);
    ++Unexpected;
    switch (request.Kind) {
    case TModalKind::Message:
    case TModalKind::ErrorBox:
        return { TModalAnswer::Ok, {} };
    case TModalKind::Confirmation:
        return { TModalAnswer::Closed, {} };
    default:
        return { TModalAnswer::Cancelled, {} };
    }
}
