#include "platform/TypingLimit.h"

#include <algorithm>

#include <QLineEdit>

namespace vorlix {

namespace {

// The length, in UTF-16 units, of the first `chars` characters of a text.
qsizetype UnitsOfChars(QStringView text, int chars)
{
    qsizetype i = 0;
    while (i < text.size() && chars > 0) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        ++i;
        --chars;
    }
    return i;
}

} // namespace

int TTypingLimit::CharCount(QStringView text)
{
    int count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

TTypingLimit::TTypingLimit(QLineEdit* edit, int maxChars) : QObject(edit), FEdit(edit), FMaxChars(maxChars)
{
    FAccepted = edit->text();
    // textChanged follows every change, the program's too; textEdited follows the
    // user's only, and comes first, so FAccepted is still the text before the edit.
    // (textChanged is read from the edit: after a limited edit its argument is stale.)
    connect(edit, &QLineEdit::textChanged, this, [this] { FAccepted = FEdit->text(); });
    connect(edit, &QLineEdit::textEdited, this, [this](const QString& text) { Limit(text); });
}

void TTypingLimit::Limit(const QString& edited)
{
    if (FMaxChars <= 0)
        return;
    const QString before = FAccepted;
    // The edit replaced the middle of the old text: find the unchanged start and end.
    const qsizetype shortest = std::min(before.size(), edited.size());
    qsizetype prefix = 0;
    while (prefix < shortest && before[prefix] == edited[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < shortest - prefix && before[before.size() - 1 - suffix] == edited[edited.size() - 1 - suffix])
        ++suffix;
    // The cursor stands after what was typed; trust it where it fits.
    const qsizetype cursor = FEdit->cursorPosition();
    if (cursor >= prefix && edited.size() - cursor <= suffix)
        suffix = edited.size() - cursor;
    // Never split a surrogate pair.
    if (prefix > 0 && edited[prefix - 1].isHighSurrogate())
        --prefix;
    if (suffix > 0 && edited[edited.size() - suffix].isLowSurrogate())
        --suffix;
    const QStringView inserted = QStringView(edited).mid(prefix, edited.size() - prefix - suffix);
    if (inserted.isEmpty())
        return; // only removed: always allowed
    const QStringView removed = QStringView(before).mid(prefix, before.size() - prefix - suffix);
    const int room = FMaxChars - (CharCount(before) - CharCount(removed));
    if (CharCount(inserted) <= room)
        return;
    if (room <= 0) {
        FEdit->setText(before); // nothing more can be typed
        FEdit->setCursorPosition(static_cast<int>(prefix));
        return;
    }
    const qsizetype units = UnitsOfChars(inserted, room); // as much of a paste as fits
    FEdit->setText(edited.left(prefix) + inserted.left(units).toString() + edited.right(suffix));
    FEdit->setCursorPosition(static_cast<int>(prefix + units));
}

} // namespace vorlix
