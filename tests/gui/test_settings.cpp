// The main window's settings: first start, round trips of the stored control
// values and the window position, damaged files and failing writes.
#include <QtTest>

#include <QCheckBox>
#include <QScreen>

#include <sys/stat.h>

#include "app/VorlixFormUnit.h"
#include "support/PlatformDoubles.h"
#include "core/SettingsSchema.h"
#include "settings/ComponentState.h"
#include "settings/FormState.h"
#include "settings/HistoryComboBox.h"
#include "settings/IniFile.h"
#include "settings/IniFileStore.h"
#include "support/TestSupport.h"

using namespace vorlix;
using vorlix::test::Exists;
using vorlix::test::ReadAll;
using vorlix::test::TTempTree;
using vorlix::test::WriteAll;

namespace {

// The seventeen stored entries, each "Control.Property". Entries ending in ".Checked" are the
// check boxes the round trip toggles; ".Items" entries are kept in their own list sections, not in
// the main section.
const QStringList AllEntries = {
    QStringLiteral("HistoryComboBoxDirectory.Items"),   QStringLiteral("HistoryComboBoxDirectory.Text"),
    QStringLiteral("CheckExtensionCheckBox.Checked"),   QStringLiteral("CheckLengthCheckBox.Checked"),
    QStringLiteral("CheckLowercaseCheckBox.Checked"),   QStringLiteral("CheckSpaceCheckBox.Checked"),
    QStringLiteral("CheckUppercaseCheckBox.Checked"),   QStringLiteral("CheckDoubleSpaceCheckBox.Checked"),
    QStringLiteral("CustomReplaceCasesensitiveCheckBox.Checked"),
    QStringLiteral("CustomReplaceNewValueEdit.Items"),  QStringLiteral("CustomReplaceNewValueEdit.Text"),
    QStringLiteral("CustomReplaceOldValueEdit.Text"),   QStringLiteral("CustomReplaceOldValueEdit.Items"),
    QStringLiteral("FilemaskHistoryComboBox.Items"),    QStringLiteral("FilemaskHistoryComboBox.Text"),
    QStringLiteral("OptionRecursiveCheckBox.Checked"),  QStringLiteral("OptionShowAllCheckBox.Checked"),
};

// Tests rely on construction restoring from the given path, so building a second window on the
// same path is how a saved file is read back.
std::unique_ptr<TVorlixForm> MakeForm(TPlatformDoubles& doubles, const std::string& ini)
{
    return std::make_unique<TVorlixForm>(doubles.Services(), QString::fromStdString(ini));
}

// The value of a stored entry as text: "True"/"False", the text, or the items joined by "|".
QString EntryValue(TVorlixForm& form, const QString& entry)
{
    // The entry is split at its dot: "CheckSpaceCheckBox.Checked" gives component
    // "CheckSpaceCheckBox" and property "Checked".
    QString component, property;
    SplitStoredProperty(entry, component, property);
    // Controls are found by object name. A component that is not a child of the window shows as
    // "<no control>", so a comparison fails instead of crashing.
    QObject* control = form.findChild<QObject*>(component);
    if (!control)
        return QStringLiteral("<no control>");
    // Any property other than Checked or Text is read as a string list. Items {"a","b"} give
    // "a|b", and an empty list gives "", the same as an empty text.
    if (property == QLatin1String("Checked"))
        return TPropertyList::GetBoolean(control) ? QStringLiteral("True") : QStringLiteral("False");
    if (property == QLatin1String("Text"))
        return TPropertyList::GetText(control);
    return TPropertyList::GetStringList(control).join(u'|');
}

// The lines of one section of a file, in file order.
QStringList SectionLines(const std::string& path, const QString& section)
{
    // SkipEmptyParts drops blank lines, so blank separators never appear in the result.
    const QStringList lines = QString::fromStdString(ReadAll(path)).split(u'\n', Qt::SkipEmptyParts);
    QStringList result;
    bool inside = false;
    for (const QString& line : lines) {
        // Each header line resets the state, and only an exact "[section]" turns collecting on.
        // "[CheckFilenames.X.Items]" therefore does not count as "CheckFilenames", and header
        // lines are never returned.
        if (line.startsWith(u'[')) {
            inside = line == u'[' + section + u']';
            continue;
        }
        if (inside)
            result << line;
    }
    return result;
}

// The frame of the current size centred in the primary screen's available area. An 800x600 area at
// 0,0 and a 300x200 frame give the rectangle 250,200,300,200; odd differences round down through
// integer division.
QRect ScreenCentred(const QWidget& window)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize size = window.frameGeometry().size();
    return QRect(area.left() + (area.width() - size.width()) / 2, area.top() + (area.height() - size.height()) / 2,
                 size.width(), size.height());
}

} // namespace

