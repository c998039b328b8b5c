// The history combo boxes of the real window, driven with real key and focus events.
#include <QtTest>

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>

#include "app/VorlixFormUnit.h"
#include "settings/ComponentState.h"
#include "settings/HistoryComboBox.h"
#include "support/TestSupport.h"

using namespace vorlix;
using vorlix::test::ReadAll;
using vorlix::test::TFormFixture;

// Each slot builds its own TFormFixture, so every test starts from a fresh form. The combo boxes
// it drives are fields of that form, and they are used through the form rather than built alone.
class TestHistoryCombo : public QObject {
    Q_OBJECT
private slots:
    void AddToHistory_data();
    void AddToHistory();
    void FocusMovingToAnotherControlAddsToHistory();
    void ImmediateCompletionThenDelayedSearch();
    void BackspaceRemovesCompletionForGood();
    void TypingWithoutMatchInsertsNormally();
    void Enter_data();
    void Enter();
    void EscShowsNewestEntry();
    void ClearHistoryClearsOnlyTheBoxItWasOpenedOn();
    void BrowseButtonStaysBesideDirectoryField();
};

// Each row gives the list already stored, the text in the field when AddToHistory runs, and the
// list expected afterwards.
void TestHistoryCombo::AddToHistory_data()
{
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    const QStringList ten = {QStringLiteral("9"), QStringLiteral("8"), QStringLiteral("7"), QStringLiteral("6"),
                             QStringLiteral("5"), QStringLiteral("4"), QStringLiteral("3"), QStringLiteral("2"),
                             QStringLiteral("1"), QStringLiteral("0")};
    QTest::newRow("new text on top")
        << QStringList{QStringLiteral("/a")} << "/b" << QStringList{QStringLiteral("/b"), QStringLiteral("/a")};
    QTest::newRow("empty text adds nothing")
        << QStringList{QStringLiteral("/a")} << "" << QStringList{QStringLiteral("/a")};
    // The rows expect a match that ignores ASCII case to leave the list as it is, order included.
    // The matching entry is not moved to the top, so "/x" stays first.
    QTest::newRow("differs only in case: nothing changes")
        << QStringList{QStringLiteral("/x"), QStringLiteral("/Data/Photos")} << "/data/PHOTOS"
        << QStringList{QStringLiteral("/x"), QStringLiteral("/Data/Photos")};
    // These two differ only in case, but outside ASCII. The row expects "/ä" to be added on top as
    // a new entry, with "/Ä" kept below it.
    QTest::newRow("non-ASCII case counts as different")
        << QStringList{QString::fromUtf8("/Ä")} << "/ä"
        << QStringList{QString::fromUtf8("/ä"), QString::fromUtf8("/Ä")};
    // Ten entries is the limit. The new text goes to index 0 and the oldest entry, "0" at the end,
    // falls off.
    QTest::newRow("ten entries: oldest dropped") << ten << "new"
                                                 << QStringList{QStringLiteral("new"), QStringLiteral("9"),
                                                                QStringLiteral("8"), QStringLiteral("7"),
                                                                QStringLiteral("6"), QStringLiteral("5"),
                                                                QStringLiteral("4"), QStringLiteral("3"),
                                                                QStringLiteral("2"), QStringLiteral("1")};
    // SetItems keeps all twelve entries; the trimming happens only on the next insert. Traced:
    // new, b, a, 9 … 3 makes ten, so "2", "1" and "0" are dropped.
    QTest::newRow("twelve restored: trimmed to ten on insert")
        << (QStringList{QStringLiteral("b"), QStringLiteral("a")} + ten) << "new"
        << QStringList{QStringLiteral("new"), QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("9"),
                       QStringLiteral("8"), QStringLiteral("7"), QStringLiteral("6"), QStringLiteral("5"),
                       QStringLiteral("4"), QStringLiteral("3")};
}

void TestHistoryCombo::AddToHistory()
{
    QFETCH(QStringList, items);
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    TFormFixture fixture;
    THistoryComboBox* combo = fixture.Form->HistoryComboBoxDirectory;
    combo->SetItems(items);
    combo->SetText(text);
    combo->AddToHistory();
    QCOMPARE(combo->Items(), expected);
    // AddToHistory leaves the edit text as it was, in every row.
    QCOMPARE(combo->Text(), text);
    // ItemIndex is checked only when the list changed, because then the added text is entry 0. For
    // the empty-text and case-only rows the index is not asserted.
    if (expected != items)
        QCOMPARE(combo->ItemIndex(), 0);
}

