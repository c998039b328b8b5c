/*
 * An editable combo box keeps a history of entered texts and completes typing from it; a push
 * button keeps itself beside another control. THistoryComboBox routes key presses from its edit
 * field through its own keyPressEvent. A printable key is completed inline from the first row that
 * starts with the typed text, Enter completes and clicks, and Escape goes to the newest row. Other
 * keys restart a single-shot timer whose DelayedSearch completes without clicking. The edit text
 * is the master value: row changes go through SetItemIndex, which puts the text back after
 * QComboBox copies the row in. TAttachedButton follows its control's moves and resizes and, with
 * AttachTwoWay, moves the control after itself.
 */
#include "settings/HistoryComboBox.h"

#include "platform/TypingLimit.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>

namespace vorlix {

namespace {

// Equal ignoring the case of the ASCII letters A to Z only.
bool SameAsciiFold(const QString& a, const QString& b)
{
    // Used for history duplicates: only A to Z fold, so "Ab" and "aB" count as the same entry
    // while "ÄB" and "äb" stay different.
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x >= u'A' && x <= u'Z')
            x = static_cast<char16_t>(x - u'A' + u'a');
        if (y >= u'A' && y <= u'Z')
            y = static_cast<char16_t>(y - u'A' + u'a');
        if (x != y)
            return false;
    }
    return true;
}

// Keys that neither restart the delayed search nor do anything else here.
bool IsInertKey(int key)
{
    switch (key) {
    case Qt::Key_Cancel:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Clear:
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Pause:
    case Qt::Key_CapsLock:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down:
    case Qt::Key_Select:
    case Qt::Key_Print:
    case Qt::Key_Execute:
    case Qt::Key_SysReq:
    case Qt::Key_Insert:
    case Qt::Key_Delete:
    case Qt::Key_Help:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
        return true;
    default:
        // The function keys F1 to F35 are inert as well; Home, End and printable keys are not.
        return key >= Qt::Key_F1 && key <= Qt::Key_F35;
    }
}


// What a screen reader reads of the field. Qt's own combo box interface names
// an editable combo box on Linux by the text it holds, so that a reader says
// "/home/ann/photos" where the field is "Directory"; this one names it by its
// accessible name or its label (a QLabel whose buddy it is, or its group box's
// caption) and gives the text as its value. Its children are the drop-down
// list and the edit field, as with Qt's.
class THistoryComboAccessible : public QAccessibleWidget {
public:
    explicit THistoryComboAccessible(THistoryComboBox* combo) : QAccessibleWidget(combo, QAccessible::ComboBox) {}

    THistoryComboBox* Combo() const { return static_cast<THistoryComboBox*>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return Combo()->Text();
        return QAccessibleWidget::text(t);
    }

    // The edit field counts as a second child only while the box has one.
    int childCount() const override { return Combo()->lineEdit() ? 2 : 1; }
    QAccessibleInterface* child(int index) const override
    {
        if (index == 0)
            return QAccessible::queryAccessibleInterface(Combo()->view());
        if (index == 1 && Combo()->lineEdit())
            return QAccessible::queryAccessibleInterface(Combo()->lineEdit());
        return nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!child)
            return -1;
        if (child->object() == Combo()->view())
            return 0;
        if (Combo()->lineEdit() && child->object() == Combo()->lineEdit())
            return 1;
        return -1;
    }
    QAccessibleInterface* focusChild() const override
    {
        if (QLineEdit* edit = Combo()->lineEdit(); edit && Combo()->hasFocus())
            return QAccessible::queryAccessibleInterface(edit);
        return nullptr;
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.expanded = Combo()->view()->isVisible();
        s.editable = Combo()->isEditable();
        return s;
    }

    QStringList actionNames() const override
    {
        return QStringList{showMenuAction()} + QAccessibleWidget::actionNames();
    }
    // The show-menu action toggles the drop-down list; any other action goes to the base class.
    void doAction(const QString& actionName) override
    {
        if (actionName != showMenuAction()) {
            QAccessibleWidget::doAction(actionName);
            return;
        }
        if (Combo()->view()->isVisible())
            Combo()->hidePopup();
        else
            Combo()->showPopup();
    }
};

QAccessibleInterface* HistoryComboFactory(const QString& className, QObject* object)
{
    // Qt passes the class name from the meta-object, namespace included.
    if (className == QLatin1String("vorlix::THistoryComboBox") && object && object->isWidgetType())
        return new THistoryComboAccessible(static_cast<THistoryComboBox*>(object));
    return nullptr;
}

} // namespace

