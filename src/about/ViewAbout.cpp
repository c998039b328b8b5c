#include "about/ViewAbout.h"

#include <unistd.h>

#include <algorithm>
#include <climits>

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include "platform/FramePlacement.h"
#include <QScreen>
#include <QWindow>

#include "about/FileVersionUtils.h"
#include "about/LibHyperlink.h"
#include "about/Panel.h"
#include "about/ViewEasterEggs.h"

namespace vorlix {

namespace {

const QColor Maroon(128, 0, 0);
const QColor Navy(0, 0, 128);
const QColor Grey(128, 128, 128);

constexpr int FadeStep = 3;
constexpr qint64 FadeLimitMs = 300;

std::string& VersionFileOverride()
{
    static std::string path;
    return path;
}

// The running executable itself, not the path it was started from: after an
// upgrade has replaced the file on disk, that path names another file or none.
std::string RunningExecutable()
{
    if (::access("/proc/self/exe", R_OK) == 0)
        return "/proc/self/exe";
    return PathFromText(QCoreApplication::applicationFilePath());
}

// While the dialog is up, a request to close the main window (from a window
// list, say, which does not activate it first) ends the dialog; the window
// closes when the dialog is gone.
class TCloseWhenDone final : public QObject {
public:
    TCloseWhenDone(QWidget* mainWindow, TfrmAbout* dialog) : FMainWindow(mainWindow), FDialog(dialog)
    {
        if (mainWindow)
            mainWindow->installEventFilter(this);
    }
    ~TCloseWhenDone() override
    {
        if (FMainWindow && FCloseAsked)
            QMetaObject::invokeMethod(FMainWindow.data(), &QWidget::close, Qt::QueuedConnection);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != FMainWindow || event->type() != QEvent::Close)
            return false;
        event->ignore();
        FCloseAsked = true;
        if (FDialog)
            FDialog->ModalResult = 2;
        return true;
    }

private:
    QPointer<QWidget> FMainWindow;
    QPointer<TfrmAbout> FDialog;
    bool FCloseAsked = false;
};

QLabel* MakeLabel(QWidget* parent, const QString& text, double points, bool bold, const QColor& colour)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(points);
    font.setBold(bold);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    label->adjustSize();
    return label;
}

// A right-aligned auto-sized label keeps its right edge where it is.
void PlaceRightAligned(QLabel* label, int right, int top)
{
    label->adjustSize();
    label->move(right - label->width(), top);
}

} // namespace

QString ProductKeyOf(const QString& applicationTitle)
{
    QString key = applicationTitle;
    key.remove(QLatin1Char(' '));
    int first = 0;
    int last = static_cast<int>(key.size()) - 1;
    while (first <= last && key.at(first).unicode() <= 32)
        ++first;
    while (last >= first && key.at(last).unicode() <= 32)
        --last;
    key = key.mid(first, last - first + 1);
    key.remove(QLatin1Char('\''));
    return key;
}

void SetAboutVersionFile(const std::string& fileName)
{
    VersionFileOverride() = fileName;
}

std::string AboutVersionFile()
{
    return VersionFileOverride().empty() ? RunningExecutable() : VersionFileOverride();
}