void TestHistoryCombo::FocusMovingToAnotherControlAddsToHistory()
{
    TFormFixture fixture;
    // Focus only takes effect in an active window, so the real focus moves below need the form
    // shown and activated.
    fixture.ShowActive();
    TVorlixForm& form = *fixture.Form;
    THistoryComboBox* combo = form.HistoryComboBoxDirectory;
    combo->setFocus(Qt::OtherFocusReason);
    QVERIFY(combo->hasFocus());
    QTest::keyClicks(combo, QStringLiteral("/tmp/typed"));
    QCOMPARE(combo->Text(), QStringLiteral("/tmp/typed"));
    // Typing alone records nothing; only leaving the field does.
    QVERIFY(combo->Items().isEmpty());

    // The context menu takes the focus as a popup: nothing is recorded.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(5, 5), combo->mapToGlobal(QPoint(5, 5)));
    // The event goes to the line edit, as a right click in the field would.
    QApplication::sendEvent(combo->lineEdit(), &menuEvent);
    // QTRY polls, because the menu may appear only once the event loop has run.
    QTRY_VERIFY(form.ComboboxPopupMenu->isVisible());
    form.ComboboxPopupMenu->close();
    // Losing focus to the popup menu must not count as leaving the field.
    QVERIFY(combo->Items().isEmpty());

    // Focus goes back to the combo first, so that the next focus change moves away from it, to the
    // check box. That move is what records the typed text.
    combo->setFocus(Qt::OtherFocusReason);
    form.OptionRecursiveCheckBox->setFocus(Qt::TabFocusReason);
    QCOMPARE(combo->Items(), QStringList{QStringLiteral("/tmp/typed")});
}

void TestHistoryCombo::ImmediateCompletionThenDelayedSearch()
{
    TFormFixture fixture;
    THistoryComboBox* combo = fixture.Form->HistoryComboBoxDirectory;
    // "/other" does not start with "/da", so index 1 is the only match.
    combo->SetItems({QStringLiteral("/other"), QStringLiteral("/DATA/PHOTOS")});
    QTest::keyClicks(combo, QStringLiteral("/da"));
    // At once: the typed part keeps its case, the rest of the entry follows, selected.
    QCOMPARE(combo->Text(), QStringLiteral("/daTA/PHOTOS"));
    // The selection starts after the three typed characters. Further typing therefore replaces the
    // completed rest.
    QCOMPARE(combo->lineEdit()->selectionStart(), 3);
    QCOMPARE(combo->lineEdit()->selectedText(), QStringLiteral("TA/PHOTOS"));
    QCOMPARE(combo->ItemIndex(), 1);
    // Typing on replaces the selected rest and completes again.
    QTest::keyClicks(combo, QStringLiteral("t"));
    QCOMPARE(combo->Text(), QStringLiteral("/datA/PHOTOS"));
    // The keystroke has started the delayed search, and it has not run yet.
    QVERIFY(combo->SearchPending());
    // After the pause: the entry as stored, the same rest selected.
    QTRY_COMPARE_WITH_TIMEOUT(combo->Text(), QStringLiteral("/DATA/PHOTOS"), 5000);
    // The search puts back the stored case, "/dat" becoming "/DAT". The selection still starts at
    // 4, the length of what was typed. The 5000 ms is only the upper bound of the polling, not the
    // delay itself.
    QCOMPARE(combo->lineEdit()->selectionStart(), 4);
    QCOMPARE(combo->lineEdit()->selectedText(), QStringLiteral("A/PHOTOS"));
    QCOMPARE(combo->ItemIndex(), 1);
}

