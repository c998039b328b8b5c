#include "platform/FramePlacement.h"

#include <functional>

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace vorlix {

namespace {

// How long after the window is shown a placement still waits for its frame.
constexpr int FrameWaitMs = 3000;

// Watches one window until its frame is known, then applies the placement once
// more with the real frame, and goes. A newer placement replaces an older one.
class TFrameFixer final : public QObject {
public:
    TFrameFixer(QWidget* window, std::function<void()> place) : QObject(window), FWindow(window), FPlace(std::move(place))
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
        if (FApplied || !FWindow || !FWindow->isVisible() || FrameMarginsOf(FWindow).isNull())
            return;
        FApplied = true;
        // Not from inside the window's own geometry event.
        QTimer::singleShot(0, this, [this] {
            if (FWindow)
                FPlace();
            deleteLater();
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
        QTimer::singleShot(FrameWaitMs, this, [this] {
            if (!FApplied)
                deleteLater();
        });
    }

    QPointer<QWidget> FWindow;
    std::function<void()> FPlace;
    bool FApplied = false;
    bool FLimitStarted = false;
};

void PlaceNowAndWhenFramed(QWidget* window, const std::function<void()>& place)
{
    for (QObject* old : window->children())
        if (old->objectName() == QLatin1String("FrameFixer") && dynamic_cast<TFrameFixer*>(old))
            delete old;
    place();
    // Before the window is framed (or on a platform without frames, where the
    // margins stay zero) the placement is done again once the frame is known.
    if (FrameMarginsOf(window).isNull())
        new TFrameFixer(window, place);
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
        const QSize frame = guarded->size().grownBy(m);

        guarded->move(area.left() + (area.width() - frame.width()) / 2, area.top() + (area.height() - frame.height()) / 2);
    });
}

} // namespace vorlix