THistoryComboBox::THistoryComboBox(QWidget* parent) : QComboBox(parent)
{
    // A function-local static installs the factory once per process, on the first box constructed.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(HistoryComboFactory);
        return true;
    }();
    (void)factoryInstalled;
    setEditable(true);
    // With NoInsert, Enter adds no row; the history grows only through AddToHistory.
    setInsertPolicy(QComboBox::NoInsert);
    // Completion is this control's own; Qt's completer would change what typing does.
    setCompleter(nullptr);
    // Keys the edit field receives directly are routed through keyPressEvent by eventFilter.
    lineEdit()->installEventFilter(this);
    Beep = [] { QApplication::beep(); };

    FSearchTimer.setSingleShot(true);
    connect(&FSearchTimer, &QTimer::timeout, this, [this] { DelayedSearch(); });
    // A row picked in the drop-down list: the text is already the row's text.
    connect(this, qOverload<int>(&QComboBox::activated), this, [this](int) {
        Fire(OnClick);
        SelectionChanged();
    });
}

void THistoryComboBox::SetKeyDelay(int value)
{
    // A negative delay is ignored and the old one kept.
    if (value >= 0)
        FKeyDelay = value;
}

int THistoryComboBox::MaxLength() const
{
    return FTypingLimit ? FTypingLimit->MaxChars() : 0;
}

void THistoryComboBox::SetMaxLength(int value)
{
    // A limit for typing only: a restored or completed text is never cut.
    if (!FTypingLimit)
        FTypingLimit = new TTypingLimit(lineEdit(), 0);
    FTypingLimit->SetMaxChars(std::max(value, 0));
}

QString THistoryComboBox::Text() const
{
    return lineEdit()->text();
}

void THistoryComboBox::SetText(const QString& value)
{
    // Skips an equal text so that a no-op write does not reset the field's cursor and selection.
    if (lineEdit()->text() != value)
        lineEdit()->setText(value);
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
    // No row is left selected, and the typed text is kept.
    SetItemIndex(-1);
    SetText(text);
}

void THistoryComboBox::AppendItem(const QString& item)
{
    const QString text = Text();
    addItem(item);
    SetText(text);
}

void THistoryComboBox::SetItemIndex(int index)
{
    // QComboBox copies the selected row into the edit field; the text stays here.
    const QString text = Text();
    setCurrentIndex(index);
    SetText(text);
}

void THistoryComboBox::Fire(const std::function<void(THistoryComboBox*)>& handler)
{
    if (handler)
        handler(this);
}

void THistoryComboBox::AddToHistory()
{
    const QString text = Text();
    // An empty text, or one already in the list (A to Z case ignored), changes nothing.
    if (text.isEmpty())
        return;
    for (int i = 0; i < count(); ++i)
        if (SameAsciiFold(itemText(i), text))
            return;
    // The oldest rows at the end are removed until there is room: with MaxHistory 3 and rows
    // c,b,a, adding "d" gives d,c,b. A MaxHistory of 0 or less still keeps the one new row.
    while (count() > 0 && count() >= MaxHistory)
        removeItem(count() - 1);
    insertItem(0, text);
    SetText(text);
    for (int i = 0; i < count(); ++i)
        if (SameAsciiFold(itemText(i), text)) {
            SetItemIndex(i);
            break;
        }
}

void THistoryComboBox::Clear()
{
    SetText(QString());
    QComboBox::clear();
    setCurrentIndex(-1);
    SetText(QString());
}

int THistoryComboBox::FindPrefix(const QString& text) const
{
    // Takes the first row starting with the text, ignoring case for all letters, unlike the
    // history check; an empty text matches row 0 whenever there is one.
    for (int i = 0; i < count(); ++i)
        if (itemText(i).startsWith(text, Qt::CaseInsensitive))
            return i;
    return -1;
}

void THistoryComboBox::CompleteFromList(bool fromEnter)
{
    const int row = FindPrefix(Text());
    // With a match the field takes the whole row text, selected. Only Enter fires OnClick, and
    // only Enter beeps when nothing matches.
    if (row >= 0) {
        SetText(itemText(row));
        if (fromEnter)
            Fire(OnClick);
        lineEdit()->selectAll();
        SelectionChanged();
    } else if (fromEnter && Beep) {
        Beep();
    }
}

void THistoryComboBox::SelectionChanged()
{
    int found = -1;
    const QString text = Text();
    // Picks the first row equal to the text, case ignored, or no row; e.g. "abc" with rows
    // "ABC","abcd" picks row 0.
    for (int i = 0; i < count() && found < 0; ++i)
        if (itemText(i).compare(text, Qt::CaseInsensitive) == 0)
            found = i;
    // Keep the selection of the edit field: only the row changes.
    QLineEdit* edit = lineEdit();
    const int selStart = edit->selectionStart();
    const int selLength = edit->selectedText().size();
    const int cursor = edit->cursorPosition();
    // The field's selection or cursor is put back only when the row changes, because SetItemIndex
    // rewrites the field; a selectionStart of -1 means no selection, so the cursor is restored.
    if (currentIndex() != found) {
        SetItemIndex(found);
        if (selStart >= 0)
            edit->setSelection(selStart, selLength);
        else
            edit->setCursorPosition(cursor);
    }
    Fire(OnSelectionChange);
}