void TestHistoryCombo::BackspaceRemovesCompletionForGood()
{
    TFormFixture fixture;
    THistoryComboBox* combo = fixture.Form->HistoryComboBoxDirectory;
    combo->SetItems({QStringLiteral("/DATA/PHOTOS")});
    // "/d" completes at once to the only entry, with "ATA/PHOTOS" selected.
    QTest::keyClicks(combo, QStringLiteral("/d"));
    QCOMPARE(combo->Text(), QStringLiteral("/dATA/PHOTOS"));
    // The first Backspace removes only the selected completion. The typed text stays, and no entry
    // is chosen, so the index is -1.
    QTest::keyClick(combo, Qt::Key_Backspace);
    QCOMPARE(combo->Text(), QStringLiteral("/d"));
    QCOMPARE(combo->ItemIndex(), -1);
    // The flag is checked right after the key, while the search started by "d" may still be
    // pending.
    QVERIFY(combo->LastKeyWasBackspace());
    // The search started by "d" runs out without bringing the completion back.
    QTRY_VERIFY_WITH_TIMEOUT(!combo->SearchPending(), 5000);
    QCOMPARE(combo->Text(), QStringLiteral("/d"));
    // A second Backspace deletes the character before the caret.
    QTest::keyClick(combo, Qt::Key_Backspace);
    QCOMPARE(combo->Text(), QStringLiteral("/"));
}

void TestHistoryCombo::TypingWithoutMatchInsertsNormally()
{
    TFormFixture fixture;
    // The file mask box is used here because its length limit is checked below.
    THistoryComboBox* combo = fixture.Form->FilemaskHistoryComboBox;
    combo->SetItems({QStringLiteral("*.jpg")});
    // The mask field starts with the form's default "*.*", as EscShowsNewestEntry shows, so it is
    // emptied first.
    combo->SetText(QString());
    // "x." starts no entry, so nothing is completed and nothing is selected.
    QTest::keyClicks(combo, QStringLiteral("x."));
    QCOMPARE(combo->Text(), QStringLiteral("x."));
    QVERIFY(!combo->lineEdit()->hasSelectedText());
    QTRY_VERIFY_WITH_TIMEOUT(!combo->SearchPending(), 5000);
    QCOMPARE(combo->Text(), QStringLiteral("x."));
    // The mask field takes at most 20 characters.
    QTest::keyClicks(combo, QString(30, u'a'));
    // Thirty characters are typed after "x." and the field ends at 20. The extra keystrokes are
    // dropped.
    QCOMPARE(combo->Text().size(), 20);
}

// Each row gives the text before Return, the text expected after it, and how many beeps it should
// cause.
void TestHistoryCombo::Enter_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("beeps");
    // "/da" matches "/Data" ignoring case, and Return takes the whole stored entry.
    QTest::newRow("starts an entry") << "/da" << "/Data" << 0;
    // With no match the text stays as it is and the box beeps once.
    QTest::newRow("starts no entry") << "/zz" << "/zz" << 1;
    // "/" starts both entries; the first in list order, "/Other", is taken.
    QTest::newRow("first match from the top") << "/" << "/Other" << 0;
}

void TestHistoryCombo::Enter()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QFETCH(int, beeps);
    TFormFixture fixture;
    THistoryComboBox* combo = fixture.Form->HistoryComboBoxDirectory;
    int beeped = 0;
    // Beep is replaced by a counter, so beeps can be counted without sound.
    combo->Beep = [&] { ++beeped; };
    combo->SetItems({QStringLiteral("/Other"), QStringLiteral("/Data")});
    combo->SetText(text);
    QTest::keyClick(combo, Qt::Key_Return);
    QCOMPARE(combo->Text(), expected);
    QCOMPARE(beeped, beeps);
    if (beeps == 0) {
        // After a match the whole text is selected, and ItemIndex points at the entry that was
        // taken.
        QCOMPARE(combo->lineEdit()->selectedText(), expected);
        QCOMPARE(combo->Items().indexOf(expected), combo->ItemIndex());
    }
}

void TestHistoryCombo::EscShowsNewestEntry()
{
    TFormFixture fixture;
    THistoryComboBox* combo = fixture.Form->HistoryComboBoxDirectory;
    combo->SetItems({QStringLiteral("/newest"), QStringLiteral("/older")});
    combo->SetText(QStringLiteral("/typed"));
    // The typed text is no entry, so nothing is chosen yet.
    QCOMPARE(combo->ItemIndex(), -1);
    // Esc replaces the typed text with entry 0, the newest.
    QTest::keyClick(combo, Qt::Key_Escape);
    QCOMPARE(combo->Text(), QStringLiteral("/newest"));
    QCOMPARE(combo->ItemIndex(), 0);
    // On an empty list Esc changes nothing.
    THistoryComboBox* mask = fixture.Form->FilemaskHistoryComboBox;
    // The mask box has no entries in this fixture, so its default text stays.
    QTest::keyClick(mask, Qt::Key_Escape);
    QCOMPARE(mask->Text(), QStringLiteral("*.*"));
}

