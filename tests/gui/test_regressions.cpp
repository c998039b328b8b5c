// Inputs that once made the program fail, each kept as a case of its own:
// found by the fuzz targets under fuzz/ or by the fault tests.
#include <QtTest>

#include "settings/IniFile.h"
#include "support/TestSupport.h"

using namespace vorlix;
using vorlix::test::TTempTree;

class TestRegressions : public QObject {
    Q_OBJECT
private slots:
    // A settings path that names a directory threw the stream's read error out of
    // the loader, so every later save showed that error instead of its own.
    void iniPathThatIsADirectoryReadsAsEmpty()
    {
        TTempTree tree;
        const std::string dir = tree.Dir("Vorlix.ini");
        TIniFile ini(dir);
        QCOMPARE(ini.ReadString("CheckFilenames", "Key", "default"), std::string("default"));
        ini.WriteString("CheckFilenames", "Key", "v");
        try {
            ini.Flush();
            QFAIL("a directory was written over");
        } catch (const std::exception& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QString::fromStdString("Unable to write to " + dir + ": it is a folder"));
        }
    }
};

QTEST_MAIN(TestRegressions)
#include "test_regressions.moc"
