// The About dialog with its links and hidden words, the easter-egg pages, the
// menu commands of the "&Info" menu, and the author picture.
#include <QtTest>

#include <QAction>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPushButton>

#include "VersionFixtures.h"
#include "about/FileVersionUtils.h"
#include "about/JpegDecoder.h"
#include "about/LibHyperlink.h"
#include "about/Panel.h"
#include "about/ViewAbout.h"
#include "about/ViewEasterEggs.h"
#include "app/VorlixFormUnit.h"
#include "support/PlatformDoubles.h"
#include "support/TestSupport.h"

using namespace vorlix;
using namespace vorlix::test;

namespace {

// Builds the path of the program binary from VORLIX_TEST_BINARY_DIR. initTestCase checks that this
// file exists before any test reads version data from it.
std::string VorlixExecutable()
{
    return qgetenv("VORLIX_TEST_BINARY_DIR").toStdString() + "/vorlix";
}

// Returns the first top-level widget that is an About dialog, or nullptr. Tests use it both to
// reach the open dialog and to prove the dialog is gone after ShowAbout returns.
TfrmAbout* FindDialog()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<TfrmAbout*>(w))
            return d;
    return nullptr;
}

// Runs pending deleteLater requests now. Objects the dialog schedules for deletion, watched
// through QPointer, are then really destroyed before the test's assertions read them.
void FlushDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Saves a picture of the widget when VORLIX_SHOTS_DIR names a folder.
void Shot(QWidget& widget, const QString& name)
{
    // Screenshots are optional: if the variable is unset or empty, nothing is written.
    const QString dir = qEnvironmentVariable("VORLIX_SHOTS_DIR");
    if (!dir.isEmpty())
        widget.grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Runs ShowAbout; during() runs while the dialog waits and is expected to end it.
// A dialog that a failed check left open is ended by a safety timer.
bool RunAbout(QWidget* mainWindow, std::shared_ptr<IShell> shell, bool hideDonation, const QString& title,
              const std::function<void(TfrmAbout&)>& during)
{
    // Stays false if the zero-delay timer fires with no About dialog open; callers assert on the
    // returned value.
    bool ran = false;
    // A zero-delay timer fires only when an event loop runs. Here that happens while ShowAbout
    // waits on the dialog, so FindDialog already sees it.
    QTimer::singleShot(0, [&] {
        if (TfrmAbout* d = FindDialog()) {
            ran = true;
            during(*d);
        }
    });
    // The safety timer is a local object, so it dies when RunAbout returns. If during() left the
    // dialog open, for example because a QVERIFY returned early from the lambda, setting
    // ModalResult to 1 after 10000 ms ends the wait so the run cannot hang.
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [] {
        if (TfrmAbout* d = FindDialog())
            d->ModalResult = 1;
    });
    safety.start(10000);
    // Blocks until the dialog ends. mainWindow may be nullptr when a test does not look at the
    // owner window.
    ShowAbout(mainWindow, std::move(shell), hideDonation, title);
    FlushDeferredDeletes();
    return ran;
}

void MouseMove(QWidget* w)
{
    // Sends a button-less move at local point (2,2) straight to the widget. Hover handling runs
    // without moving the real cursor, and mapToGlobal supplies the matching screen position.
    const QPointF at(2, 2);
    QMouseEvent e(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

bool IsHot(const QLabel* label)
{
    // A hot link is underlined and exactly pure blue (0,0,255). IsPlain below requires no
    // underline and exactly black.
    return label->font().underline() && label->palette().color(QPalette::WindowText) == QColor(0, 0, 255);
}

bool IsPlain(const QLabel* label)
{
    return !label->font().underline() && label->palette().color(QPalette::WindowText) == QColor(Qt::black);
}

QStringList MemoLines(const TEasterEggsForm& eggs)
{
    // Splits the memo text at line feeds. A leading blank line gives an empty first element, which
    // setUrls expects.
    return eggs.UrlMemo->toPlainText().split(QLatin1Char('\n'));
}

// Records the text of every key event that reaches the watched object.
class TKeyRecorder : public QObject {
public:
    // Collects the text of each KeyPress in arrival order.
    QString Keys;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress)
            Keys += static_cast<QKeyEvent*>(event)->text();
        // Returning false lets every event go on to the dialog, so recording does not change what
        // the dialog does with the keys.
        return false;
    }
};

