#pragma once
// TRenameForm: the small dialog of a rename by hand. It has no behaviour of its
// own beyond its design: the main window fills it, shows it and reads it.

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

namespace vorlix {

class TRenameForm : public QDialog {
    Q_OBJECT
public:
    // At most this many characters can be typed into FilenameNewEdit. Characters
    // are Unicode code points, so a character outside the basic plane counts once.
    static constexpr int MaxTypedLength = 59;

    explicit TRenameForm(QWidget* parent = nullptr);
    ~TRenameForm() override;

    QLabel* Label1 = nullptr; // "Directory"
    QLineEdit* DirectoryEdit = nullptr;
    QLabel* Label2 = nullptr; // "Old filename"
    QLineEdit* FilenameOldEdit = nullptr;
    QLabel* Label3 = nullptr; // "New filename"
    QLineEdit* FilenameNewEdit = nullptr;
    QPushButton* Button1 = nullptr; // "&Ok"

protected:
    void showEvent(QShowEvent* event) override;
};

} // namespace vorlix