// Each private slot is one test, run by QtTest in declaration order; a slot ending in "_data"
// supplies the rows for the slot of the same name without the suffix.
class TestSettings : public QObject {
    Q_OBJECT
private slots:
    void FirstStartWritesDesignValues();
    void RoundTripOfAllValuesAndPosition();
    void BooleanRestoreRunsClickHandler();
    void DamagedValues_data();
    void DamagedValues();
    void WindowPosition_data();
    void WindowPosition();
    void UnwritableFileShowsOneErrorPerClose();
    void LatinOneHistoryRoundTripsUnchanged();
    void FirstStartFollowsTheSchema();
    void OversizedFileIsToldOnceAndLeftAlone();
    void HookOrder();
    void SaveBeforeRestoreWritesNothing();
    void DestroyedStoreDeactivatesStates();
    void BindingDropsUnknownEntries();
};

// On a first start nothing is read, the window is centred with its design values, and only the
// close writes them out.
void TestSettings::FirstStartWritesDesignValues()
{
    TTempTree dir;
    TPlatformDoubles doubles;
    const std::string ini = dir.Path("Vorlix.ini");
    auto form = MakeForm(doubles, ini);
    // Construction alone must not create the file.
    QVERIFY(!Exists(ini));
    QCOMPARE(form->frameGeometry(), ScreenCentred(*form));
    QVERIFY(form->CheckLengthCheckBox->isChecked());
    QCOMPARE(form->FilemaskHistoryComboBox->Text(), QStringLiteral("*.*"));
    // close() returns true when the close is accepted, and the close is where the settings are
    // written.
    QVERIFY(form->close());
    // The expected lines follow file order. Only Text and Checked entries appear here because the
    // empty lists write no sections.
    const QStringList expected = {
        QStringLiteral("HistoryComboBoxDirectory.Text="),
        QStringLiteral("CheckExtensionCheckBox.Checked=True"),
        QStringLiteral("CheckLengthCheckBox.Checked=True"),
        QStringLiteral("CheckLowercaseCheckBox.Checked=False"),
        QStringLiteral("CheckSpaceCheckBox.Checked=False"),
        QStringLiteral("CheckUppercaseCheckBox.Checked=False"),
        QStringLiteral("CheckDoubleSpaceCheckBox.Checked=False"),
        QStringLiteral("CustomReplaceCasesensitiveCheckBox.Checked=False"),
        QStringLiteral("CustomReplaceNewValueEdit.Text="),
        QStringLiteral("CustomReplaceOldValueEdit.Text="),
        QStringLiteral("FilemaskHistoryComboBox.Text=*.*"),
        QStringLiteral("OptionRecursiveCheckBox.Checked=True"),
        QStringLiteral("OptionShowAllCheckBox.Checked=True"),
    };
    QCOMPARE(SectionLines(ini, QStringLiteral("CheckFilenames")), expected);
    const QRect frame = form->frameGeometry();
    // NormalPos stores right and bottom as left+width and top+height. A frame at 10,20 of 300x200
    // gives "10,20,310,220". PixelsPerInch is the window's logical vertical DPI.
    const QStringList gui = {
        QStringLiteral("Flags=0"),
        QStringLiteral("ShowCmd=1"),
        QString::asprintf("NormalPos=%d,%d,%d,%d", frame.left(), frame.top(), frame.left() + frame.width(),
                          frame.top() + frame.height()),
        QString::asprintf("PixelsPerInch=%d", form->logicalDpiY()),
        QStringLiteral("Color=-2147483633"),
    };
    QCOMPARE(SectionLines(ini, QStringLiteral("GUI")), gui);
    // No list section while the four lists are empty.
    const QString text = QString::fromStdString(ReadAll(ini));
    // Counting '[' works because none of the written values contains one; two means only the
    // CheckFilenames and GUI headers were written.
    QCOMPARE(text.count(u'['), 2);
    // Destruction after a close saves nothing more.
    const std::string before = ReadAll(ini);
    // The appended line makes any rewrite at destruction visible: the byte-for-byte comparison
    // after reset fails if a save runs.
    WriteAll(ini, before + "; marker\n");
    form.reset();
    QCOMPARE(ReadAll(ini), before + "; marker\n");
    // None of this may raise a prompt.
    QVERIFY(doubles.Prompts->Shown.empty());
}

