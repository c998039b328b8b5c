// The filename rules without the window: text operations on UTF-8 byte strings
// and the decision for one file name.

#include <QtTest>

#include <locale.h>

#include "rules/FilenameRules.h"

using namespace vorlix;

namespace {

// Both overloads copy the full byte count, so names holding NUL bytes or bytes that are not UTF-8
// reach the rules and come back unchanged.
std::string Bytes(const QByteArray& bytes) { return bytes.toStdString(); }
QByteArray Bytes(const std::string& bytes) { return QByteArray::fromStdString(bytes); }

// Case-insensitive matching beyond ASCII needs the C.UTF-8 locale; without it
// the rules fall back to ASCII and the rows that depend on it are skipped.
bool HaveUtf8Locale()
{
    // Evaluated once on first use, so every row that needs the locale asks the system only one
    // time.
    static const bool have = [] {
        // Built on no base locale; a null result means C.UTF-8 is not installed.
        locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        // Freed at once because only its availability matters; the null test below reads the
        // handle value and does not use the locale.
        if (locale)
            freelocale(locale);
        return locale != static_cast<locale_t>(0);
    }();
    return have;
}

// Settings from a compact list: "1" .. "6" tick a rule, a trailing "r" also
// ticks its repair; "c" is the case-insensitive custom replace, "C" the
// case-sensitive one.
TRuleSettings ParseSettings(const QString& rules, const QByteArray& oldText, const QByteArray& newText)
{
    // Starts with every check and repair off; only the listed tokens switch any on, so an empty
    // rule string gives a decision with nothing ticked.
    TRuleSettings s;
    // SkipEmptyParts turns an empty string into no tokens and tolerates repeated spaces between
    // tokens.
    const QStringList tokens = rules.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& token : tokens) {
        // The trailing "r" is read for every token, but only rules 2 to 6 store it; "1r" ticks the
        // length check and nothing more.
        const bool repair = token.endsWith(QLatin1Char('r'));
        // Only the first character picks the rule; the split guarantees the token is not empty, so
        // at(0) is in range.
        const QChar rule = token.at(0);
        if (rule == QLatin1Char('1')) {
            s.CheckLength = true;
        } else if (rule == QLatin1Char('2')) {
            s.CheckSpace = true;
            // The repair flag is assigned rather than or-ed, so if a rule is listed twice the last
            // token decides whether its repair is ticked.
            s.RenameSpace = repair;
        } else if (rule == QLatin1Char('3')) {
            s.CheckUppercase = true;
            s.RenameUppercase = repair;
        } else if (rule == QLatin1Char('4')) {
            s.CheckLowercase = true;
            s.RenameLowercase = repair;
        } else if (rule == QLatin1Char('5')) {
            s.CheckExtension = true;
            s.RenameExtension = repair;
        } else if (rule == QLatin1Char('6')) {
            s.CheckDoubleSpace = true;
            s.RenameDoubleSpace = repair;
        } else if (rule == QLatin1Char('c') || rule == QLatin1Char('C')) {
            s.UseCustomReplace = true;
            // "c" and "C" share the same fields and differ only in this flag.
            s.CustomReplaceCaseSensitive = rule == QLatin1Char('C');
        } else {
            // An unknown token stops the whole run, so a typo in a data row cannot silently become
            // an unticked rule.
            qFatal("unknown rule token %s", qPrintable(token));
        }
    }
    // The replace texts are stored even when no "c" or "C" token is given; the defaults from the
    // row helper are empty.
    s.CustomReplaceOld = Bytes(oldText);
    s.CustomReplaceNew = Bytes(newText);
    return s;
}

} // namespace

// Each function ending in _data fills a table whose rows Qt runs through the function of the same
// name without the suffix.
class TTestRules : public QObject {
    Q_OBJECT

private slots:
    void plainFileNames_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("plain");
        QTest::newRow("ordinary") << QByteArray("report.txt") << true;
        QTest::newRow("leading dot") << QByteArray(".profile") << true;
        QTest::newRow("three dots") << QByteArray("...") << true;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("dot") << QByteArray(".") << false;
        QTest::newRow("dot dot") << QByteArray("..") << false;
        QTest::newRow("delimiter") << QByteArray("../x.txt") << false;
        // The explicit size is needed; from a C string alone the array would end before the NUL
        // byte.
        QTest::newRow("nul byte") << QByteArray("a\0b", 3) << false;
    }
    void plainFileNames()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, plain);
        // The view is built from size() rather than a C string so an embedded NUL reaches
        // IsPlainFileName.
        QCOMPARE(IsPlainFileName(std::string_view(name.constData(), static_cast<size_t>(name.size()))), plain);
    }

    // Declared here and defined after the class.
    void Split_data();
    void Split();
    void CaseForms_data();
    void CaseForms();
    void Replace_data();
    void Replace();
    void Length_data();
    void Length();
    void Decide_data();
    void Decide();
};

