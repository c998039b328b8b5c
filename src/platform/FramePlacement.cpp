#include "platform/FramePlacement.h"

#include <functional>

#include <algorithm>

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVariant>
#include <QWidget>

namespace vorlix {

namespace {

// How long after the window is shown a placement still waits for its frame.
constexpr int FrameWaitMs = 3000;

// Watches one window for a while after it is shown: whenever its frame turns
// out other than the one it was placed with (not known yet, or a guess the
// window manager corrects later), the placement is applied again with the real
// frame. A newer placement replaces an older one.
class TFrameFixer final : public QObject {
public:
    TFrameFixer(QWidget* window, std::function<void()> place, const QMargins& placedWith)
        : QObject(window), FWindow(window), FPlace(std::move(place)), FPlacedWith(placedWith)
    {
        setObjectName(QStringLiteral("FrameFixer"));
        window->installEventFilter(this);
        if (window->isVisible())
            StartLimit();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != FWindow)
            return false;

        switch (event->type()) {
        case QEvent::Show:
            StartLimit();
            [[fallthrough]];
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Paint:
        case QEvent::WindowActivate:
            ApplyWhenFramed();
            break;
        default: break;
        }
        return false;
    }

private:
    void ApplyWhenFramed()
    {
        if (!FWindow || !FWindow->isVisible())
            return;
        const QMargins m = FrameMarginsOf(FWindow);
        if (m.isNull() || m == FPlacedWith)
            return;
        FPlacedWith = m;
        // Not from inside the window's own geometry event.
        QTimer::singleShot(0, this, [this] {
            if (FWindow)
                FPlace();
        });
    }

    void StartLimit()
    {
        if (FLimitStarted)
            return;
        FLimitStarted = true;
        // The frame's size arrives as a property of the window, which brings no
        // event of its own to every window: look now and then as well.
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [this] { ApplyWhenFramed(); });
        poll->start(50);
        QTimer::singleShot(FrameWaitMs, this, [this] { deleteLater(); });
    }

    QPointer<QWidget> FWindow;
    std::function<void()> FPlace;
    QMargins FPlacedWith;
    bool FLimitStarted = false;
};

const char* const DesignMinimumProperty = "vorlixDesignMinimumSize";

// Lets the minimum size yield where the work area (less the frame) is smaller
// than the design minimum; puts the design minimum back where it fits. True
// when it had to yield.
bool ApplyDesignMinimum(QWidget* window, const QRect& area, const QMargins& m)
{
    const QVariant design = window->property(DesignMinimumProperty);
    if (!design.isValid() || area.isEmpty())
        return false;
    const QSize wanted = design.toSize();
    const QSize room(area.width() - m.left() - m.right(), area.height() - m.top() - m.bottom());
    window->setMinimumSize(std::max(1, std::min(wanted.width(), room.width())),
                           std::max(1, std::min(wanted.height(), room.height())));
    return wanted.width() > room.width() || wanted.height() > room.height();
}

QRect WorkAreaOf(const QWidget* window)
{
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// Watches a window's state: a refused state goes back to normal, and the frame's
// margins of the normal state are kept.
class TStateKeeper final : public QObject {
public:
    TStateKeeper(QWidget* window, Qt::WindowStates refused) : QObject(window), FWindow(window), FRefused(refused)
    {
        setObjectName(QStringLiteral("StateKeeper"));
        window->installEventFilter(this);
    }
    QMargins NormalMargins() const { return FMargins; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != FWindow)
            return false;
        switch (event->type()) {
        case QEvent::WindowStateChange:
            if (FWindow->windowState() & FRefused) {
                // Not from inside the state change itself.
                QTimer::singleShot(0, this, [this] {
                    if (FWindow && (FWindow->windowState() & FRefused))
                        FWindow->setWindowState(FWindow->windowState() & ~FRefused);
                });
            }
            Remember();
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
            Remember();
            break;
        default: break;
        }
        return false;
    }

private:
    void Remember()
    {
        if (!FWindow->isVisible() || (FWindow->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen |
                                                                   Qt::WindowMinimized)))
            return;
        const QMargins m = FrameMarginsOf(FWindow);
        if (!m.isNull())
            FMargins = m;
    }

    QPointer<QWidget> FWindow;
    Qt::WindowStates FRefused;
    QMargins FMargins;
};

