#pragma once
// The test double of the platform's modal seam: installs itself for its lifetime, answers requests
// from a queue of steps in order, and records every request. A request that finds the queue empty
// is answered as cancelled (OK for a box, Closed for a confirmation) and counted in Unexpected, so
// that a fixture can fail on a box or dialog that its test did not expect.
#include "platform/Dialogs.h"

#include <functional>
#include <vector>

class TModalScript : public TModalHook {
public:
    using TStep = std::function<TModalReply(const TModalRequest&)>;

    TModalScript();
    ~TModalScript() override;
    TModalScript(const TModalScript&) = delete;
    TModalScript& operator=(const TModalScript&) = delete;

    TModalScript& Then(TStep step);
    TModalScript& Then(TModalAnswer answer, const QString& fileName = QString());
    // A form step: fill runs on the form (set its controls), then the form is accepted or not.
    TModalScript& ThenForm(std::function<void(QDialog&)> fill, bool accept);

    TModalReply Answer(const TModalRequest& request) override;

    std::vector<TModalRequest> Requests;
    int Unexpected = 0;
    size_t StepsLeft() const { return Steps_.size() - Next_; }

private:
    std::vector<TStep> Steps_;
    size_t Next_ = 0;
    TModalHook* Previous_ = nullptr;
};
