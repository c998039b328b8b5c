#pragma once
// TCounterLabel: a right-aligned one-line text for the counters of the "Found" box.
// A scan rewrites a counter for every file it lists, so setting the text only
// stores it and schedules a repaint: no layout work, no text measuring. A count
// is stored as a number and written out in decimal when it is read or painted.
// Screen readers hear the counter by what it counts and its number ("Is
// renamed: 2409"), told of changes at most once per short interval.

#include <QWidget>

#include <cstdint>

namespace vorlix {

class TNameChangeNotice;

class TCounterLabel : public QWidget {
    Q_OBJECT
public:
    explicit TCounterLabel(const QString& text, QWidget* parent = nullptr);

    const QString& text() const;
    void setText(const QString& text);
    // Shows the count in decimal digits.
    void SetCount(std::int64_t count);

    // What the counter counts, the first part of its accessible name.
    const QString& Caption() const { return FCaption; }
    void SetCaption(const QString& caption);
    // "Caption: text", or the text alone while there is no caption.
    QString AccessibleName() const;

    QSize sizeHint() const override;

    // Keeps the counter on the row of another control (a sibling) and at the right
    // edge of their parent, width pixels wide; the two may overlap.
    void KeepBeside(QWidget* rowControl, int width, int rightMargin);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    mutable QString FText;
    std::int64_t FCount = 0;
    mutable bool FCountPending = false; // FText does not show FCount yet
    void ScheduleRepaint();
    QString FCaption;
    TNameChangeNotice* FNameNotice = nullptr;
    bool FRepaintPending = false;
    QWidget* FRowControl = nullptr;
    int FWidth = 0;
    int FRightMargin = 0;
    void Place();
};

} // namespace vorlix
