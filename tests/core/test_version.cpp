// The version reader: hand-built blocks in both forms, every malformation, the
// ELF section lookup, and the real executable's own block.
#include <QtTest>

#include <functional>
#include <random>

#include "VersionFixtures.h"
#include "about/FileVersionUtils.h"
#include "support/TempTree.h"

using namespace vorlix;
using namespace vorlix::test;

// These declarations let QTest::addColumn and QFETCH carry the std types used as columns below;
// without them the data-driven tests do not compile.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(std::vector<std::string>)
Q_DECLARE_METATYPE(std::vector<TLanguagePair>)
Q_DECLARE_METATYPE(std::vector<std::uint32_t>)

namespace {

// The one error text expected from every malformed block and every file that lacks a block,
// whether the raw-data or the file reader gives it.
const QString NoInfo = QStringLiteral("File contains no version information");

// Parses and returns the error text, or an empty text when the parse succeeded.
QString ParseError(const std::string& data)
{
    // The parsed result is dropped, since only success or EFileVersionInfoError matters here; any
    // other exception escapes and fails the calling test instead of being mistaken for the version
    // error.
    try {
        TFileVersionInfo::FromRawData(data);
        return QString();
    } catch (const EFileVersionInfoError& e) {
        return QString::fromUtf8(e.what());
    }
}

// Flattens all items into "Line#Table" strings, for example "CompanyName=Acme#0", so a comparison
// checks each item's table index as well as its text.
std::vector<std::string> Lines(const TFileVersionInfo& info)
{
    std::vector<std::string> out;
    for (const TTableItem& item : info.AllItems())
        out.push_back(item.Line + "#" + std::to_string(item.Table));
    return out;
}

// Overwrites bytes.size() bytes starting at at in a copy, so the size stays the same as long as
// the span fits. For example, Edited(good, 0, U16(20)) replaces only the first two bytes.
std::string Edited(std::string data, std::size_t at, const std::string& bytes)
{
    data.replace(at, bytes.size(), bytes);
    return data;
}

// Encodes a 16-bit value with the fixtures' own PutU16, so edited bytes use the same byte order as
// the blocks Write builds.
std::string U16(std::uint16_t v)
{
    std::string s;
    PutU16(s, v);
    return s;
}

} // namespace

