#pragma once
// What screen readers hear of controls whose text changes often: a counter that
// moves with every listed file, the status bar that names every folder read.
// Their accessible texts are computed when a reader asks; the change events a
// reader listens for are sent at most once per interval, and always once after
// the last change, so a scan does not flood the accessibility bus.

#include <QObject>
#include <QTimer>

class QStatusBar;
class QWidget;

namespace vorlix {

// Sends a name-change event for a widget some time after Changed(), one for any
// number of changes in between. Nothing is sent while no reader is listening.
class TNameChangeNotice final : public QObject {
public:
    static constexpr int IntervalMs = 100;

    explicit TNameChangeNotice(QWidget* widget);
    void Changed();

private:
    void Send();

    QWidget* FWidget;
    QTimer FTimer;
};

// Gives the status bar an accessible name that is its current message, kept up
// to date as the message changes.
void MakeStatusBarReadable(QStatusBar* bar);

} // namespace vorlix
