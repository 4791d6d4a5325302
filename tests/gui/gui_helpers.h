// Helpers for the GUI tests: answering the modal window or popup that the next step opens,
// recording message boxes and shell opens, and waiting for a condition with the loop running.
#pragma once

#include "platform/ui/user_dialogs_qt.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QString>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

// Readable QStrings in test failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace guitest {

// How long one wait of a test may last before the test fails instead of hanging. Not a measure of
// the work: a wait ends as soon as its event came, however slow a busy machine makes it; this
// only guards against a hang, so that the wait that hung is named.
inline constexpr int kHangWatchdogMs = 10 * 60 * 1000;

// Runs `answer` on the first modal widget (or popup) that differs from the one active now,
// as soon as it appears, from inside its own event loop.
inline void whenModalAppears(std::function<void(QWidget*)> answer, bool popup = false)
{
    QWidget* before = popup ? QApplication::activePopupWidget() : QApplication::activeModalWidget();
    auto* timer = new QTimer(qApp);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        QWidget* now = popup ? QApplication::activePopupWidget() : QApplication::activeModalWidget();
        if ((now && now != before) || clock->elapsed() > kHangWatchdogMs) {
            timer->stop();
            timer->deleteLater();
            if (now && now != before)
                answer(now);
        }
    });
    timer->start();
}

// Processes events until `done` is true; returns `done()` (false only when the hang watchdog
// ran out).
inline bool waitFor(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < kHangWatchdogMs)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// After QCoreApplication::exit the thread refuses new event loops until an application
// loop has run; this runs one that ends at once, so later modal runs work again.
inline void resetQuit()
{
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

struct RecordedBox {
    QWidget* owner;
    std::u16string text;
    std::u16string caption;
    unsigned style;
    bool withCheck;
};

// Answers every message box with the next of `answers` (IDOK for notices once they run out,
// IDNO for questions), ticks "Do not show again" of a box that has it as the next of `ticks`
// says (unticked once they run out), and records what was asked. `onBox` runs after a box is
// recorded, before it is answered. Restores the previous handler on destruction.
class MessageBoxRecorder {
public:
    MessageBoxRecorder()
    {
        m_previous = platform::setMessageBoxHandler([this](const platform::MessageBoxRequest& request) {
            boxes.push_back({platform::ownerWidget(request.owner), request.text, request.caption, request.style,
                             request.withDoNotShowAgain});
            const bool question = (request.style & 0x0F) == platform::MB_YESNO;
            int button = question ? platform::IDNO : platform::IDOK;
            if (!answers.empty()) {
                button = answers.front();
                answers.erase(answers.begin());
            }
            bool ticked = false;
            if (request.withDoNotShowAgain && !ticks.empty()) {
                ticked = ticks.front();
                ticks.erase(ticks.begin());
            }
            if (onBox)
                onBox();
            return platform::MessageBoxAnswer{button, ticked};
        });
    }
    ~MessageBoxRecorder() { platform::setMessageBoxHandler(m_previous); }
    MessageBoxRecorder(const MessageBoxRecorder&) = delete;
    MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

    std::vector<RecordedBox> boxes;
    std::vector<int> answers;
    std::vector<bool> ticks;
    std::function<void()> onBox;

private:
    platform::MessageBoxHandler m_previous;
};

// Records every shell open instead of starting anything.
class ShellOpenRecorder {
public:
    ShellOpenRecorder()
    {
        m_previous = platform::setShellOpenHandler([this](const std::u16string& target) {
            opened.push_back(target);
            return true;
        });
    }
    ~ShellOpenRecorder() { platform::setShellOpenHandler(m_previous); }
    ShellOpenRecorder(const ShellOpenRecorder&) = delete;
    ShellOpenRecorder& operator=(const ShellOpenRecorder&) = delete;

    std::vector<std::u16string> opened;

private:
    platform::ShellOpenHandler m_previous;
};

// Chooses the item `text` of an open popup menu as the user would (highlight, then Enter).
inline void chooseMenuItem(QWidget* popup, const QString& text)
{
    auto* menu = qobject_cast<QMenu*>(popup);
    if (!menu)
        return;
    for (QAction* action : menu->actions()) {
        if (action->text() == text) {
            menu->setActiveAction(action);
            QTest::keyClick(menu, Qt::Key_Return);
            return;
        }
    }
}

inline QString q(const std::u16string& text)
{
    return QString::fromStdU16String(text);
}

} // namespace guitest