class TestVersion : public QObject {
    Q_OBJECT
private slots:
    // Every row except the last two is built in both the wide and the narrow form, with the form's
    // name put before the row name.
    void parsesWellFormedBlocks_data()
    {
        QTest::addColumn<std::string>("data");
        QTest::addColumn<std::vector<std::string>>("items");
        QTest::addColumn<std::vector<TLanguagePair>>("languages");
        QTest::addColumn<std::vector<std::uint32_t>>("translations");

        const std::vector<std::string> standard = {"CompanyName=Acme#0", "FileVersion=1.2.3.4#0"};
        // The translation word packs the code page into the high half and the language into the
        // low half: the pair {0x0409, 0x04E4} becomes 0x04E40409.
        const std::vector<TLanguagePair> us = {{0x0409, 0x04E4}};
        for (bool wide : {true, false}) {
            const char* form = wide ? "wide" : "narrow";
            QTest::addRow("%s standard", form) << Write(StandardTree(wide), wide) << standard << us
                                               << std::vector<std::uint32_t>{0x04E40409};
            TNode loose = StandardTree(wide);
            // A lowercase key with 0x prefixes and a space between the halves must still give the
            // same language pair as "040904E4".
            loose.Children[0].Children[0].Key = "0x0409 0x04e4";
            QTest::addRow("%s key with 0x and spaces", form)
                << Write(loose, wide) << standard << std::vector<TLanguagePair>{{0x0409, 0x04E4}}
                << std::vector<std::uint32_t>{0x04E40409};
            TNode empty = StandardTree(wide);
            // A table whose only string has no value yields the item "Comments=" with nothing
            // after the equals sign.
            empty.Children[0].Children[0].Children = {TNode{"Comments", 1, {}, 0, {}, {}, true}};
            QTest::addRow("%s empty text", form) << Write(empty, wide) << std::vector<std::string>{"Comments=#0"} << us
                                                 << std::vector<std::uint32_t>{0x04E40409};
            TNode other = StandardTree(wide);
            // The unknown node sits between StringFileInfo and VarFileInfo. The strings before it
            // are still read, but the empty translation list shows that nothing after it is
            // walked.
            other.Children.insert(other.Children.begin() + 1, TNode{"Unknown", 1, {}, 0, {}, {}, true});
            QTest::addRow("%s unknown child ends the walk", form)
                << Write(other, wide) << standard << us << std::vector<std::uint32_t>{};
            TNode two = StandardTree(wide);
            // The added table becomes table 1. VarFileInfo is replaced so that it lists one
            // translation per table, in the same order.
            two.Children[0].Children.push_back(Table("040704B0", {Text("CompanyName", "Acme GmbH", wide)}));
            two.Children[1] = VarFileInfo({0x04E40409, 0x04B00407});
            QTest::addRow("%s two tables", form)
                << Write(two, wide)
                << std::vector<std::string>{"CompanyName=Acme#0", "FileVersion=1.2.3.4#0", "CompanyName=Acme GmbH#1"}
                << std::vector<TLanguagePair>{{0x0409, 0x04E4}, {0x0407, 0x04B0}}
                << std::vector<std::uint32_t>{0x04E40409, 0x04B00407};
            TNode notTranslation = StandardTree(wide);
            // Renaming the only Var child leaves the strings and table languages intact, but the
            // translation list is empty.
            notTranslation.Children[1].Children[0].Key = "Other";
            QTest::addRow("%s var that is no translation", form)
                << Write(notTranslation, wide) << standard << us << std::vector<std::uint32_t>{};
            // A root holding only the fixed block parses, with no items, languages or
            // translations.
            QTest::addRow("%s no children", form)
                << Write(Root(FixedInfo(1, 2), {}), wide) << std::vector<std::string>{}
                << std::vector<TLanguagePair>{} << std::vector<std::uint32_t>{};
        }
        // Binary values (wide form only: the narrow form has no type word).
        TNode binary = Root(FixedInfo(1, 2), {StringFileInfo({Table("040904E4", {
                                                   Binary("Two", std::string("\x34\x12", 2)),
                                                   Binary("One", std::string("\x07", 1)),
                                                   Binary("Four", std::string("\xEF\xBE\xAD\xDE", 4)),
                                                   Binary("Three", std::string("\x01\x02\x03", 3)),
                                                   Binary("Five", std::string("\x01\x02\x03\x04\x05", 5)),
                                                   Binary("None", std::string()),
                                               })})});
        // Values of 1 to 4 bytes are shown as hex with their bytes reversed, so "\x01\x02\x03"
        // gives $030201. The 5-byte and the empty value give an empty text.
        QTest::addRow("wide binary values")
            << Write(binary, true)
            << std::vector<std::string>{"Two=$1234#0", "One=$07#0",  "Four=$DEADBEEF#0",
                                        "Three=$030201#0", "Five=#0", "None=#0"}
            << std::vector<TLanguagePair>{{0x0409, 0x04E4}} << std::vector<std::uint32_t>{};
        // A wide text is cut at its first NUL.
        TNode cut = Root(FixedInfo(1, 2), {StringFileInfo({Table("040904E4", {Text("Name", "ab", true)})})});
        // Twelve bytes of UTF-16 hold "ab", a NUL and then "cd", and ValueLength counts 6
        // characters. Only the part before the NUL, "ab", may appear.
        cut.Children[0].Children[0].Children[0].Value = std::string("a\0b\0\0\0c\0d\0\0\0", 12);
        cut.Children[0].Children[0].Children[0].ValueLength = 6;
        QTest::addRow("wide text cut at NUL") << Write(cut, true) << std::vector<std::string>{"Name=ab#0"}
                                              << std::vector<TLanguagePair>{{0x0409, 0x04E4}}
                                              << std::vector<std::uint32_t>{};
    }

