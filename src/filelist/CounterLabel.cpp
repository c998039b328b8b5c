/*
 * Shows a bold, right-aligned one-line counter and gives it to screen readers as static text named
 * "caption: value". SetCount only stores the number and marks it pending; text() turns it into
 * digits on first read, and paintEvent reads it. ScheduleRepaint sends every change to the name
 * notice but calls update() only once until the next paint clears FRepaintPending. KeepBeside
 * makes the label follow a sibling's row by filtering that sibling's move and resize events.
 */
#include "filelist/CounterLabel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QPainter>

#include "platform/Accessibility.h"

namespace vorlix {

namespace {

// A label to readers: its name says what is counted and how many.
class TCounterLabelAccessible : public QAccessibleWidget {
public:
    explicit TCounterLabelAccessible(TCounterLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    QString text(QAccessible::Text t) const override
    {
        const auto* label = static_cast<const TCounterLabel*>(widget());
        switch (t) {
        case QAccessible::Name:
            // A name set on the widget with setAccessibleName wins; otherwise the computed
            // "caption: text" is used.
            return label->accessibleName().isEmpty() ? label->AccessibleName() : label->accessibleName();
        case QAccessible::Value: return label->text();
        default: return QAccessibleWidget::text(t);
        }
    }
};

QAccessibleInterface* CounterLabelFactory(const QString& className, QObject* object)
{
    // The class name includes the namespace; any other object gets nullptr, so other factories or
    // the default interfaces handle it.
    if (className == QLatin1String("vorlix::TCounterLabel") && object && object->isWidgetType())
        return new TCounterLabelAccessible(static_cast<TCounterLabel*>(object));
    return nullptr;
}

} // namespace

TCounterLabel::TCounterLabel(const QString& text, QWidget* parent) : QWidget(parent), FText(text)
{
    // A function-local static runs its initializer once per process, so the factory is installed
    // by the first label only.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(CounterLabelFactory);
        return true;
    }();
    (void)factoryInstalled;
    QFont bold = font();
    bold.setBold(true);
    setFont(bold);
    FNameNotice = new TNameChangeNotice(this);
}

void TCounterLabel::SetCaption(const QString& caption)
{
    if (caption == FCaption)
        return;
    FCaption = caption;
    FNameNotice->Changed();
}

QString TCounterLabel::AccessibleName() const
{
    return FCaption.isEmpty() ? text() : FCaption + QStringLiteral(": ") + text();
}

const QString& TCounterLabel::text() const
{
    // A const read may change the mutable text. For example, SetCount(2409) followed by text()
    // stores "2409" and clears the pending flag.
    if (FCountPending) {
        FText = QString::number(FCount);
        FCountPending = false;
    }
    return FText;
}

void TCounterLabel::setText(const QString& text)
{
    // Comparing against text() first writes out any pending count, so setText("5") after
    // SetCount(5) returns without repainting.
    if (text == this->text())
        return;
    FText = text;
    ScheduleRepaint();
}

void TCounterLabel::SetCount(std::int64_t count)
{
    // While a count is pending, numbers are compared; otherwise the shown text is compared with
    // the digits. For example, FText "12" and SetCount(12) return early.
    if (FCountPending ? count == FCount : FText == QString::number(count))
        return;
    FCount = count;
    FCountPending = true;
    ScheduleRepaint();
}

void TCounterLabel::ScheduleRepaint()
{
    // The notice is told on every change, even when a repaint is already scheduled.
    FNameNotice->Changed();
    // One pending repaint is enough, however often the count changes before it.
    if (!FRepaintPending) {
        FRepaintPending = true;
        update();
    }
}

QSize TCounterLabel::sizeHint() const
{
    // The width of the current text in the bold font, with no padding.
    return QSize(fontMetrics().horizontalAdvance(text()), fontMetrics().height());
}

void TCounterLabel::KeepBeside(QWidget* rowControl, int width, int rightMargin)
{
    FRowControl = rowControl;
    FWidth = width;
    FRightMargin = rightMargin;
    // raise() puts the label above the sibling, so it is drawn on top where the two overlap.
    rowControl->installEventFilter(this);
    raise();
    Place();
}

void TCounterLabel::Place()
{
    if (!FRowControl || !parentWidget())
        return;
    const QRect row = FRowControl->geometry();
    // For example, a parent 400 wide, a right margin of 8 and a width of 60 give x = 332; the top
    // and height come from the row control.
    setGeometry(parentWidget()->width() - FRightMargin - FWidth, row.top(), FWidth, row.height());
}

bool TCounterLabel::eventFilter(QObject* watched, QEvent* event)
{
    // Returning the base result lets the event go on to the row control.
    if (watched == FRowControl && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        Place();
    return QWidget::eventFilter(watched, event);
}

void TCounterLabel::paintEvent(QPaintEvent*)
{
    // Clearing the flag here lets the next change schedule another update().
    FRepaintPending = false;
    QPainter painter(this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

} // namespace vorlix