void TTestRules::Split_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("directory");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("extension");

    QTest::newRow("last dot") << QByteArray("/d/report.final.DOC") << QByteArray("/d/")
                              << QByteArray("report.final") << QByteArray(".DOC");
    QTest::newRow("no dot") << QByteArray("/d/README") << QByteArray("/d/") << QByteArray("README")
                            << QByteArray();
    // A leading dot makes the whole name the extension, leaving the name part empty.
    QTest::newRow("leading dot") << QByteArray("/d/.profile") << QByteArray("/d/") << QByteArray()
                                 << QByteArray(".profile");
    // The extension starts at the last dot even when nothing follows it, so "name." yields ".".
    QTest::newRow("trailing dot") << QByteArray("/d/name.") << QByteArray("/d/") << QByteArray("name")
                                  << QByteArray(".");
    // Only the last path component is searched for a dot; the dot in "a.b" stays in the directory.
    QTest::newRow("dot only in directory") << QByteArray("/a.b/c/file") << QByteArray("/a.b/c/")
                                           << QByteArray("file") << QByteArray();
    QTest::newRow("no directory") << QByteArray("plain.txt") << QByteArray() << QByteArray("plain")
                                  << QByteArray(".txt");
}

void TTestRules::Split()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, directory);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, extension);

    std::string dir, fileName, namePart, extPart;
    // The path is split in two steps: directory and file name first, then the file name into name
    // and extension.
    SplitPath(Bytes(path), dir, fileName);
    SplitFileName(fileName, namePart, extPart);
    QCOMPARE(Bytes(dir), directory);
    QCOMPARE(Bytes(namePart), name);
    QCOMPARE(Bytes(extPart), extension);
    // Checks that the three parts always join back to the original bytes, so a split never drops
    // or adds a delimiter or dot.
    QCOMPARE(Bytes(dir + namePart + extPart), path);
}

void TTestRules::CaseForms_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("upper");
    QTest::addColumn<QByteArray>("lower");
    QTest::addColumn<QByteArray>("sentence");

    QTest::newRow("mixed") << QByteArray("rEAD me") << QByteArray("READ ME") << QByteArray("read me")
                           << QByteArray("Read me");
    QTest::newRow("single capital") << QByteArray("X") << QByteArray("X") << QByteArray("x") << QByteArray("X");
    // Sentence case lowers every character after the first and capitalises the first only if it is
    // an ASCII letter, so a leading digit leaves "2024ab".
    QTest::newRow("digit first") << QByteArray("2024Ab") << QByteArray("2024AB") << QByteArray("2024ab")
                                 << QByteArray("2024ab");
    QTest::newRow("underscore first") << QByteArray("_ABC") << QByteArray("_ABC") << QByteArray("_abc")
                                      << QByteArray("_abc");
    // Letters outside ASCII are never touched, also not as the first character.
    QTest::newRow("non-ASCII first") << QByteArray("\xc3\xa9" "cOLE") << QByteArray("\xc3\xa9" "COLE")
                                     << QByteArray("\xc3\xa9" "cole") << QByteArray("\xc3\xa9" "cole");
    // Only the ASCII T changes; both É bytes sequences are left as they are in every form.
    QTest::newRow("non-ASCII capital") << QByteArray("\xc3\x89T\xc3\x89") << QByteArray("\xc3\x89T\xc3\x89")
                                       << QByteArray("\xc3\x89t\xc3\x89") << QByteArray("\xc3\x89t\xc3\x89");
    QTest::newRow("empty") << QByteArray() << QByteArray() << QByteArray() << QByteArray();
}