// Every stored value is moved away from its default, the window is closed, and a new window on the
// same file must show the same values and frame.
void TestSettings::RoundTripOfAllValuesAndPosition()
{
    TTempTree dir;
    TPlatformDoubles doubles;
    const std::string ini = dir.Path("Vorlix.ini");
    QMap<QString, QString> expected;
    // The values are captured inside the block so the first window is destroyed, with any save at
    // destruction done, before the second one reads the file.
    QRect frame;
    {
        auto form = MakeForm(doubles, ini);
        form->HistoryComboBoxDirectory->SetItems({QStringLiteral("/data/b"), QStringLiteral("/data/a")});
        form->HistoryComboBoxDirectory->SetText(QStringLiteral("  /data/typed \t"));
        form->CustomReplaceNewValueEdit->SetItems({QStringLiteral(" new with blanks "), QStringLiteral("x")});
        form->CustomReplaceNewValueEdit->SetText(QStringLiteral("repl"));
        form->CustomReplaceOldValueEdit->SetItems({QStringLiteral("old")});
        // A text of blanks only is stored as empty once trimmed.
        form->CustomReplaceOldValueEdit->SetText(QStringLiteral("   "));
        // The items mix letter case and include the design mask, to show that items keep their
        // case and order.
        form->FilemaskHistoryComboBox->SetItems({QStringLiteral("*.jpg"), QStringLiteral("*.TXT"),
                                                 QStringLiteral("*.*")});
        form->FilemaskHistoryComboBox->SetText(QStringLiteral("*.jpg"));
        // Every Boolean away from its design value.
        for (const QString& entry : AllEntries)
            if (entry.endsWith(QStringLiteral(".Checked"))) {
                // The control's object name is the part of the entry before the first dot.
                auto* box = form->findChild<QCheckBox*>(entry.section(u'.', 0, 0));
                box->setChecked(!box->isChecked());
            }
        // Within the offscreen screen (800 wide), above the window's minimum size.
        form->move(5, 77);
        form->resize(790, 400);
        frame = form->frameGeometry();
        // The expectations are read back from the controls after setting them, so they are what
        // the controls hold and not what was passed to them.
        for (const QString& entry : AllEntries)
            expected[entry] = EntryValue(*form, entry);
        QVERIFY(form->close());
    }
    // Texts are stored without surrounding blanks; items as they are.
    expected[QStringLiteral("HistoryComboBoxDirectory.Text")] = QStringLiteral("/data/typed");
    expected[QStringLiteral("CustomReplaceOldValueEdit.Text")] = QStringLiteral("");
    // A list section holds Count, then Item0 to Item(Count-1), with each item's leading and
    // trailing blanks kept.
    QCOMPARE(SectionLines(ini, QStringLiteral("CheckFilenames.CustomReplaceNewValueEdit.Items")),
             QStringList({QStringLiteral("Count=2"), QStringLiteral("Item0= new with blanks "),
                          QStringLiteral("Item1=x")}));

    auto form = MakeForm(doubles, ini);
    for (const QString& entry : AllEntries)
        QCOMPARE(EntryValue(*form, entry), expected[entry]);
    // The position and size come back exactly through NormalPos, because the test's frame lies
    // inside the screen.
    QCOMPARE(form->frameGeometry(), frame);
    QVERIFY(doubles.Prompts->Shown.empty());
}

void TestSettings::BooleanRestoreRunsClickHandler()
{
    TTempTree dir;
    TPlatformDoubles doubles;
    // dir.File writes the given content and returns its path.
    const std::string ini = dir.File("Vorlix.ini", "[CheckFilenames]\n"
                                                   "CheckSpaceCheckBox.Checked=True\n"
                                                   "CheckExtensionCheckBox.Checked=False\n");
    auto form = MakeForm(doubles, ini);
    // The window has not been activated, so only the restore can have applied the enabling rule.
    QVERIFY(form->CheckSpaceCheckBox->isChecked());
    // Restoring a check box runs its click handler, which enables or disables the dependent rename
    // box.
    QVERIFY(form->RenameSpaceCheckBox->isEnabled());
    QVERIFY(!form->CheckExtensionCheckBox->isChecked());
    // With CheckExtension restored to False, its rename box must end up disabled even though the
    // design value is True.
    QVERIFY(!form->RenameExtensionCheckBox->isEnabled());
}

