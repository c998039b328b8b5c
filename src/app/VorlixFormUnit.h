#pragma once
// TVorlixForm: the one main window. It holds every control of the tool; its
// handlers (all defined in this folder) are thin adapters over the subsystems:
// the scan engine, the reader, the list, the settings and the dialogs.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QList>
#include <QPixmap>

#include "core/Status.h"
#include "platform/Platform.h"
#include "settings/StateOwner.h"

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QStatusBar;

namespace vorlix {

class TCounterLabel;
class TFilesListBox;
class THistoryComboBox;
class TAttachedButton;
class TIniFileStore;
class TComponentState;
class TFormState;
class TResultModel;
class TScanSession;
struct TRuleSettings;

class TVorlixForm : public TStateOwner {
    Q_OBJECT
public:
    // The window with the real platform services and the settings file in its usual
    // place (settings/SettingsLocation.h: beside the executable, or per user).
    TVorlixForm();
    // The window with the given services; an empty settings path means the file
    // "Vorlix.ini" in its usual place.
    explicit TVorlixForm(TPlatformServices services, const QString& settingsPath = QString(),
                         QWidget* parent = nullptr);
    ~TVorlixForm() override;

    // Controls, top to bottom.
    QMenuBar* MainMenu = nullptr;
    QAction* ExitMenuItem = nullptr;
    QMenu* Info1 = nullptr;
    QAction* Software1 = nullptr;
    QAction* Donate1 = nullptr;
    QAction* N1 = nullptr;
    QAction* AboutMenuItem = nullptr;

    QWidget* TopPanel = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    THistoryComboBox* HistoryComboBoxDirectory = nullptr;
    TAttachedButton* AttachedButtonSource = nullptr;

    QGroupBox* GroupBox5 = nullptr;
    QCheckBox* OptionRecursiveCheckBox = nullptr;
    QCheckBox* OptionShowAllCheckBox = nullptr;
    QCheckBox* UseCustomReplaceCheckBox = nullptr;
    QLabel* Label4 = nullptr;
    THistoryComboBox* FilemaskHistoryComboBox = nullptr;

    QGroupBox* GroupBox2 = nullptr;
    QCheckBox* CheckLengthCheckBox = nullptr;
    QCheckBox* CheckSpaceCheckBox = nullptr;
    QCheckBox* RenameSpaceCheckBox = nullptr;
    QCheckBox* CheckUppercaseCheckBox = nullptr;
    QCheckBox* RenameUppercaseCheckBox = nullptr;
    QCheckBox* CheckLowercaseCheckBox = nullptr;
    QCheckBox* RenameLowercaseCheckBox = nullptr;
    QCheckBox* CheckExtensionCheckBox = nullptr;
    QCheckBox* RenameExtensionCheckBox = nullptr;
    QCheckBox* CheckDoubleSpaceCheckBox = nullptr;
    QCheckBox* RenameDoubleSpaceCheckBox = nullptr;

    QGroupBox* GroupBox4 = nullptr;
    QLabel* Label5 = nullptr;
    THistoryComboBox* CustomReplaceOldValueEdit = nullptr;
    QLabel* Label6 = nullptr;
    THistoryComboBox* CustomReplaceNewValueEdit = nullptr;
    QCheckBox* CustomReplaceCasesensitiveCheckBox = nullptr;

    QWidget* Panel1 = nullptr;
    QGroupBox* GroupBox6 = nullptr;
    QPushButton* StartButton = nullptr;
    QGroupBox* GroupBox3 = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* Image2 = nullptr;
    QLabel* Image3 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label1 = nullptr;
    TCounterLabel* CountNoNeedToRenameLabel = nullptr;
    TCounterLabel* CountIsRenamedLabel = nullptr;
    TCounterLabel* CountMustBeRenamedLabel = nullptr;

    TFilesListBox* FilesListBox = nullptr;
    QStatusBar* StatusBar = nullptr;

    QMenu* ComboboxPopupMenu = nullptr;
    QAction* ClearMenuItem = nullptr;
    // The combo box that ComboboxPopupMenu was last opened on.
    THistoryComboBox* ComboboxPopupMenuOwner = nullptr;

    QMenu* FilesPopupMenu = nullptr;
    QAction* RenameMenuItem = nullptr;
    QAction* DeleteMenuItem = nullptr;
    QAction* OpenfileMenuItem = nullptr;
    QAction* OpendirectoryMenuItem = nullptr;