void TestHistoryCombo::ClearHistoryClearsOnlyTheBoxItWasOpenedOn()
{
    TFormFixture fixture;
    fixture.ShowActive();
    TVorlixForm& form = *fixture.Form;
    form.FilemaskHistoryComboBox->SetItems({QStringLiteral("*.jpg"), QStringLiteral("*.png")});
    form.FilemaskHistoryComboBox->SetText(QStringLiteral("*.jpg"));
    form.HistoryComboBoxDirectory->SetItems({QStringLiteral("/a")});
    form.HistoryComboBoxDirectory->SetText(QStringLiteral("/a"));
    // SaveState writes the settings now. The file therefore holds the mask list exactly once
    // before the history is cleared.
    form.ComponentState->SaveState();
    QCOMPARE(QString::fromStdString(ReadAll(fixture.SettingsFile()))
                 .count(QStringLiteral("FilemaskHistoryComboBox.Items")),
             1);

    // Right click in the file mask's edit field, then "&Clear history".
    QLineEdit* edit = form.FilemaskHistoryComboBox->lineEdit();
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(3, 3), edit->mapToGlobal(QPoint(3, 3)));
    QApplication::sendEvent(edit, &menuEvent);
    QTRY_VERIFY(form.ComboboxPopupMenu->isVisible());
    // Triggering the action stands for clicking it. The menu was opened from the mask's line edit,
    // so only that box may be cleared.
    form.ClearMenuItem->trigger();
    form.ComboboxPopupMenu->close();
    // Clearing empties both the field's text and its list.
    QCOMPARE(form.FilemaskHistoryComboBox->Text(), QString());
    QVERIFY(form.FilemaskHistoryComboBox->Items().isEmpty());
    QCOMPARE(form.HistoryComboBoxDirectory->Items(), QStringList{QStringLiteral("/a")});
    QCOMPARE(form.HistoryComboBoxDirectory->Text(), QStringLiteral("/a"));

    // Nothing is written until the next save, which drops the list's section.
    const std::string file = ReadAll(fixture.SettingsFile());
    QVERIFY(QString::fromStdString(file).contains(QStringLiteral("FilemaskHistoryComboBox.Items")));
    // close() returns true when the window accepts the close. The file read afterwards shows that
    // closing saved the state.
    QVERIFY(form.close());
    const QString after = QString::fromStdString(ReadAll(fixture.SettingsFile()));
    // After the save, the mask's Items section is gone and its Text key is written empty. The
    // directory list keeps its section, with Count and Item0.
    QVERIFY(after.contains(QStringLiteral("FilemaskHistoryComboBox.Items")) == false);
    QVERIFY(after.contains(QStringLiteral("\nFilemaskHistoryComboBox.Text=\n")));
    QVERIFY(after.contains(QStringLiteral("[CheckFilenames.HistoryComboBoxDirectory.Items]\nCount=1\nItem0=/a\n")));
}

void TestHistoryCombo::BrowseButtonStaysBesideDirectoryField()
{
    TFormFixture fixture;
    fixture.ShowActive();
    TVorlixForm& form = *fixture.Form;
    // The widths grow and then shrink, so the layout is checked after both kinds of resize.
    for (int width : {785, 1100, 900}) {
        form.resize(width, 462);
        // QTRY polls, because the window system may apply the resize later.
        QTRY_COMPARE(form.width(), width);
        // Pending layout requests run here, before any geometry is read.
        QApplication::processEvents();
        const QRect field = form.HistoryComboBoxDirectory->geometry();
        const QRect button = form.AttachedButtonSource->geometry();
        // left() + width() is one past the field's right edge, so this asserts a 5 px gap between
        // the field and the button.
        QCOMPARE(button.left(), field.left() + field.width() + 5);
        QCOMPARE(button.top(), field.top());
        QCOMPARE(button.height(), field.height());
        QCOMPARE(button.width(), 21);
        // The button must end inside GroupBox1 at every width.
        QVERIFY(button.right() < form.GroupBox1->width());
    }
}

QTEST_MAIN(TestHistoryCombo)
#include "test_historycombo.moc"
