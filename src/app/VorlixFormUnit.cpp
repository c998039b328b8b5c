#include "app/VorlixFormUnit.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <utility>

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStatusBar>
#include <QVBoxLayout>

#include "filelist/CounterLabel.h"
#include "platform/FramePlacement.h"
#include "filelist/FilesListBox.h"
#include "filelist/StatusGlyphs.h"
#include "core/ResultModel.h"
#include "filelist/NameOrder.h"
#include "platform/Accessibility.h"
#include "rules/FilenameRules.h"
#include "rules/ScanEngine.h"
#include "rules/ScanSession.h"
#include "settings/HistoryComboBox.h"

namespace vorlix {

namespace {

const QColor DisabledText(0x80, 0x80, 0x80);

QCheckBox* MakeCheckBox(QWidget* parent, const char* name, const QString& caption, bool checked,
                        const QString& hint = QString())
{
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setChecked(checked);
    if (!hint.isEmpty())
        box->setToolTip(hint);
    return box;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption)
{
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

THistoryComboBox* MakeHistoryCombo(QWidget* parent, const char* name, int maxLength, const QString& text,
                                   const QString& hint)
{
    auto* combo = new THistoryComboBox(parent);
    combo->setObjectName(QString::fromLatin1(name));
    combo->MaxHistory = 10;
    combo->AutoComplete = true;
    combo->SetMaxLength(maxLength);
    combo->SetText(text);
    if (!hint.isEmpty())
        combo->setToolTip(hint);
    return combo;
}

QGroupBox* MakeGroupBox(QWidget* parent, const char* name, const QString& caption)
{
    auto* box = new QGroupBox(caption, parent);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

// The light face under the band's fixed colours (the classic button face).
QPalette LightFace()
{
    QPalette light(QColor(0xF0, 0xF0, 0xF0));
    light.setColor(QPalette::WindowText, Qt::black);
    light.setColor(QPalette::Text, Qt::black);
    light.setColor(QPalette::ButtonText, Qt::black);
    light.setColor(QPalette::Base, Qt::white);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        light.setColor(QPalette::Disabled, role, DisabledText);
    light.setColor(QPalette::Highlight, QColor(0x33, 0x99, 0xFF));
    light.setColor(QPalette::HighlightedText, Qt::white);
    return light;
}

// The client area's fonts: plain text of the given pixel size, bold group box
// captions, counters and Start caption. (Fonts and colours are set directly, not
// by a style sheet, which would give the controls it names the application's
// palette in place of the band's.)
void SetClientFonts(QWidget* central, QWidget* band, QPushButton* startButton, int pixels)
{
    QFont plain = central->font();
    plain.setPixelSize(pixels);
    plain.setBold(false);
    QFont bold = plain;
    bold.setBold(true);
    central->setFont(plain);
    for (QGroupBox* box : band->findChildren<QGroupBox*>()) {
        box->setFont(bold);
        for (QWidget* inside : box->findChildren<QWidget*>())
            inside->setFont(qobject_cast<TCounterLabel*>(inside) ? bold : plain);
    }
    startButton->setFont(bold);
}

// Gives the band its fixed colours: group box captions dark blue, the controls
// inside them black (grey when disabled) on the light face, the Start caption dark red.
void ColourBand(QWidget* band, QPushButton* startButton)
{
    band->setPalette(LightFace());
    band->setAutoFillBackground(true);
    const QColor darkBlue(0x00, 0x00, 0x80);
    for (QGroupBox* box : band->findChildren<QGroupBox*>()) {
        QPalette caption = LightFace();
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text})
                caption.setColor(group, role, darkBlue);
        box->setPalette(caption);
        for (QWidget* inside : box->findChildren<QWidget*>())
            inside->setPalette(LightFace());
    }
    QPalette start = LightFace();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        start.setColor(group, QPalette::ButtonText, QColor(0x8B, 0x00, 0x00));
    startButton->setPalette(start);
}

int WidestHint(const QList<QCheckBox*>& boxes)
{
    int widest = 0;
    for (QCheckBox* box : boxes)
        widest = std::max(widest, box->sizeHint().width());
    return widest;
}

// The width a group box needs to show its check boxes uncut: one column of them,
// or two columns of a grid.
int NeededWidth(QGroupBox* box, const QList<QCheckBox*>& left, const QList<QCheckBox*>& right)
{
    box->ensurePolished();
    const QMargins lm = box->layout()->contentsMargins();
    int needed = WidestHint(left) + lm.left() + lm.right() + (box->width() - box->contentsRect().width());
    if (!right.isEmpty())
        needed += WidestHint(right) + static_cast<QGridLayout*>(box->layout())->horizontalSpacing();
    return needed;
}

std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

TVorlixForm::TVorlixForm() : TVorlixForm(TPlatformServices::Real())
{
}

TVorlixForm::TVorlixForm(TPlatformServices services, const QString& settingsPath, QWidget* parent)
    : TStateOwner(parent), FServices(std::move(services)), FSettingsPath(settingsPath)
{
    Results = std::make_unique<TResultModel>(std::make_shared<const TCollatedOrder>());
    setObjectName(QStringLiteral("VorlixForm"));
    setWindowTitle(QStringLiteral("Vorlix - Powerful filename check and rename tool"));
    // System menu, minimise and close box, but no maximise button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // The layout is made for a small dialog font, as on the desktop it was designed for.
    QFont small = font();
    small.setPixelSize(11);
    setFont(small);
    BuildMenus();
    BuildControls();
    ConnectHandlers();
    resize(785, 462);
    // On a screen too small for it (a large scale factor) the minimum yields, and
    // the controls can be scrolled into view.
    SetDesignMinimumSize(this, QSize(785, 342));
    // No maximise button by design; a window manager that offers one all the same
    // sees the window go back to its normal size.
    RefuseWindowStates(this, Qt::WindowMaximized | Qt::WindowFullScreen);

    OnCreate = [this](QObject* sender) { HandleFormCreate(sender); };
    OnDestroy = [this](QObject* sender) { HandleFormDestroy(sender); };
    Guard([this] { CreatePersistence(); });
    Guard([this] { OnCreate(this); });
}

TVorlixForm::~TVorlixForm()
{
    if (OnDestroy)
        Guard([this] { OnDestroy(this); });
    Guard([this] { DestroyPersistence(); });
    // The list (a child widget, freed after the members) lets go of the results
    // before they are freed with the members.
    if (FilesListBox)
        FilesListBox->SetModel(nullptr);
}

void TVorlixForm::BuildMenus()
{
    MainMenu = new QMenuBar(this);
    MainMenu->setObjectName(QStringLiteral("MainMenu"));
    setMenuBar(MainMenu);
    ExitMenuItem = MainMenu->addAction(QStringLiteral("E&xit"));
    ExitMenuItem->setObjectName(QStringLiteral("ExitMenuItem"));
    Info1 = MainMenu->addMenu(QStringLiteral("&Info"));
    Info1->setObjectName(QStringLiteral("Info1"));
    Software1 = Info1->addAction(QStringLiteral("&Software"));
    Software1->setObjectName(QStringLiteral("Software1"));
    Donate1 = Info1->addAction(QStringLiteral("&Donate"));
    Donate1->setObjectName(QStringLiteral("Donate1"));
    N1 = Info1->addSeparator();
    N1->setObjectName(QStringLiteral("N1"));
    AboutMenuItem = Info1->addAction(QStringLiteral("&About"));
    AboutMenuItem->setObjectName(QStringLiteral("AboutMenuItem"));

    ComboboxPopupMenu = new QMenu(this);
    ComboboxPopupMenu->setObjectName(QStringLiteral("ComboboxPopupMenu"));
    ClearMenuItem = ComboboxPopupMenu->addAction(QStringLiteral("&Clear history"));
    ClearMenuItem->setObjectName(QStringLiteral("ClearMenuItem"));

    FilesPopupMenu = new QMenu(this);
    FilesPopupMenu->setObjectName(QStringLiteral("FilesPopupMenu"));
    RenameMenuItem = FilesPopupMenu->addAction(QStringLiteral("&Rename"));
    RenameMenuItem->setObjectName(QStringLiteral("RenameMenuItem"));
    QFont bold = RenameMenuItem->font();
    bold.setBold(true);
    RenameMenuItem->setFont(bold); // the default item
    FilesPopupMenu->setDefaultAction(RenameMenuItem);
    DeleteMenuItem = FilesPopupMenu->addAction(QStringLiteral("&Delete"));
    DeleteMenuItem->setObjectName(QStringLiteral("DeleteMenuItem"));
    OpenfileMenuItem = FilesPopupMenu->addAction(QStringLiteral("Open &file"));
    OpenfileMenuItem->setObjectName(QStringLiteral("OpenfileMenuItem"));
    OpendirectoryMenuItem = FilesPopupMenu->addAction(QStringLiteral("Open &directory"));
    OpendirectoryMenuItem->setObjectName(QStringLiteral("OpendirectoryMenuItem"));
}

void TVorlixForm::BuildControls()
{
    // The client area scrolls only where the window is smaller than its design
    // minimum (a screen too small for it); otherwise the scroll area is invisible.
    auto* scroller = new QScrollArea(this);
    scroller->setObjectName(QStringLiteral("ClientScroller"));
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    scroller->setFocusPolicy(Qt::NoFocus); // no stop of its own in the tab order
    setCentralWidget(scroller);
    auto* central = new QWidget(scroller);
    central->setObjectName(QStringLiteral("Client"));
    // The band's boxes side by side need the window's design width.
    central->setMinimumWidth(785);
    scroller->setWidget(central);
    auto* clientLayout = new QVBoxLayout(central);
    clientLayout->setContentsMargins(5, 5, 5, 5); // the window's inner border
    clientLayout->setSpacing(0);

    TopPanel = new QWidget(central);
    TopPanel->setObjectName(QStringLiteral("TopPanel"));
    TopPanel->setFixedHeight(191);
    auto* topLayout = new QVBoxLayout(TopPanel);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->setSpacing(0);
    clientLayout->addWidget(TopPanel);

    // "Directory": the directory combo box with the "..." button attached to its right.
    GroupBox1 = MakeGroupBox(TopPanel, "GroupBox1", QStringLiteral("Directory"));
    GroupBox1->setFixedHeight(46);
    auto* dirLayout = new QHBoxLayout(GroupBox1);
    dirLayout->setContentsMargins(8, 2, 8 + 5 + 21, 4);
    HistoryComboBoxDirectory = MakeHistoryCombo(GroupBox1, "HistoryComboBoxDirectory", 0, QString(), QString());
    dirLayout->addWidget(HistoryComboBoxDirectory);
    AttachedButtonSource = new TAttachedButton(GroupBox1);
    AttachedButtonSource->setObjectName(QStringLiteral("AttachedButtonSource"));
    AttachedButtonSource->setText(QStringLiteral("..."));
    AttachedButtonSource->setToolTip(QStringLiteral("Browse for directory"));
    AttachedButtonSource->Position = TButtonPosition::bpRight;
    AttachedButtonSource->Separation = 5;
    AttachedButtonSource->resize(21, AttachedButtonSource->height());
    AttachedButtonSource->SetAttachedControl(HistoryComboBoxDirectory);
    topLayout->addWidget(GroupBox1);

    auto* band = new QWidget(TopPanel);
    band->setObjectName(QStringLiteral("Band"));
    auto* bandLayout = new QHBoxLayout(band);
    bandLayout->setContentsMargins(0, 0, 0, 0);
    bandLayout->setSpacing(0);
    topLayout->addWidget(band);

    // "Options".
    GroupBox5 = MakeGroupBox(band, "GroupBox5", QStringLiteral("Options"));
    GroupBox5->setFixedSize(130, 145);
    auto* optLayout = new QVBoxLayout(GroupBox5);
    optLayout->setContentsMargins(4, 2, 2, 4);
    optLayout->setSpacing(2);
    OptionRecursiveCheckBox = MakeCheckBox(GroupBox5, "OptionRecursiveCheckBox", QStringLiteral("Recursive (subdirs)"),
                                           true,
                                           QStringLiteral("Use recursive search to apply the operation at all subdirectories"));
    OptionShowAllCheckBox = MakeCheckBox(GroupBox5, "OptionShowAllCheckBox", QStringLiteral("Show all files"), true,
                                         QStringLiteral("When not show all files, only renamed and files that needs to rename are listed"));
    UseCustomReplaceCheckBox = MakeCheckBox(GroupBox5, "UseCustomReplaceCheckBox", QStringLiteral("Use custom replace"), false);
    Label4 = MakeLabel(GroupBox5, "Label4", QStringLiteral("Search file mask"));
    FilemaskHistoryComboBox = MakeHistoryCombo(GroupBox5, "FilemaskHistoryComboBox", 20, QStringLiteral("*.*"),
                                               QStringLiteral("Filemask to search for files to check and rename"));
    for (QWidget* w : {static_cast<QWidget*>(OptionRecursiveCheckBox), static_cast<QWidget*>(OptionShowAllCheckBox),
                       static_cast<QWidget*>(UseCustomReplaceCheckBox), static_cast<QWidget*>(Label4),
                       static_cast<QWidget*>(FilemaskHistoryComboBox)})
        optLayout->addWidget(w);
    optLayout->addStretch(1);
    bandLayout->addWidget(GroupBox5);

    // "Check and rename": six rows, check on the left, its repair on the right.
    GroupBox2 = MakeGroupBox(band, "GroupBox2", QStringLiteral("Check and rename"));
    GroupBox2->setFixedSize(331, 145);
    auto* checkLayout = new QGridLayout(GroupBox2);
    checkLayout->setContentsMargins(4, 2, 2, 4);
    checkLayout->setVerticalSpacing(1);
    checkLayout->setHorizontalSpacing(2);
    CheckLengthCheckBox = MakeCheckBox(GroupBox2, "CheckLengthCheckBox", QStringLiteral("Check length (max 64)"), true,
                                       QStringLiteral("Name with extension is checked"));
    CheckSpaceCheckBox = MakeCheckBox(GroupBox2, "CheckSpaceCheckBox", QStringLiteral("Check space in filename"), false,
                                      QStringLiteral("Name and extension are checked"));
    RenameSpaceCheckBox = MakeCheckBox(GroupBox2, "RenameSpaceCheckBox", QStringLiteral("Replace by underscore"), false);
    CheckUppercaseCheckBox = MakeCheckBox(GroupBox2, "CheckUppercaseCheckBox", QStringLiteral("Check all chars uppercase"),
                                          false, QStringLiteral("Name without extension is checked"));
    RenameUppercaseCheckBox = MakeCheckBox(GroupBox2, "RenameUppercaseCheckBox", QStringLiteral("Make sentencecase"), false);
    CheckLowercaseCheckBox = MakeCheckBox(GroupBox2, "CheckLowercaseCheckBox", QStringLiteral("Check all chars lowercase"),
                                          false, QStringLiteral("Name without extension is checked"));
    RenameLowercaseCheckBox = MakeCheckBox(GroupBox2, "RenameLowercaseCheckBox", QStringLiteral("Make sentencecase"), false);
    CheckExtensionCheckBox = MakeCheckBox(GroupBox2, "CheckExtensionCheckBox", QStringLiteral("Extension must be lowercase"),
                                          true, QStringLiteral("Extension only"));
    RenameExtensionCheckBox = MakeCheckBox(GroupBox2, "RenameExtensionCheckBox", QStringLiteral("Make lowercase extensions"),
                                           false);
    CheckDoubleSpaceCheckBox = MakeCheckBox(GroupBox2, "CheckDoubleSpaceCheckBox", QStringLiteral("Double space or underscore"),
                                            false, QStringLiteral("Name and extension are checked"));
    RenameDoubleSpaceCheckBox = MakeCheckBox(GroupBox2, "RenameDoubleSpaceCheckBox", QStringLiteral("Remove double character"),
                                             false);
    const std::pair<QCheckBox*, QCheckBox*> rows[] = {
        {CheckLengthCheckBox, nullptr},
        {CheckSpaceCheckBox, RenameSpaceCheckBox},
        {CheckUppercaseCheckBox, RenameUppercaseCheckBox},
        {CheckLowercaseCheckBox, RenameLowercaseCheckBox},
        {CheckExtensionCheckBox, RenameExtensionCheckBox},
        {CheckDoubleSpaceCheckBox, RenameDoubleSpaceCheckBox},
    };
    int row = 0;
    QWidget* previous = nullptr;
    // The box keeps its width: a caption longer than its column is cut, not widened.
    for (QCheckBox* box : GroupBox2->findChildren<QCheckBox*>())
        box->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    checkLayout->setColumnStretch(0, 166);
    checkLayout->setColumnStretch(1, 150);
    for (const auto& [check, repair] : rows) {
        checkLayout->addWidget(check, row, 0);
        if (repair)
            checkLayout->addWidget(repair, row, 1);
        // Keyboard focus moves row by row, check before repair.
        for (QWidget* w : {static_cast<QWidget*>(check), static_cast<QWidget*>(repair)}) {
            if (!w)
                continue;
            if (previous)
                QWidget::setTabOrder(previous, w);
            previous = w;
        }
        ++row;
    }
    bandLayout->addWidget(GroupBox2);

    // "Custom replace".
    GroupBox4 = MakeGroupBox(band, "GroupBox4", QStringLiteral("Custom replace"));
    GroupBox4->setFixedSize(140, 145);
    auto* replLayout = new QVBoxLayout(GroupBox4);
    replLayout->setContentsMargins(4, 2, 2, 4);
    replLayout->setSpacing(2);
    const QString replaceHint = QStringLiteral("Name without extension is checked (extension is saved!)");
    Label5 = MakeLabel(GroupBox4, "Label5", QStringLiteral("Part of filename"));
    CustomReplaceOldValueEdit = MakeHistoryCombo(GroupBox4, "CustomReplaceOldValueEdit", 128, QString(), replaceHint);
    Label6 = MakeLabel(GroupBox4, "Label6", QStringLiteral("Replace by"));
    CustomReplaceNewValueEdit = MakeHistoryCombo(GroupBox4, "CustomReplaceNewValueEdit", 128, QString(), replaceHint);
    CustomReplaceCasesensitiveCheckBox = MakeCheckBox(GroupBox4, "CustomReplaceCasesensitiveCheckBox",
                                                      QStringLiteral("Casesensitive"), false);
    for (QWidget* w : {static_cast<QWidget*>(Label5), static_cast<QWidget*>(CustomReplaceOldValueEdit),
                       static_cast<QWidget*>(Label6), static_cast<QWidget*>(CustomReplaceNewValueEdit),
                       static_cast<QWidget*>(CustomReplaceCasesensitiveCheckBox)})
        replLayout->addWidget(w);
    replLayout->addStretch(1);
    bandLayout->addWidget(GroupBox4);

    // The Start button above the "Found" counters.
    Panel1 = new QWidget(band);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(145);
    // The panel takes the width the three boxes leave; its contents never push them aside.
    Panel1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto* panelLayout = new QVBoxLayout(Panel1);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->setSpacing(0);
    GroupBox6 = MakeGroupBox(Panel1, "GroupBox6", QString());
    auto* startLayout = new QVBoxLayout(GroupBox6);
    startLayout->setContentsMargins(4, 4, 4, 4);
    StartButton = new QPushButton(QStringLiteral("&Start"), GroupBox6);
    StartButton->setObjectName(QStringLiteral("StartButton"));
    StartButton->setFlat(true);
    // The Tab key reaches it (a keyboard or screen-reader user can start a scan
    // without its underlined letter); a click still leaves the focus where it
    // is, so that clicking Start does not put the typed directory into the history.
    StartButton->setFocusPolicy(Qt::TabFocus);
    StartButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    startLayout->addWidget(StartButton);
    panelLayout->addWidget(GroupBox6, 1);

    GroupBox3 = MakeGroupBox(Panel1, "GroupBox3", QStringLiteral("Found"));
    GroupBox3->setFixedHeight(86);
    auto* foundLayout = new QGridLayout(GroupBox3);
    foundLayout->setContentsMargins(6, 2, 6, 4);
    foundLayout->setVerticalSpacing(2);
    foundLayout->setHorizontalSpacing(3);
    foundLayout->setColumnStretch(1, 1);
    struct TLegendRow {
        QLabel** Image;
        const char* ImageName;
        QLabel** Label;
        const char* LabelName;
        const char* Caption;
        TCounterLabel** Counter;
        const char* CounterName;
    };
    const TLegendRow legend[] = {
        {&Image1, "Image1", &Label3, "Label3", "No need to rename", &CountNoNeedToRenameLabel, "CountNoNeedToRenameLabel"},
        {&Image2, "Image2", &Label2, "Label2", "Is renamed", &CountIsRenamedLabel, "CountIsRenamedLabel"},
        {&Image3, "Image3", &Label1, "Label1", "Must be renamed", &CountMustBeRenamedLabel, "CountMustBeRenamedLabel"},
    };
    for (int i = 0; i < 3; ++i) {
        const TLegendRow& r = legend[i];
        *r.Image = MakeLabel(GroupBox3, r.ImageName, QString());
        (*r.Image)->setPixmap(StatusGlyph(i, 16));
        (*r.Image)->setFixedSize(16, 16);
        *r.Label = MakeLabel(GroupBox3, r.LabelName, QString::fromLatin1(r.Caption));
        *r.Counter = new TCounterLabel(QStringLiteral("0"), GroupBox3);
        (*r.Counter)->setObjectName(QString::fromLatin1(r.CounterName));
        (*r.Counter)->SetCaption(QString::fromLatin1(r.Caption));
        foundLayout->addWidget(*r.Image, i, 0);
        foundLayout->addWidget(*r.Label, i, 1);
        // The count stands at the right edge of the box, outside the layout, so that
        // a new count never relays out the box (it changes for every listed file).
        (*r.Counter)->KeepBeside(*r.Label, 60, 6);
    }
    panelLayout->addWidget(GroupBox3);
    bandLayout->addWidget(Panel1, 1);

    // Group box captions bold and dark blue; the controls inside them black and plain.
    // These colours are fixed, so the band they stand on keeps a light face of its
    // own whatever the desktop's palette; the list, the status bar and the menus
    // take the palette.
    FitBandFont(central);
    ColourBand(TopPanel, StartButton);

    for (int status = 0; status < 3; ++status)
        ImageList.append(StatusGlyph(status, 13));
    FilesListBox = new TFilesListBox(central);
    FilesListBox->SetModel(Results.get());
    FilesListBox->setObjectName(QStringLiteral("FilesListBox"));
    clientLayout->addWidget(FilesListBox, 1);

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setSizeGripEnabled(true);
    MakeStatusBarReadable(StatusBar);
    setStatusBar(StatusBar);

    NameForReaders();
}

void TVorlixForm::NameForReaders()
{
    // Screen readers name each field by the caption the window shows for it:
    // its label, or the box it stands alone in. The edit field inside a combo
    // box is named too, as a reader announces the one that has the focus.
    const auto name = [](THistoryComboBox* combo, const QString& caption, QLabel* label) {
        if (label)
            label->setBuddy(combo);
        combo->setAccessibleName(caption);
        if (QLineEdit* edit = combo->lineEdit())
            edit->setAccessibleName(caption);
    };
    name(HistoryComboBoxDirectory, GroupBox1->title(), nullptr);
    name(FilemaskHistoryComboBox, Label4->text(), Label4);
    name(CustomReplaceOldValueEdit, Label5->text(), Label5);
    name(CustomReplaceNewValueEdit, Label6->text(), Label6);
    AttachedButtonSource->setAccessibleName(AttachedButtonSource->toolTip());

    // The two "Make sentencecase" boxes look alike on screen, where their row
    // tells them apart; a reader names each by the check it repairs.
    RenameUppercaseCheckBox->setAccessibleName(RenameUppercaseCheckBox->text() + QStringLiteral(" (all uppercase)"));
    RenameLowercaseCheckBox->setAccessibleName(RenameLowercaseCheckBox->text() + QStringLiteral(" (all lowercase)"));
    const std::pair<QCheckBox*, QCheckBox*> repairs[] = {
        {CheckSpaceCheckBox, RenameSpaceCheckBox},
        {CheckUppercaseCheckBox, RenameUppercaseCheckBox},
        {CheckLowercaseCheckBox, RenameLowercaseCheckBox},
        {CheckExtensionCheckBox, RenameExtensionCheckBox},
        {CheckDoubleSpaceCheckBox, RenameDoubleSpaceCheckBox},
    };
    for (const auto& [check, repair] : repairs)
        repair->setAccessibleDescription(QStringLiteral("Repairs what \"%1\" finds").arg(check->text()));

    // The legend's glyphs say what the row beside them says.
    for (const auto& [image, label] : {std::pair{Image1, Label3}, std::pair{Image2, Label2}, std::pair{Image3, Label1}})
        image->setAccessibleName(label->text());
}

void TVorlixForm::FitBandFont(QWidget* central)
{
    // The band is laid out for a narrow dialog font. With a wider one (the
    // desktop's default) the font gets a pixel smaller until every caption fits
    // the designed widths of the boxes.
    const QList<QCheckBox*> checks = {CheckLengthCheckBox, CheckSpaceCheckBox, CheckUppercaseCheckBox,
                                      CheckLowercaseCheckBox, CheckExtensionCheckBox, CheckDoubleSpaceCheckBox};
    const QList<QCheckBox*> repairs = {RenameSpaceCheckBox, RenameUppercaseCheckBox, RenameLowercaseCheckBox,
                                       RenameExtensionCheckBox, RenameDoubleSpaceCheckBox};
    const QList<QCheckBox*> options = {OptionRecursiveCheckBox, OptionShowAllCheckBox, UseCustomReplaceCheckBox};
    const QList<QCheckBox*> replace = {CustomReplaceCasesensitiveCheckBox};
    for (int pixels = 10; pixels >= 8; --pixels) {
        SetClientFonts(central, TopPanel, StartButton, pixels);
        if (NeededWidth(GroupBox2, checks, repairs) <= GroupBox2->width() &&
            NeededWidth(GroupBox5, options, {}) <= GroupBox5->width() &&
            NeededWidth(GroupBox4, replace, {}) <= GroupBox4->width())
            break;
    }
    // Each column of "Check and rename" as wide as its widest caption, the rest shared.
    auto* grid = static_cast<QGridLayout*>(GroupBox2->layout());
    grid->setColumnMinimumWidth(0, WidestHint(checks));
    grid->setColumnMinimumWidth(1, WidestHint(repairs));
}

void TVorlixForm::ConnectHandlers()
{
    // The eleven boxes that run UpdateGUI when clicked (the length check, the
    // case-sensitive box and the two options do not).
    for (QCheckBox* box : {CheckSpaceCheckBox, CheckUppercaseCheckBox, CheckLowercaseCheckBox, CheckExtensionCheckBox,
                           CheckDoubleSpaceCheckBox, RenameSpaceCheckBox, RenameUppercaseCheckBox,
                           RenameLowercaseCheckBox, RenameExtensionCheckBox, RenameDoubleSpaceCheckBox,
                           UseCustomReplaceCheckBox})
        connect(box, &QCheckBox::clicked, this, [this, box] { Guard([&] { UpdateGUI(box); }); });

    connect(AttachedButtonSource, &QPushButton::clicked, this,
            [this] { Guard([&] { HandleSelectDirectory(AttachedButtonSource); }); });
    connect(StartButton, &QPushButton::clicked, this, [this] { Guard([&] { HandleStartButtonClick(StartButton); }); });
    connect(ExitMenuItem, &QAction::triggered, this, [this] { Guard([&] { HandleExitMenuItemClick(ExitMenuItem); }); });
    connect(Software1, &QAction::triggered, this, [this] { Guard([&] { Software1Click(Software1); }); });
    connect(Donate1, &QAction::triggered, this, [this] { Guard([&] { Donate1Click(Donate1); }); });
    connect(AboutMenuItem, &QAction::triggered, this,
            [this] { Guard([&] { HandleAboutMenuItemClick(AboutMenuItem); }); });
    connect(ClearMenuItem, &QAction::triggered, this, [this] { Guard([&] { HandleClearHistory(ClearMenuItem); }); });
    connect(RenameMenuItem, &QAction::triggered, this, [this] { Guard([&] { HandleRenameFile(RenameMenuItem); }); });
    connect(DeleteMenuItem, &QAction::triggered, this, [this] { Guard([&] { HandleDeleteFile(DeleteMenuItem); }); });
    connect(OpenfileMenuItem, &QAction::triggered, this, [this] { Guard([&] { HandleOpenFile(OpenfileMenuItem); }); });
    connect(OpendirectoryMenuItem, &QAction::triggered, this,
            [this] { Guard([&] { HandleOpenDirectory(OpendirectoryMenuItem); }); });

    connect(FilesListBox, &TFilesListBox::SelectionChanged, this,
            [this] { Guard([&] { HandleFilesListBoxSelectionChanged(FilesListBox); }); });
    connect(FilesListBox, &TFilesListBox::DoubleClicked, this, [this] { Guard([&] { HandleRenameFile(FilesListBox); }); });
    connect(FilesListBox, &TFilesListBox::ContextMenuRequested, this,
            [this](const QPoint& pos) { FilesPopupMenu->popup(pos); });
    // The desktop's keys: F2 renames, Delete deletes (asking as the menu does),
    // Enter opens, Ctrl+C copies the selected path.
    connect(FilesListBox, &TFilesListBox::RenameRequested, this, [this] { Guard([&] { HandleRenameFile(FilesListBox); }); });
    connect(FilesListBox, &TFilesListBox::DeleteRequested, this, [this] { Guard([&] { HandleDeleteFile(FilesListBox); }); });
    connect(FilesListBox, &TFilesListBox::OpenRequested, this, [this] { Guard([&] { HandleOpenFile(FilesListBox); }); });
    connect(FilesListBox, &TFilesListBox::RowsChanged, this, [this] { UpdateCounterLabels(); });
    connect(FilesListBox, &TFilesListBox::CopyRequested, this,
            [this] { Guard([&] { CopySelectedPath(); }); });
    FilesListBox->OnDrawItem = [this](TFilesListBox* control, int index, const QRect& rect, bool selected,
                                      bool focused, QPainter& painter) {
        Guard([&] { HandleFilesListBoxDrawItem(control, index, rect, selected, focused, painter); });
    };

    // The shared context menu of the four history combo boxes remembers the box it was opened on.
    for (THistoryComboBox* combo :
         {HistoryComboBoxDirectory, FilemaskHistoryComboBox, CustomReplaceOldValueEdit, CustomReplaceNewValueEdit}) {
        for (QWidget* w : {static_cast<QWidget*>(combo), qobject_cast<QWidget*>(combo->lineEdit())}) {
            if (!w)
                continue;
            w->setContextMenuPolicy(Qt::CustomContextMenu);
            connect(w, &QWidget::customContextMenuRequested, this, [this, combo, w](const QPoint& pos) {
                ComboboxPopupMenuOwner = combo;
                ComboboxPopupMenu->popup(w->mapToGlobal(pos));
            });
        }
    }
}

void TVorlixForm::HandleFormCreate(QObject*)
{
    ScanSession = std::make_unique<TScanSession>(*FServices.FileSystem, [this] { PumpEvents(); });
}

void TVorlixForm::HandleFormDestroy(QObject*)
{
    ScanSession.reset();
}

void TVorlixForm::UpdateGUI(QObject*)
{
    const std::pair<QCheckBox*, QCheckBox*> pairs[] = {
        {CheckSpaceCheckBox, RenameSpaceCheckBox},
        {CheckUppercaseCheckBox, RenameUppercaseCheckBox},
        {CheckLowercaseCheckBox, RenameLowercaseCheckBox},
        {CheckExtensionCheckBox, RenameExtensionCheckBox},
        {CheckDoubleSpaceCheckBox, RenameDoubleSpaceCheckBox},
    };
    for (const auto& [check, repair] : pairs)
        repair->setEnabled(check->isChecked());
    const bool mayRename = MayRename(ReadRuleSettings());
    const bool custom = UseCustomReplaceCheckBox->isChecked();
    CustomReplaceCasesensitiveCheckBox->setEnabled(custom);
    CustomReplaceOldValueEdit->setEnabled(custom);
    CustomReplaceNewValueEdit->setEnabled(custom);
    StartButton->setText(mayRename ? QStringLiteral("&Search and Rename") : QStringLiteral("&Search"));
}

void TVorlixForm::HandleExitMenuItemClick(QObject*)
{
    close();
}

bool TVorlixForm::event(QEvent* event)
{
    // The desktop of the design activates a window as it shows it; a window
    // manager may do so later or not at all, and the window must not show the
    // design-time caption and every repair enabled meanwhile.
    if (event->type() == QEvent::Show && !event->spontaneous() && !(ScanSession && ScanSession->Active()))
        Guard([this] { UpdateGUI(this); });
    // The status bar shows the directory being read. Menu items have no status tips,
    // and hovering them must not blank it in the middle of a scan.
    if (event->type() == QEvent::StatusTip)
        return true;
    return QMainWindow::event(event);
}

void TVorlixForm::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        Guard([this] { UpdateGUI(this); });
}

void TVorlixForm::closeEvent(QCloseEvent* event)
{
    if (ScanSession && ScanSession->Active()) {
        // A scan runs inside a handler further up the stack: let it end first;
        // the window closes as soon as it has.
        FCloseWhenScanEnds = true;
        event->ignore();
        return;
    }
    bool canClose = true;
    if (OnCloseQuery)
        Guard([&] { OnCloseQuery(this, canClose); });
    if (canClose)
        event->accept();
    else
        event->ignore();
}

void TVorlixForm::PumpEvents()
{
    const std::int64_t now = NowNs();
    if (PumpIntervalMs > 0 && now - FLastPumpNs < std::int64_t(PumpIntervalMs) * 1000000)
        return;
    if (FServices.ProcessEvents)
        FServices.ProcessEvents();
    FLastPumpNs = NowNs();
}

} // namespace vorlix