    // Non-visual members.
    // The scan (the walk and the per-file work) and the results it lists.
    std::unique_ptr<TScanSession> ScanSession;
    std::unique_ptr<TResultModel> Results;
    // The row glyphs of the result list, 13 x 13, indexed by status.
    QList<QPixmap> ImageList;
    TIniFileStore* IniFileStore = nullptr;
    TComponentState* ComponentState = nullptr;
    TFormState* FormState = nullptr;

    // Counters of the result list: the number of entries with each status.
    std::int32_t CountNoNeedToRename() const;
    std::int32_t CountIsRenamed() const;
    std::int32_t CountMustBeRenamed() const;

    // Handlers (each takes the control that raised the event).
    void HandleFormCreate(QObject* Sender);
    void HandleFormDestroy(QObject* Sender);
    void UpdateGUI(QObject* Sender);
    void HandleSelectDirectory(QObject* Sender);
    void HandleClearHistory(QObject* Sender);
    void HandleExitMenuItemClick(QObject* Sender);
    void HandleAboutMenuItemClick(QObject* Sender);
    void Software1Click(QObject* Sender);
    void Donate1Click(QObject* Sender);
    void HandleStartButtonClick(QObject* Sender);
    void HandleRenameFile(QObject* Sender);
    void HandleDeleteFile(QObject* Sender);
    void HandleOpenFile(QObject* Sender);
    void HandleOpenDirectory(QObject* Sender);
    void HandleFilesListBoxDrawItem(TFilesListBox* Control, int Index, const QRect& Rect, bool Selected,
                                    bool Focused, QPainter& Painter);

    // Scan run and rules.
    void HandleScanDirectory(const std::string& Path);
    void HandleScanFinished();
    // The rule settings as the controls show them now.
    TRuleSettings ReadRuleSettings() const;

    // Result list.
    // The status bar shows the selected row's note (why its rename failed, or
    // the name a repair would give it), else what the last scan could not do
    // (folders not read, renames failed), else nothing.
    void HandleFilesListBoxSelectionChanged(QObject* Sender);
    void UpdateCounterLabels();
    std::string GetSelectedFile() const;
    // Ctrl+C: the selected path to the clipboard, its bytes as they are (a name
    // that is not UTF-8 is not mended), and as a file URL for file managers.
    void CopySelectedPath();
    // The folder the listed files were found in, as the last scan started from it
    // (path and identity): hand actions act only beneath it. Before any scan, the
    // file system's root.
    TScanRoot ScannedRoot() const;

    const TPlatformServices& Services() const { return FServices; }
    // The settings file path given at construction (empty: the usual place).
    const QString& SettingsPath() const { return FSettingsPath; }

    // The event pump handed to the reader calls the platform's processing at most
    // once per interval, so that a scan of many small directories does not spend its
    // time in the event loop. 0 processes events after every entry.
    int PumpIntervalMs = 10;

    // The window's creation, close-query and destruction notifications (OnCreate,
    // OnCloseQuery, OnDestroy) start as HandleFormCreate, nothing and
    // HandleFormDestroy; the settings' state objects chain themselves in front of
    // or behind them.

    // Runs a user action through the general error box.
    template <class F>
    void Guard(F&& action);
    void GuardAction(const std::function<void()>& action) override { Guard(action); }

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControls();
    // Accessible names and descriptions where the captions on screen do not
    // name a control by themselves.
    void NameForReaders();
    void BuildMenus();
    void FitBandFont(QWidget* central);
    void ConnectHandlers();
    void PumpEvents();
    // The settings subsystem creates the store and the two state objects, which
    // chain themselves into OnCreate, OnCloseQuery and OnDestroy; and frees them.
    void CreatePersistence();
    void DestroyPersistence();

    TPlatformServices FServices;
    QString FSettingsPath;
    bool FCloseWhenScanEnds = false;
    std::int32_t FShownCounts[3] = {0, 0, 0}; // what the counter labels show
    std::int64_t FLastPumpNs = 0;
    std::optional<TScanRoot> FScannedRoot;
    // What the last scan could not do, for the status bar.
    QString FScanSummary;
};

} // namespace vorlix

#include "platform/ErrorBox.h"

template <class F>
void vorlix::TVorlixForm::Guard(F&& action)
{
    Guarded(*FServices.Prompts, this, std::forward<F>(action));
}