void TTestRules::CaseForms()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, upper);
    QFETCH(QByteArray, lower);
    QFETCH(QByteArray, sentence);

    // All three forms are taken from the same input so one row fixes the upper, lower and sentence
    // result.
    QCOMPARE(Bytes(AsciiUpper(Bytes(text))), upper);
    QCOMPARE(Bytes(AsciiLower(Bytes(text))), lower);
    QCOMPARE(Bytes(SentenceCase(Bytes(text))), sentence);
}

void TTestRules::Replace_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<QByteArray>("replacement");
    QTest::addColumn<bool>("ignoreCase");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("needsLocale");

    // Runs of n underscores become n/2 rounded up: never rescanned, no overlap.
    for (bool ignoreCase : {false, true}) {
        const char* variant = ignoreCase ? "ignore case" : "exact";
        // Worked example: in "a___b" the first "__" at bytes 1 and 2 becomes "_", scanning resumes
        // at byte 3 and finds only one "_", giving "a__b"; four become two and five become three.
        QTest::addRow("%s: 3 underscores", variant) << QByteArray("a___b") << QByteArray("__") << QByteArray("_")
                                                    << ignoreCase << QByteArray("a__b") << false;
        QTest::addRow("%s: 4 underscores", variant) << QByteArray("____") << QByteArray("__") << QByteArray("_")
                                                    << ignoreCase << QByteArray("__") << false;
        QTest::addRow("%s: 5 underscores", variant) << QByteArray("_____") << QByteArray("__") << QByteArray("_")
                                                    << ignoreCase << QByteArray("___") << false;
        // Because the output is never rescanned, a replacement that contains the pattern grows the
        // text once and does not loop.
        QTest::addRow("%s: replacement holds the pattern", variant)
            << QByteArray("xax") << QByteArray("a") << QByteArray("aa") << ignoreCase << QByteArray("xaax") << false;
        // An empty pattern changes nothing rather than inserting between every byte.
        QTest::addRow("%s: empty pattern", variant) << QByteArray("abc") << QByteArray() << QByteArray("z")
                                                    << ignoreCase << QByteArray("abc") << false;
        QTest::addRow("%s: pattern longer than text", variant)
            << QByteArray("ab") << QByteArray("abc") << QByteArray("z") << ignoreCase << QByteArray("ab") << false;
        // Bytes that are no UTF-8 pass through unchanged and can be matched as themselves.
        QTest::addRow("%s: invalid bytes kept", variant)
            << QByteArray("\xff\xfe-b-\xc3") << QByteArray("-b-") << QByteArray("+") << ignoreCase
            << QByteArray("\xff\xfe+\xc3") << false;
        QTest::addRow("%s: invalid byte as pattern", variant)
            << QByteArray("x\xffy\xff") << QByteArray("\xff") << QByteArray("_") << ignoreCase
            << QByteArray("x_y_") << false;
    }

    // The exact variant matches only identical bytes, so only the lower-case "copy" is replaced.
    QTest::newRow("exact: letter case matters") << QByteArray("Copy-COPY-copy") << QByteArray("copy")
                                                << QByteArray("final") << false << QByteArray("Copy-COPY-final")
                                                << false;
    QTest::newRow("ignore case: every case") << QByteArray("Copy-COPY-copy") << QByteArray("copy")
                                             << QByteArray("final") << true << QByteArray("final-final-final")
                                             << false;
    QTest::newRow("ignore case: outside bytes kept") << QByteArray("AbCOPYxY") << QByteArray("copy")
                                                     << QByteArray("-") << true << QByteArray("Ab-xY") << false;
    // Needs C.UTF-8: É in the text is matched by the lower-case é pattern, which the ASCII-only
    // fallback could not do.
    QTest::newRow("ignore case: e acute matches capital") << QByteArray("\xc3\x89t\xc3\xa9") << QByteArray("\xc3\xa9")
                                                         << QByteArray("e") << true << QByteArray("ete") << true;
    QTest::newRow("ignore case: non-ASCII outside kept") << QByteArray("\xc3\xa9" "ABC\xc3\xa9") << QByteArray("b")
                                                        << QByteArray("") << true
                                                        << QByteArray("\xc3\xa9" "AC\xc3\xa9") << true;
    // Turned a (2 bytes) upper-cases to a 3-byte capital: the match must map back
    // to the original bytes, not to positions in the upper-cased copy.
    QTest::newRow("ignore case: byte lengths differ") << QByteArray("x\xc9\x90y\xe2\xb1\xafz") << QByteArray("\xc9\x90")
                                                     << QByteArray("-") << true << QByteArray("x-y-z") << true;
    // Letters outside ASCII whose capital is an ASCII letter do not match it.
    QTest::newRow("ignore case: long s is no s") << QByteArray("x\xc5\xbfy") << QByteArray("S")
                                                 << QByteArray("-") << true << QByteArray("x\xc5\xbfy") << true;
    QTest::newRow("ignore case: dotless i is no i") << QByteArray("\xc4\xb1iI") << QByteArray("i")
                                                    << QByteArray("-") << true << QByteArray("\xc4\xb1--") << true;
    // The dotted capital İ is not matched by "I"; only the plain i after it is replaced.
    QTest::newRow("ignore case: dotted capital I is no i") << QByteArray("\xc4\xb0i") << QByteArray("I")
                                                           << QByteArray("-") << true << QByteArray("\xc4\xb0-")
                                                           << true;
    // A lone lead byte never matches half of a character.
    QTest::newRow("ignore case: partial character") << QByteArray("\xc3\xa9") << QByteArray("\xc3")
                                                    << QByteArray("x") << true << QByteArray("\xc3\xa9") << false;
}