// Each row gives a file's bytes, one entry, and the EntryValue text expected after construction. A
// value that cannot be read keeps the design value, and none of these rows may prompt.
void TestSettings::DamagedValues_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("expected");

    // Booleans are matched without regard to case.
    QTest::newRow("TRUE in capitals") << QByteArray("[CheckFilenames]\nCheckSpaceCheckBox.Checked=TRUE\n")
                                      << "CheckSpaceCheckBox.Checked" << "True";
    // Section and key names are matched without regard to case, and the value is trimmed before it
    // is read as a Boolean.
    QTest::newRow("false with blanks") << QByteArray("[checkfilenames]\ncheckLengthCheckBox.checked=  false \n")
                                       << "CheckLengthCheckBox.Checked" << "False";
    // "1" is not taken as True, so CheckSpace keeps its design value False.
    QTest::newRow("1 is not a Boolean") << QByteArray("[CheckFilenames]\nCheckLengthCheckBox.Checked=0\n"
                                                      "CheckSpaceCheckBox.Checked=1\n")
                                        << "CheckSpaceCheckBox.Checked" << "False";
    // "no" is ignored, so CheckLength keeps its design value True.
    QTest::newRow("yes is not a Boolean") << QByteArray("[CheckFilenames]\nCheckLengthCheckBox.Checked=no\n")
                                          << "CheckLengthCheckBox.Checked" << "True";
    QTest::newRow("text trimmed") << QByteArray("[CheckFilenames]\nFilemaskHistoryComboBox.Text=\t *.png  \n")
                                  << "FilemaskHistoryComboBox.Text" << "*.png";
    // An empty text counts as a value, not a missing one, and it replaces "*.*".
    QTest::newRow("empty text replaces the design text")
        << QByteArray("[CheckFilenames]\nFilemaskHistoryComboBox.Text=\n") << "FilemaskHistoryComboBox.Text" << "";
    // A missing item is read as empty. Count 2 with only Item0 gives two items, "*.jpg" and "",
    // joined as "*.jpg|".
    QTest::newRow("Count above the items") << QByteArray("[CheckFilenames.FilemaskHistoryComboBox.Items]\n"
                                                         "Count=2\nItem0=*.jpg\n")
                                           << "FilemaskHistoryComboBox.Items" << "*.jpg|";
    // A Count that is not a number, is negative, or is past the int range gives an empty list, and
    // Item0 is not read.
    QTest::newRow("Count not a number") << QByteArray("[CheckFilenames.FilemaskHistoryComboBox.Items]\n"
                                                      "Count=two\nItem0=*.jpg\n")
                                        << "FilemaskHistoryComboBox.Items" << "";
    QTest::newRow("Count negative") << QByteArray("[CheckFilenames.FilemaskHistoryComboBox.Items]\n"
                                                  "Count=-1\nItem0=*.jpg\n")
                                    << "FilemaskHistoryComboBox.Items" << "";
    QTest::newRow("Count overflowing") << QByteArray("[CheckFilenames.FilemaskHistoryComboBox.Items]\n"
                                                     "Count=99999999999\nItem0=*.jpg\n")
                                       << "FilemaskHistoryComboBox.Items" << "";
    // Count is trimmed, and items are taken by their key numbers, not by line order: Item1 comes
    // before Item0 in the file but "/a" is first.
    QTest::newRow("Count with blanks, items in key order")
        << QByteArray("[CheckFilenames.HistoryComboBoxDirectory.Items]\nItem1=/b\nCount= 2 \nItem0=/a\n")
        << "HistoryComboBoxDirectory.Items" << "/a|/b";
    // Lists are not capped at ten items.
    QTest::newRow("more than ten entries stay")
        << QByteArray("[CheckFilenames.FilemaskHistoryComboBox.Items]\nCount=12\nItem0=0\nItem1=1\nItem2=2\n"
                      "Item3=3\nItem4=4\nItem5=5\nItem6=6\nItem7=7\nItem8=8\nItem9=9\nItem10=10\nItem11=11\n")
        << "FilemaskHistoryComboBox.Items" << "0|1|2|3|4|5|6|7|8|9|10|11";
    // The explicit length 11 keeps the leading NUL byte, which would otherwise end the literal.
    // The junk bytes, the 100000-byte line and the trailing bytes must not stop the section
    // between them from being read.
    QTest::newRow("binary junk and a long line around a good value")
        << (QByteArray("\x00\xff\x01garbage\n", 11) + QByteArray(100000, 'z') +
            "\n[CheckFilenames]\nCheckUppercaseCheckBox.Checked=True\n\x80\x81\n")
        << "CheckUppercaseCheckBox.Checked" << "True";
    // Of two keys with the same name, the first one is used.
    QTest::newRow("duplicated key: first wins")
        << QByteArray("[CheckFilenames]\nCheckSpaceCheckBox.Checked=True\nCheckSpaceCheckBox.Checked=False\n")
        << "CheckSpaceCheckBox.Checked" << "True";
    // Keys before any section header belong to no section and are ignored.
    QTest::newRow("no sections at all") << QByteArray("CheckLengthCheckBox.Checked=False\n")
                                        << "CheckLengthCheckBox.Checked" << "True";
    // A UTF-8 byte-order mark before the first header is skipped, so the header still matches.
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF[CheckFilenames]\nCheckSpaceCheckBox.Checked=True\n")
                                     << "CheckSpaceCheckBox.Checked" << "True";
    // A Count with no Item keys at all gives an empty list, not 4000 empty items.
    QTest::newRow("Count without any item") << QByteArray("[CheckFilenames.FilemaskHistoryComboBox.Items]\n"
                                                          "Count=4000\n")
                                            << "FilemaskHistoryComboBox.Items" << "";
}

void TestSettings::DamagedValues()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, entry);
    QFETCH(QString, expected);
    TTempTree dir;
    TPlatformDoubles doubles;
    // The string is built with an explicit size so the embedded NUL bytes of the row reach the
    // file.
    const std::string ini = dir.File("Vorlix.ini", std::string(file.constData(), static_cast<size_t>(file.size())));
    auto form = MakeForm(doubles, ini);
    QCOMPARE(EntryValue(*form, entry), expected);
    QVERIFY(doubles.Prompts->Shown.empty());
}

