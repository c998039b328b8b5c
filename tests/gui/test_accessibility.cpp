// What screen readers get from the window: the names of its controls, the rows
// of the result list, and the events that tell a reader what changed. (The
// end-to-end suite reads the same through a real AT-SPI client.)
#include <QtTest>

#include <QAbstractItemView>
#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>

#include <string>
#include <vector>

#include "filelist/CounterLabel.h"
#include "filelist/FilesListBox.h"
#include "filelist/RenameFormUnit.h"
#include "settings/HistoryComboBox.h"
#include "support/TestSupport.h"

using namespace vorlix;
using namespace vorlix::test;

namespace {

QAccessibleInterface* Iface(QObject* object)
{
    return QAccessible::queryAccessibleInterface(object);
}

QString Name(QObject* object)
{
    QAccessibleInterface* iface = Iface(object);
    return iface ? iface->text(QAccessible::Name) : QStringLiteral("<no interface>");
}

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT
private slots:
    void controlsNamedByTheCaptionsShown()
    {
        TFormFixture f;
        TVorlixForm& w = *f.Form;
        f.ShowActive();
        // A combo box is named by its label whatever it holds; the text is its value.
        w.HistoryComboBoxDirectory->SetText(QStringLiteral("/srv/photos"));
        w.CustomReplaceOldValueEdit->SetText(QStringLiteral("IMG_"));

        struct TCase {
            QObject* Object;
            QAccessible::Role Role;
            QString Name;
        };
        const TCase cases[] = {
            {w.HistoryComboBoxDirectory, QAccessible::ComboBox, QStringLiteral("Directory")},
            {w.HistoryComboBoxDirectory->lineEdit(), QAccessible::EditableText, QStringLiteral("Directory")},
            {w.FilemaskHistoryComboBox, QAccessible::ComboBox, QStringLiteral("Search file mask")},
            {w.CustomReplaceOldValueEdit, QAccessible::ComboBox, QStringLiteral("Part of filename")},
            {w.CustomReplaceNewValueEdit, QAccessible::ComboBox, QStringLiteral("Replace by")},
            {w.CustomReplaceNewValueEdit->lineEdit(), QAccessible::EditableText, QStringLiteral("Replace by")},
            {w.AttachedButtonSource, QAccessible::Button, QStringLiteral("Browse for directory")},
            {w.StartButton, QAccessible::Button, QStringLiteral("Search")},
            {w.RenameUppercaseCheckBox, QAccessible::CheckBox, QStringLiteral("Make sentencecase (all uppercase)")},
            {w.RenameLowercaseCheckBox, QAccessible::CheckBox, QStringLiteral("Make sentencecase (all lowercase)")},
            {w.CheckUppercaseCheckBox, QAccessible::CheckBox, QStringLiteral("Check all chars uppercase")},
            {w.CountNoNeedToRenameLabel, QAccessible::StaticText, QStringLiteral("No need to rename: 0")},
            {w.CountIsRenamedLabel, QAccessible::StaticText, QStringLiteral("Is renamed: 0")},
            {w.CountMustBeRenamedLabel, QAccessible::StaticText, QStringLiteral("Must be renamed: 0")},
            {w.StatusBar, QAccessible::StatusBar, QString()},
            {w.FilesListBox, QAccessible::List, QStringLiteral("Files")},
        };
        for (const TCase& c : cases) {
            QAccessibleInterface* iface = Iface(c.Object);
            QVERIFY2(iface, qPrintable(c.Object->objectName()));
            QCOMPARE(iface->role(), c.Role);
            QCOMPARE(iface->text(QAccessible::Name), c.Name);
        }
        QCOMPARE(Iface(w.HistoryComboBoxDirectory)->text(QAccessible::Value), QStringLiteral("/srv/photos"));
        QCOMPARE(Iface(w.CustomReplaceOldValueEdit)->text(QAccessible::Value), QStringLiteral("IMG_"));
        QCOMPARE(Iface(w.CountMustBeRenamedLabel)->text(QAccessible::Value), QStringLiteral("0"));
        // The drop-down list and the edit field are the combo box's children.
        QAccessibleInterface* combo = Iface(w.FilemaskHistoryComboBox);
        QCOMPARE(combo->childCount(), 2);
        QCOMPARE(combo->child(1)->object(), w.FilemaskHistoryComboBox->lineEdit());
        QCOMPARE(combo->indexOfChild(combo->child(0)), 0);
        QCOMPARE(combo->indexOfChild(combo->child(1)), 1);
        QVERIFY(combo->state().editable && combo->state().expandable);
        // Only the names differ: the captions on screen stay as they are.
        QCOMPARE(w.RenameUppercaseCheckBox->text(), QStringLiteral("Make sentencecase"));
        QCOMPARE(w.RenameLowercaseCheckBox->text(), QStringLiteral("Make sentencecase"));

        // Tab reaches Start after the last box that takes the focus before it
        // (the disabled repair and custom replace controls are passed by).
        w.CheckDoubleSpaceCheckBox->setFocus();
        QTRY_VERIFY(w.CheckDoubleSpaceCheckBox->hasFocus());
        QTest::keyClick(w.CheckDoubleSpaceCheckBox, Qt::Key_Tab);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.StartButton));
        QVERIFY(Iface(w.StartButton)->state().focused);
    }

    // (Offscreen Qt has no accessibility bridge and sends readers no events; the
    // end-to-end suite listens to them on the real bus.)
    void countersAndStatusBarReadAsShown()
    {
        TTempTree tree;
        tree.File("A.TXT");
        tree.File("b.txt");
        tree.File("C.DOC");
        TFormFixture f;
        TVorlixForm& w = *f.Form;
        f.ShowActive();
        w.HistoryComboBoxDirectory->SetText(DisplayPath(tree.Root()));
        w.StartButton->click(); // a check-only run

        QCOMPARE(Name(w.CountNoNeedToRenameLabel), QStringLiteral("No need to rename: 1"));
        QCOMPARE(Name(w.CountIsRenamedLabel), QStringLiteral("Is renamed: 0"));
        QCOMPARE(Name(w.CountMustBeRenamedLabel), QStringLiteral("Must be renamed: 2"));

        // The status bar reads as the message it shows: the selected row's note.
        const int red = w.FilesListBox->IndexOf(tree.Path("A.TXT"));
        QVERIFY(red >= 0);
        w.FilesListBox->SetItemIndex(red);
        QCOMPARE(w.StatusBar->currentMessage(), QStringLiteral("Would be renamed to A.txt"));
        QCOMPARE(Name(w.StatusBar), w.StatusBar->currentMessage());
        w.StatusBar->clearMessage();
        QCOMPARE(Name(w.StatusBar), QString());
    }

    void listRowsForReaders()
    {
        TTempTree tree;
        tree.File("A.TXT");
        tree.File("b.txt");
        tree.File("c.txt");
        TFormFixture f;
        TVorlixForm& w = *f.Form;
        f.ShowActive();
        w.HistoryComboBoxDirectory->SetText(DisplayPath(tree.Root()));
        w.StartButton->click();

        QAccessibleInterface* list = Iface(w.FilesListBox);
        QAccessibleTableInterface* table = list->tableInterface();
        QVERIFY(table);
        QCOMPARE(table->rowCount(), 3);
        QCOMPARE(list->childCount(), 3);
        const int red = w.FilesListBox->IndexOf(tree.Path("A.TXT"));
        const int green = w.FilesListBox->IndexOf(tree.Path("b.txt"));
        QAccessibleInterface* redRow = table->cellAt(red, 0);
        QCOMPARE(redRow->role(), QAccessible::ListItem);
        QCOMPARE(redRow->text(QAccessible::Name), QString::fromStdString(tree.Path("A.TXT")));
        QCOMPARE(redRow->text(QAccessible::Description), QStringLiteral("Must be renamed. Would be renamed to A.txt"));
        QCOMPARE(table->cellAt(green, 0)->text(QAccessible::Description), QStringLiteral("No need to rename"));
        QCOMPARE(list->indexOfChild(redRow), red);

        // Selecting through the table selects the row on screen.
        QVERIFY(table->selectRow(red));
        QCOMPARE(w.FilesListBox->ItemIndex(), red);
        QVERIFY(redRow->state().selected);
        QCOMPARE(table->selectedRows(), QList<int>{red});
        QVERIFY(table->selectRow(green));
        QVERIFY(!redRow->state().selected);

        // A row's interface stays with its file while a row is added above it.
        const int before = table->rowCount();
        QVERIFY(w.FilesListBox->Add(tree.Root() + "0-first.txt", fsNoNeedToRename));
        QCOMPARE(table->rowCount(), before + 1);
        QCOMPARE(redRow->text(QAccessible::Name), QString::fromStdString(tree.Path("A.TXT")));
        QCOMPARE(list->indexOfChild(redRow), w.FilesListBox->IndexOf(tree.Path("A.TXT")));

        // A list item of another list is not one of its rows.
        w.HistoryComboBoxDirectory->SetItems({QStringLiteral("/one"), QStringLiteral("/two")});
        QAccessibleInterface* dropDown = Iface(w.HistoryComboBoxDirectory->view());
        QVERIFY(dropDown && dropDown->childCount() > 0);
        QAccessibleInterface* foreign = dropDown->child(dropDown->childCount() - 1);
        QVERIFY(foreign);
        QCOMPARE(list->indexOfChild(foreign), -1);

        // A new scan lists the files afresh; a row interface from before reads as gone.
        w.StartButton->click();
        QCOMPARE(table->rowCount(), 3);
        QAccessibleInterface* again = table->cellAt(w.FilesListBox->IndexOf(tree.Path("A.TXT")), 0);
        QVERIFY(again && again->isValid());
        QCOMPARE(again->text(QAccessible::Name), QString::fromStdString(tree.Path("A.TXT")));
    }

    void renameDialogFieldsNamedByTheirLabels()
    {
        TRenameForm dialog;
        const std::pair<QLabel*, QLineEdit*> fields[] = {
            {dialog.Label1, dialog.DirectoryEdit},
            {dialog.Label2, dialog.FilenameOldEdit},
            {dialog.Label3, dialog.FilenameNewEdit},
        };
        for (const auto& [label, edit] : fields) {
            QCOMPARE(Name(edit), label->text());
            QCOMPARE(label->buddy(), static_cast<QWidget*>(edit));
        }
        QCOMPARE(Name(dialog.FilenameNewEdit), QStringLiteral("New filename"));
    }
};

QTEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"