void TTestRules::Replace()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, pattern);
    QFETCH(QByteArray, replacement);
    QFETCH(bool, ignoreCase);
    QFETCH(QByteArray, expected);
    QFETCH(bool, needsLocale);
    // Rows that depend on non-ASCII case matching are skipped rather than failed when the locale
    // is missing.
    if (needsLocale && !HaveUtf8Locale())
        QSKIP("locale C.UTF-8 is not installed");

    const std::string result = ignoreCase ? ReplaceAllIgnoreCase(Bytes(text), Bytes(pattern), Bytes(replacement))
                                          : ReplaceAll(Bytes(text), Bytes(pattern), Bytes(replacement));
    QCOMPARE(Bytes(result), expected);
    // Contains is compared against an exact byte search even in ignore-case rows, and must report
    // false for an empty pattern, where QByteArray::contains would report true.
    QCOMPARE(Contains(Bytes(text), Bytes(pattern)), !pattern.isEmpty() && text.contains(pattern));
}

void TTestRules::Length_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("length");

    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("ASCII") << QByteArray("a.txt") << 5;
    // Each valid sequence counts as one character whatever its byte length, so these nine bytes
    // count three.
    QTest::newRow("two, three and four bytes") << QByteArray("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80") << 3;
    // Bytes that start no valid sequence count one each.
    QTest::newRow("stray bytes") << QByteArray("\xff\x80" "a") << 3;
    // An incomplete sequence is not merged into one character; each of its bytes counts, plus the
    // "a".
    QTest::newRow("truncated sequence") << QByteArray("\xe2\x82" "a") << 3;
    // The overlong two-byte form is not accepted as one character and counts as two.
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << 2;
    // An encoded surrogate is rejected as a sequence, so its three bytes count three.
    QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80") << 3;
}

void TTestRules::Length()
{
    QFETCH(QByteArray, text);
    QFETCH(int, length);
    QCOMPARE(CharacterLength(Bytes(text)), static_cast<std::size_t>(length));
}

