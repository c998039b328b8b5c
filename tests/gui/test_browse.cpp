// The "..." button: folder browser, directory field and the immediate save.
#include <QtTest>

#include "app/VorlixFormUnit.h"
#include "support/PlatformDoubles.h"
#include "settings/HistoryComboBox.h"
#include "settings/IniFile.h"
#include "support/TestSupport.h"

using namespace vorlix;
using vorlix::test::Exists;
using vorlix::test::TFormFixture;
using vorlix::test::TTempTree;

// Qt Test runs each private slot below as a separate test, and Browse runs once per row that
// Browse_data adds.
class TestBrowse : public QObject {
    Q_OBJECT
private slots:
    void Browse_data();
    void Browse();
    void PickingTheSameFolderTwiceAppendsTwice();
    void ClickOnTheButtonRecordsTypedTextFirst();
    void OtherSenderOnlySaves();
    void FailingSaveIsShownAndKeepsTheNewDirectory();
};

// There are four rows, one for each mix of a starting folder that exists or not and a browse that
// returns a folder or is cancelled.
void TestBrowse::Browse_data()
{
    QTest::addColumn<bool>("startExists");
    QTest::addColumn<bool>("pick");
    QTest::newRow("existing folder, pick") << true << true;
    QTest::newRow("existing folder, cancel") << true << false;
    QTest::newRow("missing folder, pick") << false << true;
    QTest::newRow("missing folder, cancel") << false << false;
}

void TestBrowse::Browse()
{
    QFETCH(bool, startExists);
    QFETCH(bool, pick);
    TTempTree tree;
    // Only the existing case creates the folder; the missing case is a path inside the tree that
    // nothing creates.
    const std::string start = startExists ? tree.Dir("start") : tree.Path("gone");
    const std::string picked = tree.Dir("picked");
    const std::string startNoSlash = start;
    const std::string pickedNoSlash = picked;

    TFormFixture fixture;
    TVorlixForm& form = *fixture.Form;
    // One older history entry comes first, so a pick can be seen to go after it rather than
    // replace it.
    form.HistoryComboBoxDirectory->SetItems({QStringLiteral("/older")});
    form.HistoryComboBoxDirectory->SetText(QString::fromStdString(startNoSlash));
    // The prompt double answers the browse with a queued folder. With nothing queued, the test
    // expects the browse to act as cancelled.
    if (pick)
        fixture.Doubles.Prompts->FolderAnswers.push_back(pickedNoSlash);
    // No settings file exists yet, so everything read from it below must come from the save that
    // the handler does.
    QVERIFY(!Exists(fixture.SettingsFile()));

    // Giving the attached button as sender takes the browse path. OtherSenderOnlySaves covers any
    // other sender.
    form.HandleSelectDirectory(form.AttachedButtonSource);

    const auto& browses = fixture.Doubles.Prompts->Browses;
    QCOMPARE(browses.size(), std::size_t(1));
    QCOMPARE(browses[0].Instruction, QStringLiteral("Select directory"));
    // A start folder that does not exist is expected to reach the browser as an empty start
    // folder.
    QCOMPARE(browses[0].StartFolder, startExists ? startNoSlash : std::string());

    // The expected text is the picked folder, or else the start folder if it existed, or else
    // empty. For example, a missing folder that is then cancelled leaves "".
    const QString expectedText = QString::fromStdString(pick ? pickedNoSlash : (startExists ? startNoSlash : ""));
    QStringList expectedItems{QStringLiteral("/older")};
    if (pick)
        expectedItems << QString::fromStdString(pickedNoSlash);
    QCOMPARE(form.HistoryComboBoxDirectory->Text(), expectedText);
    QCOMPARE(form.HistoryComboBoxDirectory->Items(), expectedItems);

    // Saved at once, before the window closes.
    TIniFile ini(fixture.SettingsFile());
    QCOMPARE(QString::fromStdString(ini.ReadString("CheckFilenames", "HistoryComboBoxDirectory.Text", "<none>")),
             expectedText);
    // The history list is saved in its own section as Count plus Item0..ItemN-1. With "/older" and
    // a pick, Count is 2 and the last key is Item1.
    const std::string list = "CheckFilenames.HistoryComboBoxDirectory.Items";
    QCOMPARE(QString::fromStdString(ini.ReadString(list, "Count", "")), QString::number(expectedItems.size()));
    QCOMPARE(QString::fromStdString(ini.ReadString(list, "Item" + std::to_string(expectedItems.size() - 1), "")),
             expectedItems.back());
    // The same save writes the other controls too; here the show-all option is expected to be
    // stored as True.
    QCOMPARE(ini.ReadString("CheckFilenames", "OptionShowAllCheckBox.Checked", ""), std::string("True"));
    // Neither a successful save nor a cancel may show a message.
    QVERIFY(fixture.Doubles.Prompts->Shown.empty());
}