bool THistoryComboBox::SelectItem(QKeyEvent* event)
{
    QLineEdit* edit = lineEdit();
    // Backspace deletes, drops the row selection but keeps the caret; OnChange fires only if there
    // was something to delete.
    if (event->key() == Qt::Key_Backspace) {
        const bool hadText = edit->hasSelectedText() || edit->cursorPosition() > 0;
        edit->backspace();
        const int caret = edit->cursorPosition();
        SetItemIndex(-1);
        edit->setCursorPosition(caret);
        if (hadText)
            Fire(OnChange);
        return true;
    }
    const QString typed = event->text();
    // Shortcuts and control characters are not completed; false hands the key on to QComboBox.
    if (typed.isEmpty() || event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    for (const QChar c : typed)
        if (c.unicode() < 32 || c.unicode() == 127)
            return false;
    const QString text = edit->text();
    // The candidate is the text before a selection plus the typed text: "pho" plus "t" with row
    // "Photos" gives "phot", completed to "photos" with "os" selected.
    const QString candidate = (edit->hasSelectedText() ? text.left(edit->selectionStart()) : text) + typed;
    // Over the typing limit no completion is made, and the key goes on to the default handling.
    if (MaxLength() > 0 && TTypingLimit::CharCount(candidate) > MaxLength())
        return false;
    const int row = FindPrefix(candidate);
    if (row < 0)
        return false;
    const int oldRow = currentIndex();
    SetItemIndex(row);
    // The typed part keeps its letter case; the completed rest is selected, so
    // that the next character replaces it.
    const QString completed = candidate + itemText(row).mid(candidate.size());
    edit->setText(completed);
    edit->setSelection(static_cast<int>(candidate.size()), static_cast<int>(completed.size() - candidate.size()));
    Fire(OnChange);
    // OnClick and OnSelect fire only when the row changes.
    if (oldRow != row) {
        Fire(OnClick);
        Fire(OnSelect);
    }
    return true;
}

void THistoryComboBox::keyPressEvent(QKeyEvent* event)
{
    FLastKeyWasBackspace = false;
    const int key = event->key();
    bool search = true;
    bool consumed = false;
    switch (key) {
    case Qt::Key_Backspace:
        FLastKeyWasBackspace = true;
        search = false;
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        CompleteFromList(true);
        consumed = true;
        break;
    case Qt::Key_Escape:
        if (count() > 0 && currentIndex() != 0)
            setCurrentIndex(0); // shows the newest entry
        Fire(OnChange);
        consumed = true;
        break;
    default:
        // Home and End keep their editing meaning (StandardHomeEnd).
        search = !IsInertKey(key);
        break;
    }
    // Backspace, Enter, Escape and the inert keys do not restart the timer; any other key restarts
    // it, even one that completes at once.
    if (search && AutoSearch)
        FSearchTimer.start(FKeyDelay);
    if (consumed) {
        event->accept();
        return;
    }
    if (AutoComplete && SelectItem(event)) {
        event->accept();
        return;
    }
    // FForwarding makes the edit field's filter let this key through instead of sending it back
    // here; the previous value is restored, which keeps nested calls right.
    const bool wasForwarding = FForwarding;
    FForwarding = true;
    QComboBox::keyPressEvent(event);
    FForwarding = wasForwarding;
}

void THistoryComboBox::DelayedSearch()
{
    // A timer still running when Backspace is pressed completes nothing.
    if (FLastKeyWasBackspace)
        return;
    QLineEdit* edit = lineEdit();
    // After completion the selection runs from the old caret or selection start to the end: caret
    // 3 before "photos" is completed selects "tos".
    const int start = edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
    CompleteFromList(false);
    edit->setSelection(start, static_cast<int>(edit->text().size()) - start);
}

void THistoryComboBox::focusOutEvent(QFocusEvent* event)
{
    // Only a move to another control of the same window records the text; a popup
    // (the drop-down list, a context menu) or another window taking the focus does not.
    if (event->reason() != Qt::PopupFocusReason) {
        QWidget* next = QApplication::focusWidget();
        // The focus must go to a widget other than this box or its children, in the same window.
        if (next && next != this && !isAncestorOf(next) && next->window() == window())
            AddToHistory();
    }
    QComboBox::focusOutEvent(event);
}

bool THistoryComboBox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == lineEdit()) {
        // Keys sent to the edit field itself go through the same handling.
        if (event->type() == QEvent::KeyPress && !FForwarding) {
            keyPressEvent(static_cast<QKeyEvent*>(event));
            return true;
        }
    }
    return QComboBox::eventFilter(watched, event);
}