void TTestRules::Decide_data()
{
    QTest::addColumn<QByteArray>("fileName");
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QByteArray>("oldText");
    QTest::addColumn<QByteArray>("newText");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<int>("unrepaired");
    QTest::addColumn<bool>("needsLocale");

    // The helper takes expected before the replace texts so those can default, but streams its
    // values in the column order declared above.
    const auto row = [](const char* tag, const QByteArray& fileName, const char* rules, const QByteArray& expected,
                        bool changed, int unrepaired, const QByteArray& oldText = QByteArray(),
                        const QByteArray& newText = QByteArray(), bool needsLocale = false) {
        QTest::newRow(tag) << fileName << QString::fromLatin1(rules) << oldText << newText << expected << changed
                           << unrepaired << needsLocale;
    };
    // With ".txt" these give names of 64 and 65 characters, on either side of the length limit.
    const QByteArray a60(60, 'a');
    const QByteArray a61(61, 'a');
    const QByteArray eAcute("\xc3\xa9");

    // Worked example: the space repair turns the double space into "__", the double repair halves
    // it to "_", and the extension repair lowers ".PDF", giving "My_Report.pdf"; 14 characters
    // pass rule 1.
    row("worked example", "My  Report.PDF", "1 2r 5r 6r", "My_Report.pdf", true, 0);
    row("nothing ticked", "Any  NAME.TXT", "", "Any  NAME.TXT", false, 0);
    // Rule 2 fires with no repair ticked, so it counts as unrepaired while the name and Changed
    // stay untouched; rule 6 finds no double space.
    row("fires without repair", "My File.txt", "2 6r", "My File.txt", false, 1);

    row("64 characters pass", a60 + ".txt", "1", a60 + ".txt", false, 0);
    row("65 characters fail", a61 + ".txt", "1", a61 + ".txt", false, 1);
    // The extension repair still renames, yet the length failure is counted because length has no
    // repair.
    row("65 characters, other repairs", a61 + ".TXT", "1 5r", a61 + ".txt", true, 1);
    // Sixty é take 120 bytes, plus four for ".txt", yet count 64 characters, so the limit is in
    // characters, not bytes.
    row("64 characters in 124 bytes", eAcute.repeated(60) + ".txt", "1", eAcute.repeated(60) + ".txt", false, 0);
    row("65 characters in 126 bytes", eAcute.repeated(61) + ".txt", "1", eAcute.repeated(61) + ".txt", false, 1);
    // Length is measured before repairs shorten the name.
    row("length measured as found", QByteArray(30, 'a') + "  " + QByteArray(29, 'a') + ".txt", "1 6r",
        QByteArray(30, 'a') + " " + QByteArray(29, 'a') + ".txt", true, 1);

    // Rule 3's repair gives sentence case, "ABC" to "Abc", and rule 5's repair lowers the
    // extension.
    row("ABC.TXT, repairs 3 and 5", "ABC.TXT", "3r 5r", "Abc.txt", true, 0);
    // Only the extension is repaired; rule 3 fires unrepaired, so the count is 1.
    row("ABC.TXT, only 5 repaired", "ABC.TXT", "3 5r", "ABC.txt", true, 1);
    row("readme.txt, repair 4", "readme.txt", "4r", "Readme.txt", true, 0);
    // Rule 3's repair runs first and yields "Readme", which rule 4 then finds nothing to repair
    // in.
    row("README after rule 3 passes rule 4", "README.txt", "3r 4r", "Readme.txt", true, 0);
    // The repair yields the same bytes, yet Changed is true: Changed reports that a ticked repair
    // fired, not that the name differs.
    row("X.txt renamed onto itself", "X.txt", "3r", "X.txt", true, 0);
    // A name with no letters fires both the upper-case and the lower-case rule, giving two
    // unrepaired rules.
    row("2024.txt fires rules 3 and 4", "2024.txt", "3 4", "2024.txt", false, 2);
    row("ecole.txt renamed onto itself", eAcute + "cole.txt", "4r", eAcute + "cole.txt", true, 0);
    // The empty name part stays empty under both case repairs, but their firing still sets
    // Changed.
    row(".profile keeps its empty name", ".profile", "3r 4r", ".profile", true, 0);
    row(".profile without repairs", ".profile", "3 4", ".profile", false, 2);

    // Three spaces become two, following the replace rule that a run of n is cut to n/2 rounded up
    // in one pass.
    row("three spaces leave two", "a   b.txt", "6r", "a  b.txt", true, 0);
    // Spaces become underscores first, so the doubles that makes are halved in the same rename.
    row("space beside an underscore", "a _b.txt", "2r 6r", "a_b.txt", true, 0);
    // The double repair works on the whole file name, so the extension's doubles are halved as
    // well.
    row("doubles in the extension", "a__b.t  x__t", "6r", "a_b.t x_t", true, 0);
    // The space repair also reaches into the extension.
    row("space in the extension", "a b.t xt", "2r", "a_b.t_xt", true, 0);
    row("no extension passes rule 5", "README", "5", "README", false, 0);
    row("upper extension unrepaired", "a.PDF", "5", "a.PDF", false, 1);
    // Bytes that are not UTF-8 survive both repairs; only the extension's ASCII letters and the
    // double space change.
    row("invalid bytes kept", "\xff  x\xfe.TXT", "5r 6r", "\xff x\xfe.txt", true, 0);

    row("custom, ignore case", "Copy-COPY.doc", "c", "final-final.doc", true, 0, "copy", "final");
    row("custom, case-sensitive, no match", "Copy-COPY.doc", "C", "Copy-COPY.doc", false, 0, "copy", "final");
    row("custom, case-sensitive, match", "Copy-copy.doc", "C", "Copy-final.doc", true, 0, "copy", "final");
    // The custom replace works on the name part only, so the matching extension is kept.
    row("custom leaves the extension", "copy.COPY", "c", "x.COPY", true, 0, "copy", "x");
    row("custom, only in the extension", "a.copy", "c", "a.copy", false, 0, "copy", "x");
    // An empty old text makes the custom replace a no-op, with Changed false.
    row("custom, empty old text", "a.txt", "c", "a.txt", false, 0, "", "z");
    // Replacing "copy" with itself leaves the bytes alone but still sets Changed.
    row("custom, new equals old", "copy.txt", "C", "copy.txt", true, 0, "copy", "copy");
    row("custom empties the name", "copy", "c", "", true, 0, "copy", "");
    row("custom brings in a slash", "a b.txt", "C", "a/b.txt", true, 0, " ", "/");
    // The custom replace runs after the repairs: "MY FILE" becomes "MY_FILE", then "My_file", then
    // "my_" matches in any case and gives "our_file"; no case repair runs after it.
    row("custom after the repairs", "MY FILE.txt", "2r 3r c", "our_file.txt", true, 0, "my_", "our_");
    // Whether the case-insensitive replace applies is decided on the ASCII
    // lower-case forms; where it applies, occurrences are found in any case.
    row("custom, non-ASCII needs an exact occurrence", "\xc3\xa9t\xc3\xa9.txt", "c", "\xc3\xa9t\xc3\xa9.txt", false, 0,
        "\xc3\x89", "e", true);
    // É lowered by ASCII rules stays É, which does not contain é, so the replace does not apply.
    row("custom, Ecole left alone by e acute", "\xc3\x89" "cole.txt", "c", "\xc3\x89" "cole.txt", false, 0, eAcute, "e", true);
    // Here é occurs exactly, so the replace applies and then matches É too, in any case.
    row("custom, both cases once one occurs", "\xc3\xa9t\xc3\xa9-\xc3\x89" "cole.txt", "c", "ete-ecole.txt", true, 0, eAcute,
        "e", true);
    // The ASCII lower form of "I" is "i", which "fıle" lacks, so nothing is replaced.
    row("custom, dotless i does not apply", "f\xc4\xb1le.txt", "c", "f\xc4\xb1le.txt", false, 0, "I", "x", true);
    row("custom, dotless i kept where i applies", "\xc4\xb1-Id.txt", "c", "\xc4\xb1-xd.txt", true, 0, "i", "x", true);
    row("custom, ASCII letters in any case", "ReCoPy.txt", "c", "Rex.txt", true, 0, "COPY", "x");
    // A lone lead byte as the old text leaves é whole and the decision unchanged.
    row("custom, partial character", eAcute + ".txt", "c", eAcute + ".txt", false, 0, "\xc3", "x");
}

void TTestRules::Decide()
{
    QFETCH(QByteArray, fileName);
    QFETCH(QString, rules);
    QFETCH(QByteArray, oldText);
    QFETCH(QByteArray, newText);
    QFETCH(QByteArray, expected);
    QFETCH(bool, changed);
    QFETCH(int, unrepaired);
    QFETCH(bool, needsLocale);
    if (needsLocale && !HaveUtf8Locale())
        QSKIP("locale C.UTF-8 is not installed");

    // Settings are rebuilt from each row's token string, so every row starts from all rules off.
    const TFileDecision decision = DecideFileName(Bytes(fileName), ParseSettings(rules, oldText, newText));
    QCOMPARE(Bytes(decision.NewFileName), expected);
    QCOMPARE(decision.Changed, changed);
    QCOMPARE(decision.UnrepairedRules, unrepaired);
}

// No application object is created; these tests need none.
QTEST_APPLESS_MAIN(TTestRules)
#include "test_rules.moc"
