#include "filelist/RenameFormUnit.h"

#include "platform/FramePlacement.h"

#include <algorithm>

#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QShowEvent>

namespace vorlix {

namespace {

// Design geometry of the client area (pixels).
constexpr int ClientWidth = 492;
constexpr int ClientHeight = 178;
constexpr int EditLeft = 11;
constexpr int EditWidth = 470;
constexpr int EditHeight = 21;
constexpr int RowTop[] = {8, 50, 92}; // label top of each of the three rows
constexpr int LabelHeight = 15;

// Characters of a text: code points, a surrogate pair counting once.
int CharCount(QStringView text)
{
    int count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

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

QLineEdit* MakeEdit(QWidget* parent, const char* name, int row)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setGeometry(EditLeft, RowTop[row] + LabelHeight + 1, EditWidth, EditHeight);
    return edit;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption, int row)
{
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(EditLeft, RowTop[row], EditWidth, LabelHeight);
    return label;
}

// A read-only field in the window's background colour that the Tab key passes by
// (a click still focuses it, so that its text can be selected and copied).
void MakeReadOnly(QLineEdit* edit)
{
    edit->setReadOnly(true);
    edit->setFocusPolicy(Qt::ClickFocus);
    QPalette pal = edit->palette();
    pal.setColor(QPalette::Base, pal.color(QPalette::Window));
    edit->setPalette(pal);
}

} // namespace

TRenameForm::TRenameForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("RenameForm"));
    setWindowTitle(QStringLiteral("Rename"));
    // A tool window: small title bar with a close box, no other buttons, fixed size.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(ClientWidth, ClientHeight);
    setContentsMargins(5, 5, 5, 5);

    Label1 = MakeLabel(this, "Label1", QStringLiteral("Directory"), 0);
    DirectoryEdit = MakeEdit(this, "DirectoryEdit", 0);
    MakeReadOnly(DirectoryEdit);
    Label2 = MakeLabel(this, "Label2", QStringLiteral("Old filename"), 1);
    FilenameOldEdit = MakeEdit(this, "FilenameOldEdit", 1);
    MakeReadOnly(FilenameOldEdit);
    Label3 = MakeLabel(this, "Label3", QStringLiteral("New filename"), 2);
    FilenameNewEdit = MakeEdit(this, "FilenameNewEdit", 2);

    Button1 = new QPushButton(QStringLiteral("&Ok"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(EditLeft + EditWidth - 75, ClientHeight - 5 - 8 - 25, 75, 25);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);

    QWidget::setTabOrder(FilenameNewEdit, Button1);

    connect(FilenameNewEdit, &QLineEdit::textChanged, this,
            [this] { FAcceptedText = FilenameNewEdit->text(); });
    connect(FilenameNewEdit, &QLineEdit::textEdited, this, [this](const QString& text) { LimitTypedText(text); });
}

TRenameForm::~TRenameForm() = default;

void TRenameForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Over the middle of the main window: frame on frame, once the window manager
    // has framed the dialog.
    if (!event->spontaneous() && parentWidget())
        CentreFrame(this, parentWidget()->window()->frameGeometry());
    FilenameNewEdit->setFocus(Qt::OtherFocusReason);
}

void TRenameForm::LimitTypedText(const QString& edited)
{
    const QString& before = FAcceptedText;
    // Where the edit happened. What was typed or pasted ends at the cursor, so the
    // text behind the cursor is the unchanged end when the text before the edit
    // ends with it; otherwise (an undo, say) fall back to the longest common end.
    const qsizetype cursor = FilenameNewEdit->cursorPosition();
    qsizetype suffix = edited.size() - cursor;
    if (suffix > before.size() || !before.endsWith(QStringView(edited).right(suffix))) {
        suffix = 0;
        const qsizetype shortest = std::min(before.size(), edited.size());
        while (suffix < shortest && before[before.size() - 1 - suffix] == edited[edited.size() - 1 - suffix])
            ++suffix;
    }
    const qsizetype prefixLimit = std::min(edited.size(), before.size()) - suffix;
    qsizetype prefix = 0;
    while (prefix < prefixLimit && before[prefix] == edited[prefix])
        ++prefix;
    // Never split a surrogate pair.
    if (prefix > 0 && edited[prefix - 1].isHighSurrogate())
        --prefix;
    if (suffix > 0 && edited[edited.size() - suffix].isLowSurrogate())
        --suffix;

    const QStringView inserted = QStringView(edited).mid(prefix, edited.size() - prefix - suffix);
    if (inserted.isEmpty())
        return; // only removed: always allowed
    const QStringView removed = QStringView(before).mid(prefix, before.size() - prefix - suffix);
    const int kept = CharCount(before) - CharCount(removed);
    const int room = MaxTypedLength - kept;
    const int insertedChars = CharCount(inserted);
    if (insertedChars <= room)
        return;

    const QString previous = before;
    if (room <= 0) {
        // Nothing more can be typed: the keystroke or paste does nothing at all.
        FilenameNewEdit->setText(previous);
        FilenameNewEdit->setCursorPosition(static_cast<int>(prefix));
        return;
    }
    // Only as much of a paste as fits is taken.
    const qsizetype units = UnitsOfChars(inserted, room);
    const QString limited = edited.left(prefix) + inserted.left(units).toString() + edited.right(suffix);
    FilenameNewEdit->setText(limited);
    FilenameNewEdit->setCursorPosition(static_cast<int>(prefix + units));
}

} // namespace vorlix
