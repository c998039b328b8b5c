#pragma once
// The window that the settings' state objects belong to: its creation,
// close-query and destruction notifications, which the state objects chain
// themselves into, and the way it runs a user action through its error box.

#include <functional>
#include <utility>

#include <QMainWindow>

namespace vorlix {

class TStateOwner : public QMainWindow {
public:
    using QMainWindow::QMainWindow;

    // The window's creation, close-query and destruction notifications.
    std::function<void(QObject* Sender)> OnCreate;
    std::function<void(QObject* Sender, bool& CanClose)> OnCloseQuery;
    std::function<void(QObject* Sender)> OnDestroy;

    // Runs an action so that its error ends only that action and is shown.
    virtual void GuardAction(const std::function<void()>& action) = 0;

    template <class F>
    void Guard(F&& action)
    {
        GuardAction(std::function<void()>(std::forward<F>(action)));
    }
};

} // namespace vorlix