    // Besides the parsed contents, the parser must keep the input bytes unchanged in RawData and
    // select table 0 by default.
    void parsesWellFormedBlocks()
    {
        QFETCH(std::string, data);
        QFETCH(std::vector<std::string>, items);
        QFETCH(std::vector<TLanguagePair>, languages);
        QFETCH(std::vector<std::uint32_t>, translations);

        const TFileVersionInfo info = TFileVersionInfo::FromRawData(data);
        QCOMPARE(Lines(info), items);
        QCOMPARE(info.TableLanguages(), languages);
        QCOMPARE(info.TranslationList(), translations);
        QCOMPARE(info.RawData(), data);
        QCOMPARE(info.SelectedTable(), 0);
        // The selected lines are table 0's, tagged with its language pair.
        std::vector<TSelectedItem> selected;
        // The expected selection is built from AllItems: each table-0 line, paired with the first
        // table's language, in the same order.
        for (const TTableItem& item : info.AllItems())
            if (item.Table == 0)
                selected.push_back({item.Line, languages.at(0)});
        QCOMPARE(info.SelectedItems(), selected);
    }

    // The set string gives FileFlagSet()[i] for i from 0 to 5. The rows below fix the mapping
    // 0x01, 0x10, 0x04, 0x02, 0x08, 0x20 onto elements 0 to 5, and bits outside mask never reach
    // the set.
    void fixedBlockAndFlags_data()
    {
        QTest::addColumn<std::uint32_t>("flags");
        QTest::addColumn<std::uint32_t>("mask");
        QTest::addColumn<QString>("set"); // bits 0..5 as text, element 0 first
        QTest::newRow("all flags, mask debug only") << 0x3Fu << 0x01u << "100000";
        QTest::newRow("each flag to its element") << 0x3Fu << 0x3Fu << "111111";
        QTest::newRow("info inferred is 0x10") << 0x10u << 0x3Fu << "010000";
        QTest::newRow("patched is 0x04") << 0x04u << 0x3Fu << "001000";
        QTest::newRow("pre-release is 0x02") << 0x02u << 0x3Fu << "000100";
        QTest::newRow("private build is 0x08") << 0x08u << 0x3Fu << "000010";
        QTest::newRow("special build is 0x20") << 0x20u << 0x3Fu << "000001";
        QTest::newRow("nothing masked in") << 0x3Fu << 0x00u << "000000";
    }

    // Each flag row is checked in both forms, because the fixed block must decode the same way
    // whichever form carries it.
    void fixedBlockAndFlags()
    {
        QFETCH(std::uint32_t, flags);
        QFETCH(std::uint32_t, mask);
        QFETCH(QString, set);
        for (bool wide : {true, false}) {
            const TFileVersionInfo info =
                TFileVersionInfo::FromRawData(Write(Root(FixedInfo(0x00000003, 0x00000032, flags, mask), {}), wide));
            QString bits;
            for (int i = 0; i < 6; ++i)
                bits += info.FileFlagSet()[static_cast<std::size_t>(i)] ? QLatin1Char('1') : QLatin1Char('0');
            QCOMPARE(bits, set);
            TVSFixedFileInfo fixed;
            info.CopyFixedBlock(fixed);
            QCOMPARE(fixed.dwSignature, 0xFEEF04BDu);
            QCOMPARE(fixed.dwFileVersionMS, 3u);
            QCOMPARE(fixed.dwFileVersionLS, 0x32u);
            QCOMPARE(fixed.dwFileFlags, flags);
            QCOMPARE(fixed.dwFileOS, 4u);
        }
    }