void TestBrowse::PickingTheSameFolderTwiceAppendsTwice()
{
    TTempTree tree;
    const std::string picked = tree.Dir("picked");
    const std::string folder = picked;
    TFormFixture fixture;
    TVorlixForm& form = *fixture.Form;
    // Two answers are queued, one for each browse, and both are the same folder, so a duplicate is
    // expected to be appended, not merged.
    fixture.Doubles.Prompts->FolderAnswers = {folder, folder};
    form.HandleSelectDirectory(form.AttachedButtonSource);
    form.HandleSelectDirectory(form.AttachedButtonSource);
    const QString f = QString::fromStdString(folder);
    QCOMPARE(form.HistoryComboBoxDirectory->Items(), QStringList({f, f}));
    // The second browse started at the folder picked first.
    QCOMPARE(fixture.Doubles.Prompts->Browses.at(1).StartFolder, folder);
}

void TestBrowse::ClickOnTheButtonRecordsTypedTextFirst()
{
    TTempTree tree;
    const std::string typed = tree.Dir("typed");
    const QString typedText = QString::fromStdString(typed);
    TFormFixture fixture;
    // The window is shown and active so that real key and mouse events reach the widgets.
    fixture.ShowActive();
    TVorlixForm& form = *fixture.Form;
    form.HistoryComboBoxDirectory->setFocus(Qt::OtherFocusReason);
    // The typed text is only in the edit field at this point and is not yet in the history items.
    QTest::keyClicks(form.HistoryComboBoxDirectory, typedText);
    // A real click: the button takes the focus, the typed text goes to the history,
    // then the browser opens (and is cancelled).
    QTest::mouseClick(form.AttachedButtonSource, Qt::LeftButton);
    QCOMPARE(fixture.Doubles.Prompts->Browses.size(), std::size_t(1));
    QCOMPARE(form.HistoryComboBoxDirectory->Items(), QStringList{typedText});
    QCOMPARE(form.HistoryComboBoxDirectory->Text(), typedText);
    // Even when the browse is cancelled, the click path still writes the settings file.
    QVERIFY(Exists(fixture.SettingsFile()));
}

void TestBrowse::OtherSenderOnlySaves()
{
    TFormFixture fixture;
    TVorlixForm& form = *fixture.Form;
    form.HistoryComboBoxDirectory->SetText(QStringLiteral("/does/not/exist"));
    // A null sender opens no browser and keeps the text, even though that folder does not exist,
    // but still saves it.
    form.HandleSelectDirectory(nullptr);
    QVERIFY(fixture.Doubles.Prompts->Browses.empty());
    QCOMPARE(form.HistoryComboBoxDirectory->Text(), QStringLiteral("/does/not/exist"));
    QCOMPARE(TIniFile(fixture.SettingsFile()).ReadString("CheckFilenames", "HistoryComboBoxDirectory.Text", ""),
             std::string("/does/not/exist"));
}

void TestBrowse::FailingSaveIsShownAndKeepsTheNewDirectory()
{
    TTempTree tree;
    // A plain file stands where a folder is needed, so writing the settings path beneath it fails
    // with "Not a directory".
    tree.File("plainfile", "x");
    const std::string ini = tree.Path("plainfile/Vorlix.ini");
    const std::string picked = tree.Dir("picked");
    const QString folder = QString::fromStdString(picked);
    TPlatformDoubles doubles;
    // The form is built by hand so that it gets the unwritable settings path in place of the
    // fixture's.
    auto form = std::make_unique<TVorlixForm>(doubles.Services(), QString::fromStdString(ini));
    doubles.Prompts->FolderAnswers.push_back(folder.toStdString());
    form->HandleSelectDirectory(form->AttachedButtonSource);
    // The failed write is reported once as a Stop prompt that names the path and the system's
    // error text.
    QCOMPARE(doubles.Prompts->Texts(TPromptsDouble::TKind::Stop),
             std::vector<QString>{QString::fromStdString("Unable to write to " + ini + ": Not a directory.")});
    // The picked folder stays in the field and the history even though it could not be saved.
    QCOMPARE(form->HistoryComboBoxDirectory->Text(), folder);
    QCOMPARE(form->HistoryComboBoxDirectory->Items(), QStringList{folder});
    doubles.Prompts->Shown.clear();
}

// QTEST_MAIN supplies main(), and the moc include is needed because a Q_OBJECT class is declared
// in this .cpp file.
QTEST_MAIN(TestBrowse)
#include "test_browse.moc"
