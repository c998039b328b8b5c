#pragma once
// A typing limit for a one-line edit: the user cannot type or paste the text
// beyond a number of characters, while text that the program puts in (a
// restored setting, a history entry) is never cut. QLineEdit::setMaxLength cuts
// both, so it is not used for such fields.

#include <QObject>
#include <QString>

class QLineEdit;

namespace vorlix {

class TTypingLimit final : public QObject {
public:
    // Watches the edit; 0 characters means no limit.
    TTypingLimit(QLineEdit* edit, int maxChars);
    int MaxChars() const { return FMaxChars; }
    void SetMaxChars(int maxChars) { FMaxChars = maxChars; }

    // Characters of a text: code points, a surrogate pair counting once.
    static int CharCount(QStringView text);

private:
    void Limit(const QString& edited);

    QLineEdit* FEdit;
    int FMaxChars;
    QString FAccepted; // the text as it was before the edit in hand
};

} // namespace vorlix