void PlaceNowAndWhenFramed(QWidget* window, const std::function<void()>& place)
{
    for (QObject* old : window->children())
        if (old->objectName() == QLatin1String("FrameFixer") && dynamic_cast<TFrameFixer*>(old))
            delete old;
    place();
    // Before the window is framed (or on a platform without frames, where the
    // margins stay zero), or framed by a guess, the placement is done again once
    // the real frame is known.
    new TFrameFixer(window, place, FrameMarginsOf(window));
}

} // namespace

QMargins FrameMarginsOf(const QWidget* window)
{
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    return QMargins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                    frame.bottom() - client.bottom());
}

void PlaceFrame(QWidget* window, const QRect& frame)
{
    QPointer<QWidget> guarded(window);
    PlaceNowAndWhenFramed(window, [guarded, frame] {
        if (!guarded)
            return;
        const QMargins m = FrameMarginsOf(guarded);
        ApplyDesignMinimum(guarded, WorkAreaOf(guarded), m);
        // move() places a top-level window's outer frame; resize() sizes its client area.
        guarded->resize(frame.width() - m.left() - m.right(), frame.height() - m.top() - m.bottom());
        guarded->move(frame.topLeft());
    });
}

void CentreFrame(QWidget* window, const QRect& area)
{
    QPointer<QWidget> guarded(window);
    PlaceNowAndWhenFramed(window, [guarded, area] {
        if (!guarded)
            return;
        const QMargins m = FrameMarginsOf(guarded);
        const bool yielded = ApplyDesignMinimum(guarded, WorkAreaOf(guarded), m);
        QSize frame = guarded->size().grownBy(m);
        if (frame.width() > area.width() || frame.height() > area.height()) {
            // Larger than the area: as large as the area, where the window allows.
            guarded->resize(std::min(frame.width(), area.width()) - m.left() - m.right(),
                            std::min(frame.height(), area.height()) - m.top() - m.bottom());
            frame = guarded->size().grownBy(m);
        }
        // A window whose design does not fit the screen starts at its top-left.
        if (yielded)
            guarded->move(area.topLeft());
        else
            guarded->move(area.left() + std::max(0, (area.width() - frame.width()) / 2),
                          area.top() + std::max(0, (area.height() - frame.height()) / 2));
    });
}

void SetDesignMinimumSize(QWidget* window, const QSize& minimum)
{
    window->setProperty(DesignMinimumProperty, minimum);
    window->setMinimumSize(minimum);
    ApplyDesignMinimum(window, WorkAreaOf(window), FrameMarginsOf(window));
}

void RefuseWindowStates(QWidget* window, Qt::WindowStates refused)
{
    for (QObject* old : window->children())
        if (old->objectName() == QLatin1String("StateKeeper") && dynamic_cast<TStateKeeper*>(old))
            delete old;
    new TStateKeeper(window, refused);
}

QRect NormalFrame(const QWidget* window)
{
    const Qt::WindowStates state = window->windowState();
    if (!(state & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)))
        return window->frameGeometry();
    QMargins m = FrameMarginsOf(window);
    for (QObject* child : window->children())
        if (auto* keeper = dynamic_cast<TStateKeeper*>(child); keeper && !keeper->NormalMargins().isNull())
            m = keeper->NormalMargins();
    // normalGeometry() is the client area the window returns to.
    const QRect normal = window->normalGeometry().isValid() ? window->normalGeometry() : window->geometry();
    return normal.marginsAdded(m);
}

} // namespace vorlix
