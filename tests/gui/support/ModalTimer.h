#pragma once
// Answers a real modal dialog from inside its own event loop: polls for
// QApplication::activeModalWidget() and hands it to the answer, with a deadline after which any
// modal widget still showing is rejected, so that a test never hangs on a dialog.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace anulex::test {

// Only a modal widget of type W is answered (QWidget: any).
template <typename W = QWidget>
inline void WhenModalShows(std::function<void(QWidget*)> answer, int deadlineMs = 10000)
{
    auto* timer = new QTimer;
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    timer->setInterval(10);
    QObject::connect(
        timer, &QTimer::timeout, [timer, clock, answer = std::move(answer), deadlineMs] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal && modal->isVisible() && qobject_cast<W*>(modal)) {
                timer->stop();
                timer->deleteLater();
                answer(modal);
                return;
            }
            if (clock->elapsed() > deadlineMs) {
                timer->stop();
                timer->deleteLater();
                if (auto* dialog = qobject_cast<QDialog*>(modal))
                    dialog->reject();
            }
        });
    timer->start();
}

} // namespace anulex::test