// ---------------------------------------------------------------- TAttachedButton

TAttachedButton::TAttachedButton(QWidget* parent) : QPushButton(parent)
{
    // The default size is 21x21; UpdatePosition later stretches one side to the control's height
    // or width.
    resize(21, 21);
}

void TAttachedButton::SetAttachedControl(QWidget* control)
{
    // The old control is unhooked before the new one is hooked.
    if (FAttachedControl) {
        FAttachedControl->removeEventFilter(this);
        disconnect(FDestroyedConnection);
    }
    FAttachedControl = control;
    if (FAttachedControl) {
        FAttachedControl->installEventFilter(this);
        // Clears the pointer when the control is destroyed, so later events and placements skip
        // it.
        FDestroyedConnection = connect(FAttachedControl, &QObject::destroyed, this, [this] {
            FAttachedControl = nullptr;
        });
    }
    UpdatePosition();
}

void TAttachedButton::SetPosition(TButtonPosition value)
{
    Position = value;
    UpdatePosition();
}

void TAttachedButton::SetSeparation(int value)
{
    Separation = value;
    UpdatePosition();
}

namespace {

// The control's bounds in the coordinates of `widget`'s parent.
QRect BoundsIn(const QWidget* control, const QWidget* widget)
{
    QRect r = control->geometry();
    const QWidget* from = control->parentWidget();
    const QWidget* to = widget->parentWidget();
    // Maps through global coordinates only when the parents differ and both exist; otherwise the
    // geometry is used as it is.
    if (from != to && from && to)
        r.moveTopLeft(to->mapFromGlobal(from->mapToGlobal(r.topLeft())));
    return r;
}

} // namespace

void TAttachedButton::UpdatePosition()
{
    if (!FAttachedControl || FPlacing)
        return;
    // FPlacing stops the move and resize events caused here from moving the control back through
    // the two-way handlers. Example: control at 10,20 size 200x24, bpRight, Separation 2, button
    // width 21 puts the button at 212,20 size 21x24.
    FPlacing = true;
    const QRect c = BoundsIn(FAttachedControl, this);
    const int L = c.x(), T = c.y(), R = c.x() + c.width(), B = c.y() + c.height();
    switch (Position) {
    case TButtonPosition::bpRight:
        setGeometry(R + Separation, T, width(), B - T);
        break;
    case TButtonPosition::bpLeft:
        setGeometry(L - width() - Separation, T, width(), B - T);
        break;
    case TButtonPosition::bpTop:
        setGeometry(L, T - height() - Separation, R - L, height());
        break;
    case TButtonPosition::bpBottom:
        setGeometry(L, B + Separation, R - L, height());
        break;
    }
    FPlacing = false;
}

void TAttachedButton::UpdateControlPosition()
{
    // Only works when button and control share a parent, as the button's geometry is used directly
    // as the control's coordinates.
    if (!FAttachedControl || FPlacing || FAttachedControl->parentWidget() != parentWidget())
        return;
    FPlacing = true;
    const QRect b = geometry();
    const int l = b.x(), t = b.y(), r = b.x() + b.width(), bottom = b.y() + b.height();
    const QRect c = FAttachedControl->geometry();
    // The inverse of UpdatePosition: the control keeps its own width (or height) and takes the
    // button's other extent.
    switch (Position) {
    case TButtonPosition::bpRight:
        FAttachedControl->setGeometry(l - Separation - c.width(), t, c.width(), bottom - t);
        break;
    case TButtonPosition::bpLeft:
        FAttachedControl->setGeometry(r + Separation, t, c.width(), bottom - t);
        break;
    case TButtonPosition::bpTop:
        FAttachedControl->setGeometry(l, bottom + Separation, r - l, c.height());
        break;
    case TButtonPosition::bpBottom:
        FAttachedControl->setGeometry(l, t - Separation - c.height(), r - l, c.height());
        break;
    }
    FPlacing = false;
}

bool TAttachedButton::eventFilter(QObject* watched, QEvent* event)
{
    // A show of the control also places the button, since it may have been moved while hidden.
    if (watched == FAttachedControl &&
        (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Show))
        UpdatePosition();
    return QPushButton::eventFilter(watched, event);
}

void TAttachedButton::showEvent(QShowEvent* event)
{
    QPushButton::showEvent(event);
    // Placed again once the button is shown, as the control's geometry may have changed before.
    UpdatePosition();
}

void TAttachedButton::moveEvent(QMoveEvent* event)
{
    QPushButton::moveEvent(event);
    // Only with AttachTwoWay does moving or resizing the button move the control.
    if (AttachTwoWay)
        UpdateControlPosition();
}

void TAttachedButton::resizeEvent(QResizeEvent* event)
{
    QPushButton::resizeEvent(event);
    if (AttachTwoWay)
        UpdateControlPosition();
}

} // namespace vorlix