TfrmAbout::TfrmAbout(std::shared_ptr<IShell> shell, const QString& applicationTitle)
    : QDialog(nullptr), FShell(std::move(shell))
{
    setWindowTitle(QStringLiteral("About"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    setFixedSize(342, 202);
    // Its only border icon is the close box: a window manager's minimise or
    // maximise is undone at once, and the dialog keeps its design size.
    RefuseWindowStates(this, Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized);
    // The layout is made for a small dialog font of 11 pixels.
    QFont base = font();
    base.setPixelSize(11);
    setFont(base);

    Panel2 = new TPanel(this);
    Panel2->setGeometry(0, 170, 342, 32);
    OKButton = new QPushButton(QStringLiteral("&Ok"), Panel2);
    OKButton->setGeometry(134, 6, 75, 25);
    OKButton->setDefault(true);
    // The button takes no keyboard focus, so that typed words reach the dialog and
    // a space resets the word instead of pressing the button; Enter still presses it.
    OKButton->setFocusPolicy(Qt::NoFocus);
    connect(OKButton, &QPushButton::clicked, this, [this] { ModalResult = 1; });

    HostPanel = new TPanel(this);
    HostPanel->setGeometry(0, 0, 342, 170);

    AboutPanel = new TPanel(nullptr, TPanel::TBevel::Page, true);
    AboutPanel->setObjectName(QStringLiteral("AboutPanel"));
    ProductName = MakeLabel(AboutPanel, QString(), 18, true, Maroon);
    ProductName->move(12, 12);
    Version = MakeLabel(AboutPanel, QString(), 8, true, Navy);
    Copyright = MakeLabel(AboutPanel, QStringLiteral("Vorlix is freeware by Jorvan Brumwick"), 10, false, Navy);
    Copyright->move(32, 50);
    lblEmail = MakeLabel(AboutPanel, QString(), 8, false, Qt::black);
    lblSite = MakeLabel(AboutPanel, QStringLiteral("www.example.org"), 8, false, Qt::black);
    PlaceRightAligned(lblSite, 332, 97);
    Label1 = MakeLabel(AboutPanel,
                       QStringLiteral("Copyright 2025 Jorvan Brumwick. This software is provided as is, "
                                      "without warranty of any kind."),
                       8, false, Grey);
    Label1->setAlignment(Qt::AlignCenter);
    Label1->setWordWrap(true);
    Shape1 = new QFrame(AboutPanel);
    Shape1->setStyleSheet(QStringLiteral("QFrame { background-color: #808080; border: 1px solid #c0c0c0; }"));
    Shape1->setGeometry(1, 120, 338, 3);
    lblSoftware = MakeLabel(AboutPanel, QStringLiteral("More freeware and updates"), 8, false, Qt::black);
    lblSoftware->move(10, 97);
    lblDonation = MakeLabel(AboutPanel, QStringLiteral("Make a donation"), 8, false, Qt::black);
    lblDonation->move(10, 80);
    AboutPanel->OnResize = [this](const QSize& size) {
        // Label1 fills the bottom 45 pixels inside the bevels; Shape1 stretches.
        Label1->setGeometry(2, size.height() - 2 - 45, size.width() - 4, 45);
        Shape1->setGeometry(1, 120, size.width() - 4, 3);
    };

    // FormCreate.
    FEasterEggs = new TEasterEggsForm(FShell, applicationTitle);
    ShowPanel(AboutPanel);

    // Key preview: every key typed into this dialog passes FormKeyPress first.
    qApp->installEventFilter(this);
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &TfrmAbout::HandleFocusWindowChanged);
}

TfrmAbout::~TfrmAbout()
{
    qApp->removeEventFilter(this);
    // FormDestroy: the easter-egg window goes when the event loop next runs. A
    // borrowed panel placed here now goes with this dialog; AboutPanel is freed
    // with the host it sits in, or here when a borrowed page had replaced it.
    if (FEasterEggs)
        FEasterEggs->deleteLater();
    if (AboutPanel && AboutPanel->parentWidget() != HostPanel)
        delete AboutPanel;
}

void TfrmAbout::ShowPanel(QWidget* panel)
{
    if (FShownPanel)
        DetachPanel(FShownPanel);
    FShownPanel = panel;
    PlacePanel(panel, HostPanel);
}

void TfrmAbout::FormKeyPress(QChar& Key)
{
    if (Key >= QLatin1Char('a') && Key <= QLatin1Char('z'))
        Key = QChar(Key.unicode() - 32);
    const char16_t code = Key.unicode();
    if (code >= 65 && code <= 91) {
        FTypedWord += Key;
    } else {
        FTypedWord.clear();
        ShowPanel(AboutPanel);
    }
    if (FTypedWord.size() >= 3)
        ShowTypedPanel();
}

void TfrmAbout::ShowTypedPanel()
{
    if (!FEasterEggs)
        return;
    const QString wanted = FTypedWord + QStringLiteral("PANEL");
    for (QObject* component : FEasterEggs->Components()) {
        auto* panel = qobject_cast<TPanel*>(component);
        if (panel && panel->objectName().toUpper() == wanted) {
            ShowPanel(panel);
            FTypedWord.clear();
            return;
        }
    }
}

void TfrmAbout::DeactivateUnlessMinimised()
{
    // A window manager that minimises the dialog (which has no such button)
    // activates another window of this program first and tells of the new state
    // a moment later: the dialog then comes back instead of ending.
    QTimer::singleShot(DeactivationGraceMs, this, [this] {
        const bool minimised = isMinimized() || (windowHandle() && !windowHandle()->isExposed());
        if (!minimised && !isActiveWindow())
            FormDeactivate(this);
    });
}

void TfrmAbout::FormDeactivate(QObject* Sender)
{
    (void)Sender;
    ModalResult = 2;
}

void TfrmAbout::reject()
{
    // Escape is an ordinary non-letter key here: it resets the typed word only.
}

void TfrmAbout::closeEvent(QCloseEvent* event)
{
    // FormClose: refused; ShowAbout sees the result and fades the dialog out.
    event->ignore();
    ModalResult = 2;
}

void TfrmAbout::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() != QEvent::ActivationChange)
        return;
    if (isActiveWindow())
        FWasActive = true;
    else if (FWasActive && QApplication::activeWindow())
        DeactivateUnlessMinimised(); // another window of this program became active
}

void TfrmAbout::HandleFocusWindowChanged(QWindow* focusWindow)
{
    // Another application (a browser or mail program that a link started) does not
    // end the dialog; another window of this program does.
    if (FWasActive && focusWindow && focusWindow != windowHandle())
        DeactivateUnlessMinimised();
}

bool TfrmAbout::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || FForwardingKey || !watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->window() != this)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const QString text = key->text();
    if (text.isEmpty())
        return false; // no character (a modifier, an arrow key)
    QChar typed = text.at(0);
    FormKeyPress(typed);
    // The control receives the key as FormKeyPress left it. The original event is
    // consumed and the (possibly upper-cased) copy travels the ordinary way, so the
    // preview sees each key once however far it propagates.
    QKeyEvent copy(key->type(), key->key(), key->modifiers(), typed + text.mid(1), key->isAutoRepeat(),
                   static_cast<quint16>(key->count()));
    FForwardingKey = true;
    QCoreApplication::sendEvent(watched, &copy);
    FForwardingKey = false;
    return true;
}

