#pragma once
// THistoryComboBox: an editable drop-down field with a newest-first history that
// completes typed text from it. TAttachedButton: a small button that keeps itself
// beside another control.

#include <functional>

#include <QComboBox>
#include <QPushButton>
#include <QStringList>
#include <QTimer>


namespace vorlix {

class TTypingLimit;

class THistoryComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit THistoryComboBox(QWidget* parent = nullptr);

    // Most entries that AddToHistory leaves in the list.
    int MaxHistory = 5;
    // Complete at once while characters are typed.
    bool AutoComplete = false;
    // Complete after a pause in typing (KeyDelay milliseconds).
    bool AutoSearch = true;
    // Home and End keep their editing meaning.
    bool StandardHomeEnd = true;

    int KeyDelay() const { return FKeyDelay; }
    // A negative delay is refused; the old one stays.
    void SetKeyDelay(int value);

    int MaxLength() const;
    void SetMaxLength(int value); // 0 = no limit

    // The edit field.
    QString Text() const;
    void SetText(const QString& value);
    // The history, newest first. Setting it keeps the edit text.
    QStringList Items() const;
    void SetItems(const QStringList& items);
    // Appends an entry at the end; the edit text stays.
    void AppendItem(const QString& item);
    // The selected list row, -1 for none. Setting it keeps the edit text.
    int ItemIndex() const { return currentIndex(); }
    void SetItemIndex(int index);

    // Puts the current text at the top of the history unless it is empty or
    // listed already (ASCII letters compared ignoring case); keeps at most
    // MaxHistory entries.
    void AddToHistory();
    // Empties the text and the history.
    void Clear();
    // Replaces the text by the first entry that starts with it (ignoring case);
    // from Enter, beeps when there is none.
    void CompleteFromList(bool fromEnter);
    // Points the item index at the first entry equal to the text (ignoring case).
    void SelectionChanged();

    bool LastKeyWasBackspace() const { return FLastKeyWasBackspace; }
    // A delayed search is waiting for its timer.
    bool SearchPending() const { return FSearchTimer.isActive(); }

    // Notifications; the main window assigns none of them.
    std::function<void(THistoryComboBox* Sender)> OnChange;
    std::function<void(THistoryComboBox* Sender)> OnClick;
    std::function<void(THistoryComboBox* Sender)> OnSelect;
    std::function<void(THistoryComboBox* Sender)> OnSelectionChange;
    // The platform's default beep; tests replace it to hear it.
    std::function<void()> Beep;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The immediate completion of one typed character; true when it consumed it.
    bool SelectItem(QKeyEvent* event);
    void DelayedSearch();
    // The first entry that starts with `text`, ignoring case; -1 when none.
    int FindPrefix(const QString& text) const;
    void Fire(const std::function<void(THistoryComboBox*)>& handler);

    int FKeyDelay = 500;
    TTypingLimit* FTypingLimit = nullptr; // the typing limit of MaxLength, owned by the edit field
    bool FForwarding = false; // a key is being handed on to the edit field
    bool FLastKeyWasBackspace = false;
    QTimer FSearchTimer;
};

enum class TButtonPosition { bpRight, bpLeft, bpTop, bpBottom };

class TAttachedButton : public QPushButton {
    Q_OBJECT
public:
    explicit TAttachedButton(QWidget* parent = nullptr);

    QWidget* AttachedControl() const { return FAttachedControl; }
    void SetAttachedControl(QWidget* control);
    // Where the button sits beside its control and the gap between them. After
    // changing the fields directly call UpdatePosition(); the setters do it.
    TButtonPosition Position = TButtonPosition::bpRight;
    int Separation = 1;
    // Moving or resizing the button moves or resizes the control too.
    bool AttachTwoWay = false;
    void SetPosition(TButtonPosition value);
    void SetSeparation(int value);

    // Moves the button beside its control, at the control's height (or width).
    void UpdatePosition();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Moves the control to the button by the rule read the other way round.
    void UpdateControlPosition();

    QWidget* FAttachedControl = nullptr;
    QMetaObject::Connection FDestroyedConnection;
    // Set while one of the two is being placed, so they do not chase each other.
    bool FPlacing = false;
};

} // namespace vorlix
