#include "filelist/CounterLabel.h"

#include <QEvent>
#include <QPainter>

namespace vorlix {

TCounterLabel::TCounterLabel(const QString& text, QWidget* parent) : QWidget(parent), FText(text)
{
    QFont bold = font();
    bold.setBold(true);
    setFont(bold);
}

const QString& TCounterLabel::text() const
{
    if (FCountPending) {
        FText = QString::number(FCount);
        FCountPending = false;
    }
    return FText;
}

void TCounterLabel::setText(const QString& text)
{
    if (text == this->text())
        return;
    FText = text;
    ScheduleRepaint();
}

void TCounterLabel::SetCount(std::int64_t count)
{
    if (FCountPending ? count == FCount : FText == QString::number(count))
        return;
    FCount = count;
    FCountPending = true;
    ScheduleRepaint();
}

void TCounterLabel::ScheduleRepaint()
{
    // One pending repaint is enough, however often the count changes before it.
    if (!FRepaintPending) {
        FRepaintPending = true;
        update();
    }
}

QSize TCounterLabel::sizeHint() const
{
    return QSize(fontMetrics().horizontalAdvance(text()), fontMetrics().height());
}

void TCounterLabel::KeepBeside(QWidget* rowControl, int width, int rightMargin)
{
    FRowControl = rowControl;
    FWidth = width;
    FRightMargin = rightMargin;
    rowControl->installEventFilter(this);
    raise();
    Place();
}

void TCounterLabel::Place()
{
    if (!FRowControl || !parentWidget())
        return;
    const QRect row = FRowControl->geometry();
    setGeometry(parentWidget()->width() - FRightMargin - FWidth, row.top(), FWidth, row.height());
}

bool TCounterLabel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == FRowControl && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        Place();
    return QWidget::eventFilter(watched, event);
}

void TCounterLabel::paintEvent(QPaintEvent*)
{
    FRepaintPending = false;
    QPainter painter(this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

} // namespace vorlix
