#pragma once
// The About dialog: program title, version and build from the executable's own
// version block, the maker's links, and hidden words that show the pages of the
// easter-egg window. ShowAbout builds, fades in, waits for, fades out and frees it.

#include <memory>
#include <string>

#include <QDialog>
#include <QPointer>
#include <QString>

#include "platform/ErrorBox.h"
#include "about/Panel.h"
#include "about/ViewEasterEggs.h"
#include "platform/Platform.h"

class QFrame;
class QLabel;
class QPushButton;
class QWindow;

namespace vorlix {

// The maker's web addresses and the domain of the contact address.
inline const QString SiteUrl = QStringLiteral("http://www.example.org/~brumwick/brumwick/");
inline const QString SoftwareUrl = SiteUrl + QStringLiteral("software");
inline const QString DonateUrl = SiteUrl + QStringLiteral("software/donate.htm");
inline const QString MailSuffix = QStringLiteral("@example.org");

class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    // FormCreate: makes the hidden easter-egg window; the About page is shown.
    TfrmAbout(std::shared_ptr<IShell> shell, const QString& applicationTitle);
    // FormDestroy: releases the easter-egg window (deferred).
    ~TfrmAbout() override;

    TPanel* Panel2 = nullptr;
    QPushButton* OKButton = nullptr;
    TPanel* HostPanel = nullptr;
    TPanel* AboutPanel = nullptr;
    QLabel* ProductName = nullptr;
    QLabel* Version = nullptr;
    QLabel* Copyright = nullptr;
    QLabel* lblEmail = nullptr;
    QLabel* lblSite = nullptr;
    QLabel* Label1 = nullptr;
    QFrame* Shape1 = nullptr;
    QLabel* lblSoftware = nullptr;
    QLabel* lblDonation = nullptr;

    // 0 while the dialog waits; 1 after "&Ok", 2 after a close request or deactivation.
    int ModalResult = 0;

    // One typed character, seen before the focused control sees it. The key is
    // changed to its upper-case form.
    void FormKeyPress(QChar& Key);
    void FormDeactivate(QObject* Sender);
    // How long after another window of this program became active the dialog
    // looks whether it was minimised (and so comes back) or really left.
    static constexpr int DeactivationGraceMs = 150;
    // The application's focus window changed: ends the dialog when it is another
    // window of this program.
    void HandleFocusWindowChanged(QWindow* focusWindow);

    const QString& ProductKey() const { return FProductKey; }
    void SetProductKey(const QString& key) { FProductKey = key; }
    TEasterEggsForm* EasterEggs() const { return FEasterEggs; }
    const QString& TypedWord() const { return FTypedWord; }
    QWidget* ShownPanel() const { return FShownPanel; }

    // Fades by steps of 3 opacity units, each fade capped at 300 ms.
    void FadeIn();
    void FadeOut();
    int Opacity() const { return FOpacity; }
    void SetOpacity(int opacity);

    // Closing is never done by the toolkit: ShowAbout fades out and frees the dialog.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void DeactivateUnlessMinimised();
    void ShowTypedPanel();
    void ShowPanel(QWidget* panel);

    std::shared_ptr<IShell> FShell;
    QString FProductKey;
    QPointer<TEasterEggsForm> FEasterEggs;
    QString FTypedWord;
    QPointer<QWidget> FShownPanel;
    int FOpacity = 255;
    bool FWasActive = false;
    bool FForwardingKey = false;
};

// Shows the About dialog over the main window, which is disabled meanwhile, and
// returns when the dialog has faded out and been freed. The main window is
// enabled again on every path; errors (for example an executable without version
// information) propagate after the clean-up.
void ShowAbout(QWidget* mainWindow, std::shared_ptr<IShell> shell, bool HideDonation,
               const QString& applicationTitle = ApplicationTitle);

// The file whose version block the dialog shows; empty (the default) means the
// running executable.
void SetAboutVersionFile(const std::string& fileName);
std::string AboutVersionFile();

// The contact key of a title: spaces removed, trimmed, apostrophes removed.
QString ProductKeyOf(const QString& applicationTitle);

} // namespace vorlix