    // Each row below must end in NoInfo, never in a different error or a partial parse.
    void rejectsMalformedBlocks_data()
    {
        QTest::addColumn<std::string>("data");
        for (bool wide : {true, false}) {
            const char* form = wide ? "wide" : "narrow";
            const std::string good = Write(StandardTree(wide), wide);
            auto tree = [wide] { return StandardTree(wide); };

            // Dropping the final byte makes the root's stated length exceed the data.
            QTest::addRow("%s truncated by one byte", form) << good.substr(0, good.size() - 1);
            // Six bytes hold no more than the start of a root, so the key and fixed block are
            // missing.
            QTest::addRow("%s only the root header", form) << good.substr(0, 6);
            TNode t = tree();
            t.Key = "VS_VERSION_INFX";
            QTest::addRow("%s wrong root key", form) << Write(t, wide);
            t = tree();
            // A fixed block is only accepted at its exact size, so a stated length of 50 bytes is
            // rejected even though the bytes that follow exist.
            t.ValueLength = 50;
            QTest::addRow("%s fixed block of 50 bytes", form) << Write(t, wide);
            t = tree();
            t.Value = FixedInfo(1, 2, 0, 0x3F, 0xFEEF04BE);
            QTest::addRow("%s wrong signature", form) << Write(t, wide);
            t = tree();
            t.Total = 0;
            QTest::addRow("%s root length 0", form) << Write(t, wide);
            t = tree();
            // The root claims four bytes more than the data holds.
            t.Total = static_cast<std::uint16_t>(good.size() + 4);
            QTest::addRow("%s root runs past the data", form) << Write(t, wide);
            t = tree();
            t.Children[0].Total = 0;
            QTest::addRow("%s child length 0", form) << Write(t, wide);
            t = tree();
            t.Children[1].Total = 0xFFF0;
            QTest::addRow("%s child runs past the root", form) << Write(t, wide);
            t = tree();
            // A stated length of 8 bytes cannot hold the node's header and its whole key.
            t.Children[0].Total = 8;
            QTest::addRow("%s child shorter than its key", form) << Write(t, wide);
            t = tree();
            t.Children[0].ValueLength = 0x7000;
            QTest::addRow("%s child value past its end", form) << Write(t, wide);
            t = tree();
            // A string table must carry no value of its own.
            t.Children[0].Children[0].ValueLength = 2;
            QTest::addRow("%s table with a value", form) << Write(t, wide);
            t = tree();
            // A table key must give exactly eight hex digits: "0409-04E" has seven and "0x0409"
            // only four.
            t.Children[0].Children[0].Key = "0409-04E";
            QTest::addRow("%s table key of 7 digits", form) << Write(t, wide);
            t = tree();
            t.Children[0].Children[0].Key = "0x0409";
            QTest::addRow("%s table key of 4 digits", form) << Write(t, wide);
            t = tree();
            t.Children[0].Children[0].Total = 0x2000;
            QTest::addRow("%s table runs past its parent", form) << Write(t, wide);
            t = tree();
            t.Children[0].Children[0].Children[1].Total = 0x0200;
            QTest::addRow("%s string runs past its table", form) << Write(t, wide);
            t = tree();
            t.Children[0].Children[0].Children[0].Total = 0;
            QTest::addRow("%s string length 0", form) << Write(t, wide);
            t = tree();
            t.Children[1].Children[0].ValueLength = 0x400;
            QTest::addRow("%s translation past its block", form) << Write(t, wide);
            // A key without terminator: the block ends inside the key (with a key
            // length that leaves no padding that could pass for the terminator).
            t = Root(FixedInfo(1, 2), {TNode{wide ? "StringFileInf" : "StringFileIn", 1, {}, 0, {}, {}, false}});
            QTest::addRow("%s key without terminator", form) << Write(t, wide);
            QTest::addRow("%s five bytes", form) << good.substr(0, 5);
        }
        // Narrow text without its terminating NUL.
        TNode n = StandardTree(false);
        // A reference, so that the edit changes the text node inside n itself.
        TNode& text = n.Children[0].Children[0].Children[0];
        text.Value = "Acme";
        QTest::addRow("narrow text without NUL") << Write(n, false);
        // A wide text whose length in characters runs past its block.
        TNode longText = StandardTree(true);
        // The stated length in characters, 0x100, needs far more bytes than the text's node holds.
        longText.Children[0].Children[0].Children[0].ValueLength = 0x100;
        QTest::addRow("wide text value past its block") << Write(longText, true);
        // Types other than 0 and 1.
        TNode w = StandardTree(true);
        // Only types 0 and 1 are accepted. This case is wide-only because the narrow form has no
        // type word.
        w.Children[0].Children[0].Children[1].Type = 2;
        QTest::addRow("wide string of type 2") << Write(w, true);
        // A binary value that claims more bytes than its block holds.
        TNode b = Root(FixedInfo(1, 2), {StringFileInfo({Table("040904E4", {Binary("Two", "\x34\x12")})})});
        // ValueLength claims 4 bytes while the value is cleared, so the claimed bytes fall outside
        // the node.
        b.Children[0].Children[0].Children[0].ValueLength = 4;
        b.Children[0].Children[0].Children[0].Value.clear();
        QTest::addRow("wide binary value past its block") << Write(b, true);
        QTest::addRow("empty") << std::string();
        // Three bytes: an odd-sized input is rejected before anything is parsed.
        QTest::addRow("odd size") << std::string("\x07\x00\x00", 3);
        const std::string good = Write(StandardTree(true), true);
        // Overwriting the root's length word with 20 makes the stated total smaller than the
        // header and key that follow it.
        QTest::addRow("root header size exceeds total") << Edited(good, 0, U16(20));
    }