// Records the dialog's opacity at the moment it is hidden.
class THideWatcher : public QObject {
public:
    // -1 means no Hide event was seen. endingTheDialog expects 0, proving the fade reached zero
    // before the window disappeared.
    int OpacityAtHide = -1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Hide)
            if (auto* d = qobject_cast<TfrmAbout*>(watched))
                OpacityAtHide = d->Opacity();
        return false;
    }
};

} // namespace

class TestAbout : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(QFileInfo::exists(QString::fromStdString(VorlixExecutable())));
        // Every later test reads version data from the real binary. Tests that point
        // SetAboutVersionFile elsewhere set it back to this path.
        SetAboutVersionFile(VorlixExecutable());
    }

    // Rows give a title, the expected point size of ProductName and the expected product key. The
    // size depends on length counting spaces: 10 characters give 18 points and 11 give 14, and "
    // Tab'd Name " is 13 characters, so it also gets 14. The key drops spaces and apostrophes,
    // giving "TabdName".
    void dialogTexts_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("points");
        QTest::addColumn<QString>("key");
        QTest::newRow("program title") << "Vorlix" << 18 << "Vorlix";
        QTest::newRow("10 characters") << "ABCDEFGHIJ" << 18 << "ABCDEFGHIJ";
        QTest::newRow("11 characters") << "ABCDEFGHIJK" << 14 << "ABCDEFGHIJK";
        QTest::newRow("space and apostrophe") << "A B'C" << 18 << "ABC";
        QTest::newRow("outer spaces") << "  Tab'd Name " << 14 << "TabdName";
    }

    void dialogTexts()
    {
        QFETCH(QString, title);
        QFETCH(int, points);
        QFETCH(QString, key);
        auto shell = std::make_shared<TShellDouble>();
        QWidget main;
        main.show();
        QPointer<TEasterEggsForm> eggs;
        // The version label uses parts 0 and 1 as the version and part 3 as the build; part 2 is
        // not shown.
        const QStringList parts = QStringLiteral(VORLIX_VERSION_STRING).split(QLatin1Char('.'));

        // The lambda runs inside the modal wait, so every check here sees the dialog while it is
        // open.
        const bool ran = RunAbout(&main, shell, false, title, [&](TfrmAbout& d) {
            eggs = d.EasterEggs();
            // The owner window is disabled while the dialog is up and must be enabled again
            // afterwards.
            QVERIFY(!main.isEnabled());
            QCOMPARE(d.windowTitle(), QStringLiteral("About"));
            QCOMPARE(d.size(), QSize(342, 202));
            QVERIFY(d.windowFlags() & Qt::WindowStaysOnTopHint);
            QCOMPARE(d.Opacity(), 255);
            QCOMPARE(d.ShownPanel(), static_cast<QWidget*>(d.AboutPanel));

            QCOMPARE(d.ProductName->text(), title);
            QCOMPARE(d.ProductName->font().pointSize(), points);
            QCOMPARE(d.Version->text(), QStringLiteral("Version %1.%2  Build %3").arg(parts[0], parts[1], parts[3]));
            // Right of the title, bottom edges level.
            const QRect t = d.ProductName->geometry();
            const QRect v = d.Version->geometry();
            // left() + width() is the first column past the title, so the version text starts 8
            // pixels to the right of it.
            QCOMPARE(v.left(), t.left() + t.width() + 8);
            QCOMPARE(v.top() + v.height(), t.top() + t.height());

            QCOMPARE(d.ProductKey(), key);
            QCOMPARE(d.lblEmail->text(), key + QStringLiteral("@example.org"));
            QCOMPARE(LinkTarget(d.lblEmail), QStringLiteral("mailto:") + key + QStringLiteral("@example.org"));
            // right() + 1 is the exclusive right edge, so the address label ends at x = 332, ten
            // pixels inside the 342-pixel width.
            QCOMPARE(d.lblEmail->geometry().right() + 1, 332);
            QCOMPARE(LinkTarget(d.lblSite), QStringLiteral("http://www.example.org/~brumwick/brumwick/"));
            QCOMPARE(LinkTarget(d.lblSoftware), QStringLiteral("http://www.example.org/~brumwick/brumwick/software"));
            QCOMPARE(LinkTarget(d.lblDonation),
                     QStringLiteral("http://www.example.org/~brumwick/brumwick/software/donate.htm"));
            QVERIFY(LinkTarget(d.Copyright).isEmpty());
            QCOMPARE(d.lblEmail->cursor().shape(), Qt::PointingHandCursor);
            QVERIFY(!d.lblDonation->isHidden());
            QCOMPARE(d.lblSoftware->text(), QStringLiteral("More freeware and updates"));
            QCOMPARE(d.lblDonation->text(), QStringLiteral("Make a donation"));
            QCOMPARE(d.OKButton->text(), QStringLiteral("&Ok"));
            // The hidden pages are filled for this product.
            QCOMPARE(MemoLines(*d.EasterEggs()).value(8),
                     SoftwareUrl + QStringLiteral("/download/") + key.toLower() + QStringLiteral(".zip"));
            if (title == ApplicationTitle)
                Shot(d, QStringLiteral("about-page"));
            d.OKButton->click();
        });
        // After OK the dialog is gone and the main window is enabled again. The flushed deletes
        // have freed the easter-egg form, and no link was clicked, so the shell received no call.
        QVERIFY(ran);
        QVERIFY(!FindDialog());
        QVERIFY(main.isEnabled());
        QVERIFY(!eggs); // released with the dialog
        QVERIFY(shell->Calls.empty());
    }

    void versionAndBuildFromTheFixedBlock()
    {
        TTempTree tree;
        // Writes a temporary file with its own version tree, whose numbers must come out as
        // "Version 0.3  Build 50".
        const std::string path = tree.File(
            "app", MinimalElf(Write(StandardTree(true, 0x00000003, 0x00000032), true)));
        SetAboutVersionFile(path);
        QString version;
        RunAbout(nullptr, std::make_shared<TShellDouble>(), false, ApplicationTitle, [&](TfrmAbout& d) {
            version = d.Version->text();
            d.OKButton->click();
        });
        // The path is restored before the comparison, so a failing check cannot leave later tests
        // reading the temporary file.
        SetAboutVersionFile(VorlixExecutable());
        QCOMPARE(version, QStringLiteral("Version 0.3  Build 50"));
    }

    void hiddenDonation()
    {
        bool hidden = false;
        // The third argument, true, asks for the donation link to be hidden.
        RunAbout(nullptr, std::make_shared<TShellDouble>(), true, ApplicationTitle, [&](TfrmAbout& d) {
            hidden = d.lblDonation->isHidden();
            d.OKButton->click();
        });
        QVERIFY(hidden);
    }

    void endingTheDialog_data()
    {
        // Rows name how the dialog is ended and the ModalResult expected. OK and Enter give 1; the
        // close box and losing activation give 2.
        QTest::addColumn<QString>("way");
        QTest::addColumn<int>("result");
        QTest::newRow("Ok button") << "ok" << 1;
        QTest::newRow("Enter key") << "enter" << 1;
        QTest::newRow("close box") << "close" << 2;
        QTest::newRow("another window becomes active") << "deactivate" << 2;
    }

    void endingTheDialog()
    {
        QFETCH(QString, way);
        QFETCH(int, result);
        TFormFixture f;
        f.ShowActive();
        QWidget other;
        THideWatcher hide;
        int modalResult = 0;
        bool stillShown = false;
        bool ran = false;
        // The dialog is opened through the About menu item rather than RunAbout, so this test
        // covers the menu path. The timer still needs the modal wait to fire.
        QTimer::singleShot(0, [&] {
            TfrmAbout* d = FindDialog();
            if (!d)
                return;
            ran = true;
            d->installEventFilter(&hide);
            QVERIFY(!f.Form->isEnabled());
            if (way == QLatin1String("ok")) {
                QTest::mouseClick(d->OKButton, Qt::LeftButton);
            } else if (way == QLatin1String("enter")) {
                QTest::keyClick(d, Qt::Key_Return);
            } else if (way == QLatin1String("close")) {
                d->close();
                // close() is refused: the dialog is still visible straight afterwards and only
                // disappears once its fade ends.
                stillShown = d->isVisible(); // refused: the dialog fades out later
            } else {
                // The dialog must be active first; otherwise showing the other window would not be
                // a loss of activation.
                QVERIFY(QTest::qWaitForWindowActive(d));
                other.show();
                other.activateWindow();
                QVERIFY(QTest::qWaitForWindowActive(&other));
                // Told a moment later: a window manager's minimise also activates
                // another window first, and then the dialog must stay.
                (void)QTest::qWaitFor([d] { return d->ModalResult != 0; }, 5000); // compared below
            }
            modalResult = d->ModalResult;
            // Ends a dialog that did not react, so the test reports the mismatch instead of
            // waiting forever.
            if (d->ModalResult == 0)
                d->ModalResult = 1; // end it anyway; the comparison below fails
        });
        f.Form->AboutMenuItem->trigger();
        FlushDeferredDeletes();

        QVERIFY(ran);
        QCOMPARE(modalResult, result);
        // Holds for all four ways of ending: opacity was 0 when the Hide event arrived.
        QCOMPARE(hide.OpacityAtHide, 0); // faded out before it was hidden
        if (way == QLatin1String("close"))
            QVERIFY(stillShown);
        QVERIFY(!FindDialog());
        // Ending the dialog must raise no prompt of any kind.
        QVERIFY(f.Doubles.Prompts->Shown.empty());
        // The main window is usable again.
        QVERIFY(f.Form->isEnabled());
        // A menu command after the dialog proves the form works again: exactly one shell call, to
        // SoftwareUrl.
        f.Form->Software1->trigger();
        QCOMPARE(f.Doubles.Shell->Calls.size(), std::size_t(1));
        QCOMPARE(f.Doubles.Shell->Calls[0].Address, SoftwareUrl);
    }

    // Rows give typed keys, the expected panel name and the word left in TypedWord, which is kept
    // in upper case. A full match of a word in any case switches panel and clears the word. A
    // space clears it and returns to the About page. A digit clears it and shows the About page.
    // Letters and "[" are added, which is why "xurl" ends as "XURL" with no switch. After a match,
    // "z" or "[" leaves the matched panel shown.
    void hiddenWords_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("panel");
        QTest::addColumn<QString>("word");
        QTest::newRow("two letters") << "ur" << "AboutPanel" << "UR";
        QTest::newRow("url") << "url" << "UrlPanel" << "";
        QTest::newRow("url in capitals") << "URL" << "UrlPanel" << "";
        QTest::newRow("space brings back the About page") << "url " << "AboutPanel" << "";
        QTest::newRow("prefix of update") << "upd" << "AboutPanel" << "UPD";
        QTest::newRow("update") << "update" << "UpdatePanel" << "";
        QTest::newRow("jorvan") << "jOrVaN" << "JorvanPanel" << "";
        QTest::newRow("url then jorvan") << "urljorvan" << "JorvanPanel" << "";
        QTest::newRow("no match after a stray letter") << "xurl" << "AboutPanel" << "XURL";
        QTest::newRow("a space resets the word") << "x url" << "UrlPanel" << "";
        QTest::newRow("[ is added, not a reset") << "[url" << "AboutPanel" << "[URL";
        QTest::newRow("[ after a match") << "url[" << "UrlPanel" << "[";
        QTest::newRow("digit resets") << "jorvan1" << "AboutPanel" << "";
        QTest::newRow("Z is a letter") << "urlz" << "UrlPanel" << "Z";
        QTest::newRow("borrowed again") << "url1url" << "UrlPanel" << "";
        QTest::newRow("update then url") << "updateurl" << "UrlPanel" << "";
    }

    void hiddenWords()
    {
        QFETCH(QString, keys);
        QFETCH(QString, panel);
        QFETCH(QString, word);
        QString shown, typed, received;
        bool fills = false, alone = false, aboutDetached = false;
        RunAbout(nullptr, std::make_shared<TShellDouble>(), false, ApplicationTitle, [&](TfrmAbout& d) {
            // The recorder is installed only around the typing, so it sees exactly the keys the
            // test sends.
            TKeyRecorder recorder;
            d.installEventFilter(&recorder);
            QTest::keyClicks(&d, keys);
            d.removeEventFilter(&recorder);
            received = recorder.Keys;
            shown = d.ShownPanel()->objectName();
            typed = d.TypedWord();
            // Forces the host layout to run so the shown panel's geometry is final before it is
            // compared.
            d.HostPanel->layout()->activate();
            // The shown panel must be a child of HostPanel and cover its whole rectangle.
            fills = d.ShownPanel()->parentWidget() == d.HostPanel && d.ShownPanel()->geometry() == d.HostPanel->rect();
            // Only one direct child may sit in HostPanel; a page shown earlier must have been
            // taken out.
            alone = d.HostPanel->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size() == 1;
            // When another page is shown, AboutPanel must have no parent at all, not merely be
            // hidden.
            aboutDetached = d.ShownPanel() == d.AboutPanel || d.AboutPanel->parentWidget() == nullptr;
            if (keys == QLatin1String("jOrVaN"))
                Shot(d, QStringLiteral("author-page"));
            if (keys == QLatin1String("url"))
                Shot(d, QStringLiteral("url-page"));
            if (keys == QLatin1String("update"))
                Shot(d, QStringLiteral("update-page"));
            d.OKButton->click();
        });
        QCOMPARE(shown, panel);
        QCOMPARE(typed, word);
        QVERIFY(fills);
        QVERIFY(alone);
        QVERIFY(aboutDetached);
        // The dialog's controls receive the keys in their upper-case form.
        QCOMPARE(received, keys.toUpper());
    }

    void addressAndDownloadPages()
    {
        auto shell = std::make_shared<TShellDouble>();
        QStringList lines;
        RunAbout(nullptr, shell, false, ApplicationTitle, [&](TfrmAbout& d) {
            QTest::keyClicks(&d, QStringLiteral("url"));
            QCOMPARE(d.ShownPanel(), static_cast<QWidget*>(d.EasterEggs()->UrlPanel));
            lines = MemoLines(*d.EasterEggs());
            // The leading space returns to the About page before "update" is typed, as in the
            // "update then url" row.
            QTest::keyClicks(&d, QStringLiteral(" update"));
            QCOMPARE(d.ShownPanel(), static_cast<QWidget*>(d.EasterEggs()->UpdatePanel));
            QTest::mouseClick(d.EasterEggs()->DownloadNowLabel, Qt::LeftButton);
            d.OKButton->click();
        });
        // Nine lines, with a blank first line and the information address on the third.
        QCOMPARE(lines.size(), 9);
        QCOMPARE(lines[0], QString());
        QCOMPARE(lines[2], SoftwareUrl + QStringLiteral("/vorlix.htm"));
        QCOMPARE(shell->Calls.size(), std::size_t(1));
        // The download label sends exactly one address to the shell: the archive named after the
        // product key.
        QCOMPARE(shell->Calls[0].Address, SoftwareUrl + QStringLiteral("/download/vorlix.zip"));
    }

    void linkHover()
    {
        auto shell = std::make_shared<TShellDouble>();
        RunAbout(nullptr, shell, false, ApplicationTitle, [&](TfrmAbout& d) {
            const QColor copyright = d.Copyright->palette().color(QPalette::WindowText);
            QList<QLabel*> links = {d.lblEmail, d.lblSite, d.lblSoftware, d.lblDonation};
            for (QLabel* l : links)
                QVERIFY(IsPlain(l));
            MouseMove(d.lblEmail);
            QVERIFY(IsHot(d.lblEmail));
            MouseMove(d.lblSite);
            QVERIFY(IsHot(d.lblSite));
            for (QLabel* l : links)
                if (l != d.lblSite)
                    QVERIFY2(IsPlain(l), qPrintable(l->text()));
            // The free area of the page brings every link back to rest.
            MouseMove(d.AboutPanel);
            for (QLabel* l : links)
                QVERIFY(IsPlain(l));
            // Labels that are no links keep their look.
            MouseMove(d.Copyright);
            QCOMPARE(d.Copyright->palette().color(QPalette::WindowText), copyright);
            QVERIFY(!d.Copyright->font().underline());
            // A click opens the target and leaves the links at rest.
            MouseMove(d.lblDonation);
            // The click comes after a hover, so the check below shows that clicking puts a hot
            // link back to rest.
            QTest::mouseClick(d.lblDonation, Qt::LeftButton);
            QVERIFY(IsPlain(d.lblDonation));
            QTest::mouseClick(d.lblEmail, Qt::LeftButton);
            d.OKButton->click();
        });
        // Two opens in click order: the donation address first, then the mail address.
        QCOMPARE(shell->Calls.size(), std::size_t(2));
        QCOMPARE(shell->Calls[0].Address, DonateUrl);
        QCOMPARE(shell->Calls[1].Address, QStringLiteral("mailto:Vorlix@example.org"));
    }

    // Each row shows a different sequence of pages before the dialog closes, so a panel is
    // detached at close in some rows and parented in others.
    void eachPanelIsDestroyedOnce_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::newRow("About page shown") << "";
        QTest::newRow("author page shown") << "jorvan";
        QTest::newRow("address page, then About again") << "url ";
        QTest::newRow("author page, then address page") << "jorvanurl";
        QTest::newRow("every page once") << "jorvanurlupdate";
    }

    void eachPanelIsDestroyedOnce()
    {
        QFETCH(QString, keys);
        QMap<QString, int> destroyed;
        QPointer<TEasterEggsForm> eggs;
        RunAbout(nullptr, std::make_shared<TShellDouble>(), false, ApplicationTitle, [&](TfrmAbout& d) {
            eggs = d.EasterEggs();
            // Counts destroyed signals by object name for all four panels. Each must reach exactly
            // 1: none leaked, none deleted twice, whichever page was shown last.
            for (QWidget* panel : {static_cast<QWidget*>(d.AboutPanel), static_cast<QWidget*>(eggs->JorvanPanel),
                                   static_cast<QWidget*>(eggs->UrlPanel), static_cast<QWidget*>(eggs->UpdatePanel)}) {
                const QString name = panel->objectName();
                // The name is captured by value, and the map by reference. The signals fire during
                // the flushed deletes inside RunAbout, while the map is still alive.
                QObject::connect(panel, &QObject::destroyed, [&destroyed, name] { destroyed[name]++; });
            }
            QTest::keyClicks(&d, keys);
            d.OKButton->click();
        });
        // The easter-egg form itself is freed together with the dialog.
        QVERIFY(!eggs);
        QCOMPARE(destroyed.value(QStringLiteral("AboutPanel")), 1);
        QCOMPARE(destroyed.value(QStringLiteral("JorvanPanel")), 1);
        QCOMPARE(destroyed.value(QStringLiteral("UrlPanel")), 1);
        QCOMPARE(destroyed.value(QStringLiteral("UpdatePanel")), 1);
    }

    // Rows give a product key and the three names used in the memo: the information page, the
    // screenshot and the archive. The three can differ for one key. An empty key leaves all three
    // parts empty.
    void setUrls_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("information");
        QTest::addColumn<QString>("screenshot");
        QTest::addColumn<QString>("archive");
        QTest::newRow("this program") << "Vorlix" << "vorlix" << "vorlix" << "vorlix";
        QTest::newRow("QuickTallyPad") << "QuickTallyPad" << "qtp" << "quicktallypad" << "quicktallypad";
        QTest::newRow("VivozedidAriva") << "VivozedidAriva" << "links" << "links" << "links";
        QTest::newRow("empty key") << "" << "" << "" << "";
    }

    void setUrls()
    {
        QFETCH(QString, key);
        QFETCH(QString, information);
        QFETCH(QString, screenshot);
        QFETCH(QString, archive);
        auto shell = std::make_shared<TShellDouble>();
        // The form is built on its own, without the About dialog, and is never shown.
        TEasterEggsForm eggs(shell);
        QVERIFY(!eggs.isVisible());
        QCOMPARE(eggs.windowTitle(), QStringLiteral("Easter Eggs"));
        // Until SetUrls runs there is no download address.
        QVERIFY(eggs.DownloadUrl().isEmpty());
        eggs.SetUrls(SiteUrl, SoftwareUrl, key);
        const QString download = SoftwareUrl + QStringLiteral("/download/") + archive + QStringLiteral(".zip");
        // Three heading and address pairs, each preceded by a blank line, make nine lines in all.
        QCOMPARE(MemoLines(eggs), (QStringList{
                                      QString(),
                                      QStringLiteral("Information:"),
                                      SoftwareUrl + QStringLiteral("/") + information + QStringLiteral(".htm"),
                                      QString(),
                                      QStringLiteral("Screenshot:"),
                                      SiteUrl + QStringLiteral("images/software_") + screenshot + QStringLiteral(".jpg"),
                                      QString(),
                                      QStringLiteral("Download:"),
                                      download,
                                  }));
        QCOMPARE(eggs.DownloadUrl(), download);
        QCOMPARE(eggs.DownloadNowLabel->text(),
                 QStringLiteral("Click here to download the latest version of Vorlix."));
        QTest::mouseClick(eggs.DownloadNowLabel, Qt::LeftButton);
        QCOMPARE(shell->Calls.size(), std::size_t(1));
        QCOMPARE(shell->Calls[0].Address, download);
        // Called again (a second dialog), the memo holds the new lines only.
        eggs.SetUrls(SiteUrl, SoftwareUrl, key);
        QCOMPARE(MemoLines(eggs).size(), 9);
    }

    void easterEggComponents()
    {
        TEasterEggsForm eggs(std::make_shared<TShellDouble>());
        QStringList names;
        // Components is compared in its exact order; there are twelve names in all.
        for (QObject* c : eggs.Components())
            names << c->objectName();
        QCOMPARE(names, (QStringList{QStringLiteral("PageControl1"), QStringLiteral("JorvanTabSheet"),
                                     QStringLiteral("UrlTabSheet"), QStringLiteral("UpdateTabSheet"),
                                     QStringLiteral("UpdatePanel"), QStringLiteral("UrlPanel"),
                                     QStringLiteral("JorvanPanel"), QStringLiteral("Label1"), QStringLiteral("Image1"),
                                     QStringLiteral("UrlMemo"), QStringLiteral("DownloadNowLabel"),
                                     QStringLiteral("Label2")}));
        QVERIFY(eggs.UrlMemo->isReadOnly());
        QCOMPARE(eggs.UrlMemo->lineWrapMode(), QPlainTextEdit::NoWrap);
        QCOMPARE(eggs.Image1->pixmap().size(), QSize(164, 164));
        QCOMPARE(eggs.Label2->text(), QStringLiteral("This software is made by"));
        // A panel given back (no parent) is still freed with the window.
        QPointer<QWidget> url = eggs.UrlPanel;
        // DetachPanel removes the parent, yet the form still counts the panel among its twelve
        // components.
        DetachPanel(eggs.UrlPanel);
        QVERIFY(!url->parentWidget());
        QVERIFY(eggs.Components().size() == 12);
        {
            // A form deleted from the heap while its panel is detached must still free that panel.
            // The QPointer being null afterwards proves it.
            TEasterEggsForm* other = new TEasterEggsForm(std::make_shared<TShellDouble>());
            QPointer<QWidget> lent = other->JorvanPanel;
            DetachPanel(other->JorvanPanel);
            delete other;
            QVERIFY(!lent);
        }
    }

    void menuCommands()
    {
        TFormFixture f;
        // Menu commands work without showing the form; each sends one address to the shell, in
        // trigger order.
        f.Form->Software1->trigger();
        f.Form->Donate1->trigger();
        QCOMPARE(f.Doubles.Shell->Calls.size(), std::size_t(2));
        QCOMPARE(f.Doubles.Shell->Calls[0].Address, QStringLiteral("http://www.example.org/~brumwick/brumwick/software"));
        QCOMPARE(f.Doubles.Shell->Calls[1].Address,
                 QStringLiteral("http://www.example.org/~brumwick/brumwick/software/donate.htm"));
    }

    void noVersionInformationShowsNoDialog()
    {
        // The test runner's own binary is used as a file without version information.
        SetAboutVersionFile(QCoreApplication::applicationFilePath().toStdString());
        TFormFixture f;
        f.ShowActive();
        // Through the menu, the error becomes a stop prompt titled with the program name. No
        // dialog stays open, and the form is enabled again.
        f.Form->AboutMenuItem->trigger();
        FlushDeferredDeletes();
        SetAboutVersionFile(VorlixExecutable());

        QVERIFY(!FindDialog());
        QVERIFY(f.Form->isEnabled());
        const auto stops = f.Doubles.Prompts->Texts(TPromptsDouble::TKind::Stop);
        QCOMPARE(stops, std::vector<QString>{QStringLiteral("File contains no version information.")});
        QCOMPARE(f.Doubles.Prompts->Shown[0].Title, QStringLiteral("Vorlix"));

        // Called directly, the error reaches the caller and the window is enabled again.
        SetAboutVersionFile(QCoreApplication::applicationFilePath().toStdString());
        // Called directly, ShowAbout lets EFileVersionInfoError reach the caller, and the owner is
        // re-enabled anyway.
        QVERIFY_THROWS_EXCEPTION(EFileVersionInfoError, ShowAbout(f.Form.get(), f.Doubles.Shell, false));
        SetAboutVersionFile(VorlixExecutable());
        QVERIFY(f.Form->isEnabled());
    }

    void authorPicture()
    {
        // Samples every fourth pixel in both directions: 41 × 41 = 1681 samples for 164 × 164.
        // More than 100 samples whose red and blue differ by over 40 show a real colour picture.
        const QImage image = AuthorPicture();
        QCOMPARE(image.size(), QSize(164, 164));
        QVERIFY(!image.isGrayscale());
        int colourful = 0;
        for (int y = 0; y < image.height(); y += 4)
            for (int x = 0; x < image.width(); x += 4) {
                const QColor c = image.pixelColor(x, y);
                colourful += std::abs(c.red() - c.blue()) > 40;
            }
        QVERIFY(colourful > 100);
        // The same picture through the generic decoder.
        const QByteArray jpeg = AuthorPictureJpeg();
        // Decoding the embedded bytes with DecodeJpeg must give a pixel-identical image.
        QCOMPARE(DecodeJpeg(reinterpret_cast<const unsigned char*>(jpeg.constData()), std::size_t(jpeg.size())), image);
    }

    void damagedPictures_data()
    {
        QTest::addColumn<QByteArray>("data");
        const QByteArray jpeg = QByteArray(AuthorPictureJpeg().constData(), AuthorPictureJpeg().size());
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not a JPEG") << QByteArray("GIF89a this is no picture at all");
        QTest::newRow("start marker only") << jpeg.left(2);
        QTest::newRow("headers only") << jpeg.left(600);
        QTest::newRow("cut in half") << jpeg.left(jpeg.size() / 2);
        QTest::newRow("end marker lost") << jpeg.left(jpeg.size() - 2);
        QByteArray zeroed = jpeg;
        // Zeroes from the middle for size/2 − 2 bytes. For an even size this stops just before the
        // last two bytes, the ones the "end marker lost" row cuts off.
        zeroed.replace(jpeg.size() / 2, jpeg.size() / 2 - 2, QByteArray(jpeg.size() / 2 - 2, '\0'));
        QTest::newRow("second half zeroed") << zeroed;
        QByteArray marker = jpeg;
        // Writes the bytes FF D9 at the exact middle, so decoding meets them long before the real
        // end.
        marker[jpeg.size() / 2] = '\xFF';
        marker[jpeg.size() / 2 + 1] = '\xD9';
        QTest::newRow("end marker in the middle") << marker;
        QByteArray frame = jpeg;
        // Finds the first FF C0 frame header. In it the marker takes two bytes, the length two and
        // the sample precision one, so the two-byte height sits at offsets 5 and 6. The QVERIFY
        // stops building rows if the header is not found.
        const qsizetype sof = jpeg.indexOf("\xFF\xC0");
        QVERIFY(sof > 0);
        frame[sof + 5] = 0; // height 0
        frame[sof + 6] = 0;
        QTest::newRow("height zero") << frame;
    }

    void damagedPictures()
    {
        QFETCH(QByteArray, data);
        try {
            // Any input that decodes without throwing fails the row. Exceptions of other types
            // escape the catch and also fail it.
            DecodeJpeg(reinterpret_cast<const unsigned char*>(data.constData()), std::size_t(data.size()));
            QFAIL("decoded");
        } catch (const EJpegError& e) {
            QVERIFY2(QString::fromUtf8(e.what()).startsWith(QStringLiteral("Damaged JPEG picture: ")), e.what());
            // The prefix "Damaged JPEG picture: " is 22 characters, so a length above 24 requires
            // at least three characters of detail after it.
            QVERIFY(QString::fromUtf8(e.what()).size() > 24);
        }
    }
};

QTEST_MAIN(TestAbout)
#include "test_about.moc"
