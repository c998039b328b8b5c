/*
 * Builds the shared window-test fixtures. The fixture makes the main window from the doubles'
 * services and a settings file in its own temporary directory, and can show it as the active
 * window. The rename answerer keeps re-queuing a zero-delay timer until a visible rename dialog
 * appears, runs the caller's action on it, and then makes sure it is closed. Type sends one key
 * press and one release per code point, and Retype types over the selected text.
 */
#include "support/TestSupport.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

namespace vorlix::test {

TFormFixture::TFormFixture()
{
    const std::string ini = SettingsFile();
    Form = std::make_unique<TVorlixForm>(Doubles.Services(), QString::fromStdString(ini));
    Form->PumpIntervalMs = 0;
}

void TFormFixture::ShowActive()
{
    Form->show();
    Form->activateWindow();
    QApplication::setActiveWindow(Form.get());
    // Offscreen the window may never report active; the tests check what they need.
    (void)QTest::qWaitForWindowActive(Form.get(), 1000);
}

TRenameDialogAnswer::TRenameDialogAnswer(std::function<void(TRenameForm&)> act) : FAct(std::move(act))
{
    Poll();
}

void TRenameDialogAnswer::Poll()
{
    // Zero-delay timers also run inside a modal dialog's own event loop, so the lambda can reach
    // the dialog while exec blocks. It holds its own copy of the done flag, which lives on after
    // the answerer is destroyed, so a lambda that fires late returns before it touches this.
    QTimer::singleShot(0, qApp, [this, done = FDone] {
        if (*done)
            return;
        TRenameForm* dialog = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* shown = qobject_cast<TRenameForm*>(w); shown && shown->isVisible())
                dialog = shown;
        if (!dialog) {
            // It gives up after 100 timer turns without a dialog, and Shown then stays false.
            if (++FPolls < 100)
                Poll();
            return;
        }
        FShown = true;
        FAct(*dialog);
        // If the action left the dialog open, reject ends its modal loop so the caller returns.
        if (dialog->isVisible())
            dialog->reject();
        *done = true;
    });
}

void Type(QWidget* widget, const QString& text)
{
    // toUcs4 yields whole code points, so a character outside the BMP goes out as one event rather
    // than two surrogate halves.
    for (char32_t cp : text.toUcs4()) {
        const QString key = QString::fromUcs4(&cp, 1);
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, key);
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, key);
        QApplication::sendEvent(widget, &release);
    }
}

void Retype(QLineEdit* edit, const QString& text)
{
    edit->selectAll();
    // With an empty text, typing nothing would leave the selection in place, so Delete removes it.
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Delete);
    else
        Type(edit, text);
}

} // namespace vorlix::test