void TfrmAbout::SetOpacity(int opacity)
{
    FOpacity = opacity;
    // Platforms without windows on a screen have no window opacity (and would
    // warn at every step); there the fade keeps its count only.
    static const bool noOpacity = QGuiApplication::platformName() == QLatin1String("offscreen")
                                  || QGuiApplication::platformName() == QLatin1String("minimal");
    if (!noOpacity)
        setWindowOpacity(opacity / 255.0);
}

void TfrmAbout::FadeIn()
{
    QElapsedTimer clock;
    clock.start();
    while (FOpacity < 255) {
        SetOpacity(std::min(FOpacity + FadeStep, 255));
        repaint();
        if (clock.elapsed() > FadeLimitMs) {
            SetOpacity(255);
            break;
        }
    }
}

void TfrmAbout::FadeOut()
{
    QElapsedTimer clock;
    clock.start();
    while (FOpacity > 0) {
        SetOpacity(std::max(FOpacity - FadeStep, 0));
        repaint();
        if (clock.elapsed() > FadeLimitMs) {
            SetOpacity(0);
            break;
        }
    }
}

void ShowAbout(QWidget* mainWindow, std::shared_ptr<IShell> shell, bool HideDonation, const QString& applicationTitle)
{
    // Clean-up in reverse order of the steps, also when a step raises: free the
    // dialog, free the version reader, enable the main window.
    struct TEnableAgain {
        QPointer<QWidget> Window;
        ~TEnableAgain()
        {
            if (Window)
                Window->setEnabled(true);
        }
    } enableAgain{mainWindow};
    struct TFreeDialog {
        QPointer<TfrmAbout> Dialog;
        ~TFreeDialog() { delete Dialog.data(); }
    };

    // 1. The main window takes no input while the dialog is up.
    if (mainWindow) {
        mainWindow->repaint();
        mainWindow->setEnabled(false);
    }
    // 2. The version reader.
    const auto versionInfo = std::make_unique<TFileVersionInfo>(AboutVersionFile());
    // 3. The dialog.
    TFreeDialog freeDialog{new TfrmAbout(shell, applicationTitle)};
    TfrmAbout* dialog = freeDialog.Dialog.data();
    const TCloseWhenDone closeWhenDone(mainWindow, dialog);

    // 4. Title, smaller when it is long.
    dialog->ProductName->setText(applicationTitle);
    QFont titleFont = dialog->ProductName->font();
    titleFont.setPointSize(applicationTitle.size() <= 10 ? 18 : 14);
    dialog->ProductName->setFont(titleFont);
    dialog->ProductName->adjustSize();
    // 5. Major and minor file version and the build number.
    TVSFixedFileInfo fixed;
    versionInfo->CopyFixedBlock(fixed);
    dialog->Version->setText(QStringLiteral("Version %1.%2  Build %3")
                                 .arg(fixed.dwFileVersionMS >> 16)
                                 .arg(fixed.dwFileVersionMS & 0xFFFF)
                                 .arg(fixed.dwFileVersionLS & 0xFFFF));
    dialog->Version->adjustSize();
    // 6. Bottom edges level, 8 pixels right of the title.
    const QRect title = dialog->ProductName->geometry();
    dialog->Version->move(title.left() + title.width() + 8, title.top() + title.height() - dialog->Version->height());
    // 7. The contact key.
    dialog->SetProductKey(ProductKeyOf(applicationTitle));
    // 8. Contact address.
    dialog->lblEmail->setText(dialog->ProductKey() + MailSuffix);
    PlaceRightAligned(dialog->lblEmail, 332, 80);
    MakeLabelLink(dialog->lblEmail, QStringLiteral("mailto:") + dialog->lblEmail->text(), shell);
    // 9. Web links.
    MakeLabelLink(dialog->lblSite, SiteUrl, shell);
    MakeLabelLink(dialog->lblDonation, DonateUrl, shell);
    MakeLabelLink(dialog->lblSoftware, SoftwareUrl, shell);
    // 10.
    dialog->lblDonation->setVisible(!HideDonation);
    // 11. The hidden pages.
    dialog->EasterEggs()->SetUrls(SiteUrl, SoftwareUrl, dialog->ProductKey());

    // 12. Centred on the screen, faded in.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        dialog->move(screen->availableGeometry().center() - QPoint(dialog->width() / 2, dialog->height() / 2));
    dialog->SetOpacity(0);
    dialog->show();
    dialog->activateWindow();
    dialog->FadeIn();

    // 13. The disabled main window and this loop make the dialog modal.
    while (freeDialog.Dialog && dialog->ModalResult == 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    // 14.
    if (freeDialog.Dialog) {
        dialog->FadeOut();
        dialog->hide();
    }
}

} // namespace vorlix