void TestSettings::WindowPosition_data()
{
    QTest::addColumn<QString>("gui");      // lines of the "GUI" section; %1 = the current pixels per inch
    // "centred", "designed", "l,t,w,h" of the frame, "area" (the screens' whole
    // available area), or "corner:w,h" (that size, in the area's bottom right corner)
    QTest::addColumn<QString>("expected");
    // NormalPos right 795 and bottom 500 from left 5 and top 90 give width 790 and height 410.
    QTest::newRow("full rectangle") << "PixelsPerInch=%1\nNormalPos=5,90,795,500" << "5,90,790,410";
    // Blanks around numbers and repeated commas are skipped, and a run of blanks also separates
    // two numbers.
    QTest::newRow("blanks and commas") << "PixelsPerInch=%1\nNormalPos= 5 , 90,,795   500" << "5,90,790,410";
    // A stored PixelsPerInch that differs from the current value discards the rectangle, and the
    // window is centred as on a first start.
    QTest::newRow("other pixels per inch") << "PixelsPerInch=144\nNormalPos=5,90,795,500" << "centred";
    // A missing PixelsPerInch does not block the rectangle.
    QTest::newRow("no pixels per inch") << "NormalPos=5,90,795,500" << "5,90,790,410";
    // A rectangle is limited to the screens' available area: never larger, never outside.
    QTest::newRow("huge rectangle") << "PixelsPerInch=%1\nNormalPos=0,0,2000000000,2000000000" << "area";
    // The full int range, from its lowest to its highest value, still comes out as the available
    // area.
    QTest::newRow("huge, from far left") << "PixelsPerInch=%1\nNormalPos=-2147483648,-2147483648,2147483647,2147483647"
                                         << "area";
    // Numbers past 32 bits still give the whole area instead of being rejected.
    QTest::newRow("beyond 32 bits") << "PixelsPerInch=%1\nNormalPos=-99999999999,0,99999999999,99999999999" << "area";
    // A window placed off screen keeps its 790x410 size and is moved into the area's bottom right
    // corner.
    QTest::newRow("off screen to the bottom right") << "PixelsPerInch=%1\nNormalPos=5000,5000,5790,5410"
                                                    << "corner:790,410";
    QTest::newRow("no rectangle") << "PixelsPerInch=%1\nFlags=0" << "centred";
    // A rectangle whose right edge is not beyond its left edge is not applied, so the window keeps
    // its designed geometry.
    QTest::newRow("right not beyond left") << "PixelsPerInch=%1\nNormalPos=500,90,500,600" << "designed";
    // Non-numeric coordinates end up at the designed geometry as well; the separate tag only
    // labels the row.
    QTest::newRow("words not numbers") << "PixelsPerInch=%1\nNormalPos=a,b,c,d" << "designed-applied";
    // With only left and top given, the size is derived from the designed right and bottom edges.
    QTest::newRow("two numbers") << "PixelsPerInch=%1\nNormalPos=100,50" << "two-numbers";
}

void TestSettings::WindowPosition()
{
    QFETCH(QString, gui);
    QFETCH(QString, expected);
    TPlatformDoubles doubles;
    TTempTree dir;
    // The window as designed, before any position is applied: a rectangle that is not
    // applied leaves it there (and no longer centred).
    QRect designed;
    {
        // This file's rectangle is not applied, so this window shows the geometry as designed,
        // which differs from the centred one.
        const std::string ini = dir.File("designed.ini", "[GUI]\nNormalPos=0,0,0,0\n");
        designed = MakeForm(doubles, ini)->frameGeometry();
    }
    // A window on a path that does not exist is a first start. It supplies the current DPI and the
    // centred rectangle for comparison.
    auto probe = MakeForm(doubles, dir.Path("probe.ini"));
    const int ppi = probe->logicalDpiY();
    const QRect centred = ScreenCentred(*probe);
    // If the designed frame were centred, the "designed" and "centred" rows could not be told
    // apart.
    QVERIFY(designed != centred);

    // Only rows containing %1 get the current DPI inserted; the other rows are used as written.
    const QString section = gui.contains(QStringLiteral("%1")) ? gui.arg(ppi) : gui;
    const std::string ini = dir.File("Vorlix.ini", "[GUI]\n" + section.toStdString() + "\n");
    auto form = MakeForm(doubles, ini);
    const QRect frame = form->frameGeometry();
    // availableVirtualGeometry spans all screens, which is what the "area" rows mean.
    const QRect area = form->screen()->availableVirtualGeometry();
    if (expected == QStringLiteral("area")) {
        QCOMPARE(frame, area);
    } else if (expected.startsWith(QStringLiteral("corner:"))) {
        const QStringList n = expected.mid(7).split(u',');
        const QSize size(n[0].toInt(), n[1].toInt());
        // QRect::right() is left+width-1, hence the +1. An area from 0 to 799 and a width of 790
        // put the left edge at 10.
        QCOMPARE(frame, QRect(QPoint(area.right() + 1 - size.width(), area.bottom() + 1 - size.height()), size));
    } else if (expected == QStringLiteral("centred")) {
        QCOMPARE(frame, centred);
    } else if (expected == QStringLiteral("designed") || expected == QStringLiteral("designed-applied")) {
        QCOMPARE(frame, designed);
    } else if (expected == QStringLiteral("two-numbers")) {
        // Left and top from the file, right and bottom from the window as designed.
        QCOMPARE(frame.topLeft(), QPoint(100, 50));
        // Width is the designed right edge (left+width) minus the file's left of 100, but never
        // less than the window's minimum width.
        QCOMPARE(frame.width(), std::max(form->minimumWidth(), designed.left() + designed.width() - 100));
        QCOMPARE(frame.height(), std::max(form->minimumHeight(), designed.top() + designed.height() - 50));
    } else {
        const QStringList n = expected.split(u',');
        // Any other row is a literal "l,t,w,h" frame.
        QCOMPARE(frame, QRect(n[0].toInt(), n[1].toInt(), n[2].toInt(), n[3].toInt()));
    }
    QVERIFY(doubles.Prompts->Shown.empty());
}

