#pragma once
// THistoryComboBox: an editable drop-down field with a newest-first history that
// completes typed text from it. TAttachedButton: a small button that keeps itself
// beside another control.

#include <QComboBox>
#include <QPushButton>
#include <QStringList>

namespace vorlix {

class THistoryComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit THistoryComboBox(QWidget* parent = nullptr);

    int MaxHistory = 5;
    bool AutoComplete = false;
    bool AutoSearch = true;

    int MaxLength() const;
    void SetMaxLength(int value); // 0 = no limit

    QString Text() const;
    void SetText(const QString& value);
    QStringList Items() const;
    void SetItems(const QStringList& items);

    // Puts the current text at the top of the history unless it is empty or
    // listed already (ignoring case); keeps at most MaxHistory entries.
    void AddToHistory();
    // Empties the text and the history.
    void Clear();

protected:
    void focusOutEvent(QFocusEvent* event) override;
};

enum class TButtonPosition { bpRight, bpLeft, bpTop, bpBottom };

class TAttachedButton : public QPushButton {
    Q_OBJECT
public:
    explicit TAttachedButton(QWidget* parent = nullptr);

    QWidget* AttachedControl() const { return FAttachedControl; }
    void SetAttachedControl(QWidget* control);
    TButtonPosition Position = TButtonPosition::bpRight;
    int Separation = 1;
    bool AttachTwoWay = false;

    // Moves the button beside its control, at the control's height.
    void UpdatePosition();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* FAttachedControl = nullptr;
};

} // namespace vorlix
