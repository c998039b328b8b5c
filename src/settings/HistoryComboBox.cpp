#include "settings/HistoryComboBox.h"

#include <QEvent>
#include <QFocusEvent>
#include <QLineEdit>

namespace vorlix {

THistoryComboBox::THistoryComboBox(QWidget* parent) : QComboBox(parent)
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setCompleter(nullptr);
}

int THistoryComboBox::MaxLength() const
{
    const int len = lineEdit()->maxLength();
    return len >= 32767 ? 0 : len;
}

void THistoryComboBox::SetMaxLength(int value)
{
    lineEdit()->setMaxLength(value <= 0 ? 32767 : value);
}

QString THistoryComboBox::Text() const
{
    return currentText();
}

void THistoryComboBox::SetText(const QString& value)
{
    setEditText(value);
}

QStringList THistoryComboBox::Items() const
{
    QStringList items;
    for (int i = 0; i < count(); ++i)
        items << itemText(i);
    return items;
}

void THistoryComboBox::SetItems(const QStringList& items)
{
    const QString text = Text();
    QComboBox::clear();
    addItems(items);
    SetText(text);
}

void THistoryComboBox::AddToHistory()
{
    const QString text = Text();
    if (text.isEmpty())
        return;
    for (int i = 0; i < count(); ++i)
        if (itemText(i).compare(text, Qt::CaseInsensitive) == 0)
            return;
    while (count() > 0 && count() >= MaxHistory)
        removeItem(count() - 1);
    insertItem(0, text);
    setCurrentIndex(0);
    SetText(text);
}

void THistoryComboBox::Clear()
{
    QComboBox::clear();
    SetText(QString());
}

void THistoryComboBox::focusOutEvent(QFocusEvent* event)
{
    if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason)
        AddToHistory();
    QComboBox::focusOutEvent(event);
}

TAttachedButton::TAttachedButton(QWidget* parent) : QPushButton(parent)
{
    resize(21, 21);
}

void TAttachedButton::SetAttachedControl(QWidget* control)
{
    if (FAttachedControl)
        FAttachedControl->removeEventFilter(this);
    FAttachedControl = control;
    if (FAttachedControl)
        FAttachedControl->installEventFilter(this);
    UpdatePosition();
}

void TAttachedButton::UpdatePosition()
{
    if (!FAttachedControl)
        return;
    const QRect r = FAttachedControl->geometry();
    switch (Position) {
    case TButtonPosition::bpRight:
        setGeometry(r.right() + 1 + Separation, r.top(), width(), r.height());
        break;
    case TButtonPosition::bpLeft:
        setGeometry(r.left() - Separation - width(), r.top(), width(), r.height());
        break;
    case TButtonPosition::bpTop:
        setGeometry(r.left(), r.top() - Separation - height(), r.width(), height());
        break;
    case TButtonPosition::bpBottom:
        setGeometry(r.left(), r.bottom() + 1 + Separation, r.width(), height());
        break;
    }
}

bool TAttachedButton::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == FAttachedControl && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        UpdatePosition();
    return QPushButton::eventFilter(watched, event);
}

} // namespace vorlix