void TestSettings::UnwritableFileShowsOneErrorPerClose()
{
    TTempTree dir;
    TPlatformDoubles doubles;
    // A regular file named plainfile means no directory can exist at that path, so the settings
    // file beneath it can never be written.
    dir.File("plainfile", "x");
    // The settings file's directory is a regular file: every write fails.
    const std::string ini = dir.Path("plainfile/Vorlix.ini");
    auto form = MakeForm(doubles, ini);
    QVERIFY(doubles.Prompts->Shown.empty());
    // The expected message is the path followed by the system's text for the error.
    const QString message = QString::fromStdString("Unable to write to " + ini + ": Not a directory.");
    // Closing still closes; the two state objects write the file once, and its
    // failure is told once...
    QVERIFY(form->close());
    // Exactly one Stop prompt, even though both the controls and the position are saved.
    QCOMPARE(doubles.Prompts->Texts(TPromptsDouble::TKind::Stop), std::vector<QString>(1, message));
    QCOMPARE(doubles.Prompts->Shown.front().Title, QStringLiteral("Vorlix"));
    // ...and not again when the window is destroyed.
    form.reset();
    // Destruction after the failed close adds no second prompt.
    QCOMPARE(doubles.Prompts->Texts(TPromptsDouble::TKind::Stop), std::vector<QString>(1, message));
}

// A file of an older program with Latin-1 history items, near the size limit:
// the items come back as the bytes they were (shown through the edit fields'
// reversible mapping), the save writes them back byte for byte, and the saved
// file is read again on the next start (never grown past the limit).
void TestSettings::LatinOneHistoryRoundTripsUnchanged()
{
    TTempTree dir;
    TPlatformDoubles doubles;
    const std::string section = "CheckFilenames.HistoryComboBoxDirectory.Items";
    // The text value and the items contain single non-ASCII bytes; the file is taken as bytes, not
    // as UTF-8.
    std::string text = "[CheckFilenames]\nHistoryComboBoxDirectory.Text=/home/j\xfcrgen\n[" + section + "]\n";
    const int count = 4000;
    text += "Count=" + std::to_string(count) + "\n";
    std::vector<std::string> items;
    for (int i = 0; i < count; ++i) {
        // The literal is split before "e " because a hex escape would otherwise take the following
        // 'e' as one more hex digit.
        std::string item = "/home/j\xfcrgen/Fotos/Stra\xdf" "e " + std::to_string(i) + "/";
        // Each item is padded to at least 1000 bytes, so 4000 items make the file larger than 4
        // MB.
        while (item.size() < 1000)
            item += "caf\xe9 na\xefve \xc5ngstr\xf6m ";
        items.push_back(item);
        text += "Item" + std::to_string(i) + "=" + item + "\n";
    }
    // The file stays at least 4096 bytes under the size limit, so the keys the save adds cannot
    // push it over.
    QVERIFY(text.size() > 4000000 && text.size() < TIniFile::MaxFileBytes - 4096);
    const std::string ini = dir.File("Vorlix.ini", text);

    std::string saved;
    // The first round reads the old file and saves it; the second reads that saved file, to show
    // it still loads and that saving it again is stable.
    for (int round = 0; round < 2; ++round) {
        auto form = MakeForm(doubles, ini);
        const QStringList shown = form->HistoryComboBoxDirectory->Items();
        QCOMPARE(shown.size(), count);
        // PathFromEditText turns the shown text back into the original bytes, which is how the
        // test checks that nothing was lost.
        QCOMPARE(PathFromEditText(shown.front()), items.front());
        QCOMPARE(PathFromEditText(shown.back()), items.back());
        QCOMPARE(PathFromEditText(form->HistoryComboBoxDirectory->Text()), std::string("/home/j\xfcrgen"));
        QVERIFY(form->close());
        // Destruction right after the close must neither save again nor prompt.
        form.reset();
        QVERIFY(doubles.Prompts->Shown.empty());
        const std::string now = ReadAll(ini);
        // The items as they were, plus the keys the window adds of its own.
        QVERIFY2(now.size() < text.size() + 2048, qPrintable(QString::number(now.size())));
        // The file is read again directly through TIniFile, without a window, to check the saved
        // items themselves.
        const TIniFile file(ini);
        QVERIFY(!file.TooLarge());
        QCOMPARE(file.ReadString(section, "Item0", ""), items.front());
        QCOMPARE(file.ReadString(section, "Item3999", ""), items.back());
        if (round == 1) {
            // A second save changes nothing but the order of the rewritten sections.
            QCOMPARE(now.size(), saved.size());
            // fromLatin1 maps each byte to one character, so any bytes split and compare without
            // loss. Sorting the lines makes the comparison ignore the order of sections.
            QStringList a = QString::fromLatin1(now).split(u'\n'), b = QString::fromLatin1(saved).split(u'\n');
            a.sort();
            b.sort();
            QVERIFY(a == b);
        }
        saved = now;
    }
}