    void rejectsMalformedBlocks()
    {
        QFETCH(std::string, data);
        QCOMPARE(ParseError(data), NoInfo);
    }

    // Every truncation and many single-byte changes of good blocks end either in a
    // parse or in the version error; none reads outside the data (run the tests
    // with the sanitizer build to see that).
    void anyBytesAreSafe()
    {
        // A fixed seed makes the random rounds repeatable, so a failing case comes back on every
        // run.
        std::mt19937 random(20240611);
        int errors = 0, parses = 0;
        for (bool wide : {true, false}) {
            const std::string good = Write(StandardTree(wide), wide);
            // Every length from 0 up to one byte short of the full block is tried, including the
            // empty input.
            for (std::size_t n = 0; n < good.size(); ++n) {
                const QString e = ParseError(good.substr(0, n));
                QCOMPARE(e, NoInfo); // every proper prefix is too short for its own root
            }
            for (std::size_t at = 0; at < good.size(); ++at) {
                // The byte values sit at the edges of the small, signed and unsigned ranges, where
                // length and type checks are most likely to slip.
                for (unsigned char value : {0x00, 0x01, 0x02, 0x03, 0x7F, 0x80, 0xFE, 0xFF}) {
                    std::string bad = good;
                    bad[at] = static_cast<char>(value);
                    const QString e = ParseError(bad);
                    // Any text other than NoInfo fails the test and is shown in the failure
                    // message.
                    QVERIFY2(e.isEmpty() || e == NoInfo, qPrintable(e));
                    (e.isEmpty() ? parses : errors)++;
                }
            }
            for (int round = 0; round < 3000; ++round) {
                std::string bad = good;
                for (int k = 0; k < 4; ++k)
                    bad[random() % bad.size()] = static_cast<char>(random() & 0xFF);
                // After four random byte writes, up to seven bytes are also cut from the end, so
                // damage and truncation are combined.
                const QString e = ParseError(bad.substr(0, bad.size() - random() % 8));
                QVERIFY2(e.isEmpty() || e == NoInfo, qPrintable(e));
            }
        }
        // Both outcomes must occur, which shows the changes reach the success path as well as the
        // error path.
        QVERIFY(errors > 0 && parses > 0);
    }

    // Each combination of ELF class and byte order must be located and read.
    void readsTheSectionOfAnElfFile_data()
    {
        QTest::addColumn<bool>("is64");
        QTest::addColumn<bool>("bigEndian");
        QTest::newRow("64-bit little-endian") << true << false;
        QTest::newRow("32-bit little-endian") << false << false;
        QTest::newRow("64-bit big-endian") << true << true;
        QTest::newRow("32-bit big-endian") << false << true;
    }

