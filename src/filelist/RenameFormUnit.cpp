#include "filelist/RenameFormUnit.h"

#include "platform/FramePlacement.h"
#include "platform/TypingLimit.h"

#include <algorithm>
#include <utility>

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

    // Each field is named by the label above it, for screen readers.
    for (const auto& [label, edit] : {std::pair{Label1, DirectoryEdit}, std::pair{Label2, FilenameOldEdit},
                                      std::pair{Label3, FilenameNewEdit}}) {
        label->setBuddy(edit);
        edit->setAccessibleName(label->text());
    }

    // The limit holds for typing and pasting; text the program puts in stays whole.
    new TTypingLimit(FilenameNewEdit, MaxTypedLength);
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

} // namespace vorlix