// The window's first start and its saved file follow the one schema that
// vorlix-check reads too: every stored control starts at the schema's value, and
// the file holds the schema's keys in the schema's order.
void TestSettings::FirstStartFollowsTheSchema()
{
    TTempTree dir;
    TPlatformDoubles doubles;
    const std::string ini = dir.Path("Vorlix.ini");
    auto form = MakeForm(doubles, ini);
    QStringList expectedKeys;
    // List controls start empty and write no key in the main section. Every other control must
    // show its schema default and is expected as a key, in schema order.
    for (const settings::TStoredControl& control : settings::StoredControls) {
        const QString key = QString::fromStdString(settings::KeyOf(control));
        if (control.Kind == settings::TValueKind::List) {
            QCOMPARE(EntryValue(*form, key), QString());
            continue;
        }
        // The schema default is bytes read as UTF-8, with an explicit length.
        QCOMPARE(EntryValue(*form, key), QString::fromUtf8(control.Default.data(), qsizetype(control.Default.size())));
        expectedKeys << key;
    }
    // The window's component state binds one entry for each schema control, so resolving dropped
    // none of them.
    QCOMPARE(form->ComponentState->StoredProperties().size(), qsizetype(settings::StoredControls.size()));
    QVERIFY(form->close());
    form.reset();
    QStringList keys;
    for (const QString& line : SectionLines(ini, QStringLiteral("CheckFilenames")))
        keys << line.section(u'=', 0, 0);
    QCOMPARE(keys, expectedKeys);
    QStringList windowKeys;
    for (const QString& line : SectionLines(ini, QStringLiteral("GUI")))
        windowKeys << line.section(u'=', 0, 0);
    QCOMPARE(windowKeys, (QStringList{QStringLiteral("Flags"), QStringLiteral("ShowCmd"), QStringLiteral("NormalPos"),
                                      QStringLiteral("PixelsPerInch"), QStringLiteral("Color")}));
}