    void readsTheSectionOfAnElfFile()
    {
        QFETCH(bool, is64);
        QFETCH(bool, bigEndian);
        TTempTree tree;
        const std::string block = Write(StandardTree(true, 0x00000003, 0x00000032), true);
        // MinimalElf wraps the block in a minimal ELF file, and tree.File writes it and gives back
        // the path.
        const std::string path = tree.File("app", MinimalElf(block, is64, bigEndian));
        const TFileVersionInfo info(path);
        // The section's bytes must come back exactly as written, with nothing added or cut.
        QCOMPARE(info.RawData(), block);
        TVSFixedFileInfo fixed;
        info.CopyFixedBlock(fixed);
        QCOMPARE(fixed.dwFileVersionLS, 0x32u);
        QCOMPARE(info.AllItems().size(), std::size_t(2));
    }

    void filesWithoutVersionInformation_data()
    {
        QTest::addColumn<std::string>("content");
        const std::string block = Write(StandardTree(true), true);
        QTest::newRow("empty file") << std::string();
        QTest::newRow("text file") << std::string("#!/bin/sh\necho hello\n");
        QTest::newRow("ELF without the section") << MinimalElf(std::nullopt);
        // A section under this other name is not read, so the lookup matches the section name
        // rather than taking any section.
        QTest::newRow("ELF with another section") << MinimalElf(block, true, false, ".vorlix_versions");
        QTest::newRow("ELF with an empty section") << MinimalElf(std::string());
        // The section is found, but its block is 8 bytes short, so the parse error surfaces as
        // NoInfo.
        QTest::newRow("ELF with a malformed block") << MinimalElf(block.substr(0, block.size() - 8));
        std::string cut = MinimalElf(block);
        // Cutting 70 bytes from the end removes the section header data the lookup needs.
        QTest::newRow("ELF cut before its section headers") << cut.substr(0, cut.size() - 70);
        // Section offset pointing past the end of the file.
        std::string far = MinimalElf(block);
        // The last 64 bytes are taken as the final 64-bit section header. Its field at 0x18 is the
        // section offset, and setting its fourth little-endian byte to 0x7f moves the offset far
        // past the file.
        const std::size_t lastHeader = far.size() - 64;
        far[lastHeader + 0x18 + 3] = '\x7f';
        QTest::newRow("section past the end") << far;
        // Section header table offset past the end.
        std::string table = MinimalElf(block);
        // Byte 4 of the ELF64 header's section-header-table offset, at 0x28, adds 2^32 to the
        // offset in little-endian order.
        table[0x28 + 4] = '\x01';
        QTest::newRow("header table past the end") << table;
        // Name offset past the name table.
        std::string name = MinimalElf(block);
        // The section's name offset, its first field, is pushed beyond the name table.
        name[lastHeader] = '\x70';
        QTest::newRow("name past the name table") << name;
        // Name table index out of range.
        std::string index = MinimalElf(block);
        // The low byte of the name-table index, at 0x3E, is set to 9.
        index[0x3E] = '\x09';
        QTest::newRow("name table index out of range") << index;
        // Absurd section count.
        std::string count = MinimalElf(block);
        // The section count at 0x3C becomes 0xFFFF, far more headers than the file holds.
        count[0x3C] = '\xFF';
        count[0x3D] = '\xFF';
        QTest::newRow("absurd section count") << count;
    }

