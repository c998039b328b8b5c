/*
 * Throttles accessible name-change events and gives status bars an accessible name and value taken
 * from their current message. MakeStatusBarReadable installs the factory once per process, then
 * attaches a notice to the bar: each messageChanged calls Changed, whose single-shot timer later
 * sends one NameChanged event.
 */
#include "platform/Accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QStatusBar>

namespace vorlix {

TNameChangeNotice::TNameChangeNotice(QWidget* widget) : QObject(widget), FWidget(widget)
{
    FTimer.setSingleShot(true);
    FTimer.setInterval(IntervalMs);
    connect(&FTimer, &QTimer::timeout, this, [this] { Send(); });
}

void TNameChangeNotice::Changed()
{
    // Starting only an idle timer folds a burst of changes into one event; restarting it on every
    // change would hold the event back for as long as a scan kept changing the message.
    if (QAccessible::isActive() && !FTimer.isActive())
        FTimer.start();
}

void TNameChangeNotice::Send()
{
    QAccessibleEvent event(FWidget, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

namespace {

// A QStatusBar paints its message itself; without this a reader finds a status
// bar with no text at all.
class TStatusBarAccessible : public QAccessibleWidget {
public:
    explicit TStatusBarAccessible(QStatusBar* bar) : QAccessibleWidget(bar, QAccessible::StatusBar) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name || t == QAccessible::Value) {
            const QString message = static_cast<QStatusBar*>(widget())->currentMessage();
            // An empty message leaves the name to the widget's default, while the value is the
            // message even when empty.
            if (!message.isEmpty() || t == QAccessible::Value)
                return message;
        }
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* StatusBarFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("QStatusBar") && object && object->isWidgetType())
        return new TStatusBarAccessible(static_cast<QStatusBar*>(object));
    return nullptr;
}

} // namespace

void MakeStatusBarReadable(QStatusBar* bar)
{
    // The static initializer installs the factory once, however many bars are made readable.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(StatusBarFactory);
        return true;
    }();
    (void)factoryInstalled;
    auto* notice = new TNameChangeNotice(bar);
    QObject::connect(bar, &QStatusBar::messageChanged, notice, [notice] { notice->Changed(); });
}

} // namespace vorlix