// A settings file above the size limit is ignored as a whole: the window uses its defaults, tells
// the user once, and never rewrites or replaces the file.
void TestSettings::OversizedFileIsToldOnceAndLeftAlone()
{
    TTempTree dir;
    TPlatformDoubles doubles;
    // Good values at the top of a file that is far too large to be a settings file.
    const std::string text = "[CheckFilenames]\nCheckLengthCheckBox.Checked=False\n[GUI]\nNormalPos=5,90,795,500\n" +
                             std::string(TIniFile::MaxFileBytes, ';') + "\n";
    const std::string ini = dir.File("Vorlix.ini", text);
    // The inode and the modification time are recorded so that any rewrite shows, whether in place
    // or by replacing the file.
    struct stat before {};
    QCOMPARE(::stat(ini.c_str(), &before), 0);
    auto form = MakeForm(doubles, ini);
    // Nothing of it is used: the design values and the centred window.
    QVERIFY(form->CheckLengthCheckBox->isChecked());
    QCOMPARE(form->frameGeometry(), ScreenCentred(*form));
    const std::vector<QString> told = doubles.Prompts->Texts(TPromptsDouble::TKind::Stop);
    QCOMPARE(told.size(), std::size_t(1));
    QCOMPARE(told.front(), QString::fromStdString("The settings file " + ini +
                                                  " is larger than 4 MiB and is taken as damaged: the default "
                                                  "settings are used and the file is left as it is."));
    // Saving at the browse action, at close and at destruction leaves it as it is, silently.
    form->HandleSelectDirectory(nullptr);
    QVERIFY(form->close());
    form.reset();
    // Still only the single prompt from loading; the skipped saves stay silent.
    QCOMPARE(doubles.Prompts->Shown.size(), std::size_t(1));
    struct stat after {};
    QCOMPARE(::stat(ini.c_str(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);
    // st_mtim is the POSIX nanosecond modification time. Equal seconds and nanoseconds mean the
    // file was not touched.
    QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    QVERIFY(ReadAll(ini) == text);
    // No temporary or backup file may be left beside the settings file.
    QCOMPARE(QDir(QString::fromStdString(dir.Root())).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("Vorlix.ini")});
}

void TestSettings::HookOrder()
{
    TTempTree dir;
    TPlatformDoubles doubles;
    QStringList log;
    auto form = MakeForm(doubles, dir.Path("Vorlix.ini"));
    // Each hook adds its name to the log whenever its state saves, which records the order of the
    // saves.
    form->ComponentState->OnSaveState = [&](TAbstractState*) { log << QStringLiteral("controls"); };
    form->FormState->OnSaveState = [&](TAbstractState*) { log << QStringLiteral("position"); };
    QVERIFY(form->close());
    // At close the controls are saved before the position.
    QCOMPARE(log, QStringList({QStringLiteral("controls"), QStringLiteral("position")}));
    log.clear();
    // A second restore makes both unsaved again: destruction saves the position first.
    form->ComponentState->RestoreState();
    form->FormState->RestoreState();
    // RestoreState clears Saved, so destruction has both states to save again.
    QVERIFY(!form->ComponentState->Saved() && !form->FormState->Saved());
    form.reset();
    // At destruction the order is reversed: the position is saved before the controls.
    QCOMPARE(log, QStringList({QStringLiteral("position"), QStringLiteral("controls")}));
}

void TestSettings::SaveBeforeRestoreWritesNothing()
{
    TTempTree dir;
    TPlatformDoubles doubles;
    auto form = MakeForm(doubles, dir.Path("Vorlix.ini"));
    // A separate store and file keep the window's own settings file out of this test.
    TIniFileStore store;
    store.IniFileName = dir.Path("other.ini");
    TComponentState state(form.get());
    state.Section = "CheckFilenames";
    state.SetStorage(&store);
    state.SetStoredProperties({QStringLiteral("CheckLengthCheckBox.Checked")});
    // The entry is bound to its control only after ResolveStoredProperties.
    state.ResolveStoredProperties();
    // Saving before any restore does nothing: Saved stays false and no file is created. A state
    // that never read the file cannot overwrite it with design values.
    state.SaveState();
    QVERIFY(!state.Saved());
    QVERIFY(!Exists(dir.Path("other.ini")));
    state.RestoreState();
    // After a restore from a missing file, the save writes the design value True.
    state.SaveState();
    QVERIFY(state.Saved());
    QCOMPARE(ReadAll(dir.Path("other.ini")), std::string("[CheckFilenames]\nCheckLengthCheckBox.Checked=True\n"));
}

void TestSettings::DestroyedStoreDeactivatesStates()
{
    TTempTree dir;
    TPlatformDoubles doubles;
    auto form = MakeForm(doubles, dir.Path("Vorlix.ini"));
    auto store = std::make_unique<TIniFileStore>();
    store->IniFileName = dir.Path("other.ini");
    TFormState state(form.get());
    // Attaching a storage makes the state Active.
    state.SetStorage(store.get());
    QVERIFY(state.Active);
    // Destroying the store detaches it from the state: Active becomes false and Storage() is null.
    store.reset();
    QVERIFY(!state.Active);
    QCOMPARE(state.Storage(), nullptr);
}

void TestSettings::BindingDropsUnknownEntries()
{
    TTempTree dir;
    TPlatformDoubles doubles;
    auto form = MakeForm(doubles, dir.Path("Vorlix.ini"));
    TIniFileStore store;
    store.IniFileName = dir.Path("other.ini");
    TComponentState state(form.get());
    state.Section = "S";
    state.SetStorage(&store);
    // The entries are a name with blanks and the wrong case, an unknown control, an empty
    // component, an empty property, an entry with no dot, and an unknown property.
    state.SetStoredProperties({QStringLiteral(" checkspacecheckbox . CHECKED "),
                               QStringLiteral("NoSuchControl.Checked"), QStringLiteral(".Checked"),
                               QStringLiteral("CheckLengthCheckBox."), QStringLiteral("nodot"),
                               QStringLiteral("CheckLengthCheckBox.NoSuchProperty")});
    state.ResolveStoredProperties();
    // Two entries survive resolving: the case-insensitive match for CheckSpace, and CheckLength
    // with its unknown property, which is not dropped at this step.
    QCOMPARE(state.StoredProperties().size(), 2);
    state.RestoreState();
    // Refreshing renames an entry after its control; the key uses the declared property name.
    QCOMPARE(state.StoredProperties(), QStringList({QStringLiteral("CheckSpaceCheckBox.CHECKED"),
                                                    QStringLiteral("CheckLengthCheckBox.NoSuchProperty")}));
    state.SaveState();
    // Only CheckSpace is written, under the key "Checked" with its design value False; the entry
    // with the unknown property writes nothing.
    QCOMPARE(ReadAll(dir.Path("other.ini")), std::string("[S]\nCheckSpaceCheckBox.Checked=False\n"));
}

// QTEST_MAIN creates the application object and runs every test slot of the class.
QTEST_MAIN(TestSettings)
#include "test_settings.moc"