    void filesWithoutVersionInformation()
    {
        QFETCH(std::string, content);
        TTempTree tree;
        const std::string path = tree.File("file", content);
        // The first check fixes the exception type. The try block that follows then compares the
        // exception's text.
        QVERIFY_THROWS_EXCEPTION(EFileVersionInfoError, TFileVersionInfo{path});
        try {
            TFileVersionInfo info(path);
        } catch (const EFileVersionInfoError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), NoInfo);
        }
    }

    // A file that cannot be read must raise EFileUtilsError with the system's text, never the
    // version error. A separate catch for EFileVersionInfoError turns that case into a named
    // failure.
    void unreadableFilesReportTheSystemError()
    {
        TTempTree tree;
        try {
            TFileVersionInfo info(tree.Path("missing"));
            QFAIL("no error");
        } catch (const EFileVersionInfoError&) {
            QFAIL("a missing file is no file without version information");
        } catch (const EFileUtilsError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("No such file or directory"));
        }
        try {
            TFileVersionInfo info(tree.Root());
            QFAIL("no error");
        } catch (const EFileVersionInfoError&) {
            QFAIL("a directory is no file without version information");
        } catch (const EFileUtilsError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Is a directory"));
        }
    }

    void theTestProgramHasNoVersionInformation()
    {
        // The test binary carries no version section, so reading itself must fail with the version
        // error.
        QVERIFY_THROWS_EXCEPTION(EFileVersionInfoError,
                                 TFileVersionInfo{std::string("/proc/self/exe")});
    }

    void theRealExecutableCarriesTheProjectVersion()
    {
        // The build directory comes from the environment. Without it the test fails rather than
        // skipping.
        const QByteArray dir = qgetenv("VORLIX_TEST_BINARY_DIR");
        QVERIFY(!dir.isEmpty());
        const TFileVersionInfo info(dir.toStdString() + "/vorlix");

        // The project version must have four dotted parts. Each part maps to one 16-bit half:
        // parts 0 and 1 to dwFileVersionMS, and parts 2 and 3 to dwFileVersionLS.
        const QStringList parts = QStringLiteral(VORLIX_VERSION_STRING).split(QLatin1Char('.'));
        QCOMPARE(parts.size(), 4);
        TVSFixedFileInfo fixed;
        info.CopyFixedBlock(fixed);
        QCOMPARE(fixed.dwSignature, 0xFEEF04BDu);
        QCOMPARE(fixed.dwFileVersionMS >> 16, parts[0].toUInt());
        QCOMPARE(fixed.dwFileVersionMS & 0xFFFF, parts[1].toUInt());
        QCOMPARE(fixed.dwFileVersionLS >> 16, parts[2].toUInt());
        QCOMPARE(fixed.dwFileVersionLS & 0xFFFF, parts[3].toUInt());
        QCOMPARE(fixed.dwProductVersionMS, fixed.dwFileVersionMS);
        QCOMPARE(fixed.dwProductVersionLS, fixed.dwFileVersionLS);
        QVERIFY(info.FileFlagSet().none());

        // The wide form, with one UTF-16 table and its translation.
        QVERIFY(info.RawData().size() > 6);
        // Byte 4 lies in the root's type word, which only the wide form has. A zero there is
        // expected for the executable's block.
        QCOMPARE(static_cast<int>(info.RawData()[4]), 0);
        QCOMPARE(info.TableLanguages(), (std::vector<TLanguagePair>{{0x0409, 0x04B0}}));
        QCOMPARE(info.TranslationList(), std::vector<std::uint32_t>{0x04B00409});
        std::vector<std::string> lines;
        for (const TSelectedItem& item : info.SelectedItems()) {
            QCOMPARE(item.Language, (TLanguagePair{0x0409, 0x04B0}));
            lines.push_back(item.Line);
        }
        const std::string version = VORLIX_VERSION_STRING;
        // Only the presence of these lines is checked. Their order and any other lines in the
        // table are left free.
        for (const std::string& expected : std::vector<std::string>{"ProductName=Vorlix", "FileVersion=" + version,
                                                                    "ProductVersion=" + version, "CompanyName=example.org"})
            QVERIFY2(std::find(lines.begin(), lines.end(), expected) != lines.end(), expected.c_str());
    }
};

// No application object is created, since none of these tests needs an event loop.
QTEST_APPLESS_MAIN(TestVersion)
#include "test_version.moc"
