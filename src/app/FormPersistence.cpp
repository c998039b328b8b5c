// Creation and release of the main window's settings objects.
#include "app/VorlixFormUnit.h"

#include "settings/ComponentState.h"
#include "settings/FormState.h"
#include "settings/IniFileStore.h"
#include "settings/SettingsLocation.h"

namespace vorlix {

namespace {

// The control values kept between runs, in the order they are saved and restored.
const QStringList MainWindowStoredProperties = {
    QStringLiteral("HistoryComboBoxDirectory.Items"),
    QStringLiteral("HistoryComboBoxDirectory.Text"),
    QStringLiteral("CheckExtensionCheckBox.Checked"),
    QStringLiteral("CheckLengthCheckBox.Checked"),
    QStringLiteral("CheckLowercaseCheckBox.Checked"),
    QStringLiteral("CheckSpaceCheckBox.Checked"),
    QStringLiteral("CheckUppercaseCheckBox.Checked"),
    QStringLiteral("CheckDoubleSpaceCheckBox.Checked"),
    QStringLiteral("CustomReplaceCasesensitiveCheckBox.Checked"),
    QStringLiteral("CustomReplaceNewValueEdit.Items"),
    QStringLiteral("CustomReplaceNewValueEdit.Text"),
    QStringLiteral("CustomReplaceOldValueEdit.Text"),
    QStringLiteral("CustomReplaceOldValueEdit.Items"),
    QStringLiteral("FilemaskHistoryComboBox.Items"),
    QStringLiteral("FilemaskHistoryComboBox.Text"),
    QStringLiteral("OptionRecursiveCheckBox.Checked"),
    QStringLiteral("OptionShowAllCheckBox.Checked"),
};

} // namespace

void TVorlixForm::CreatePersistence()
{
    auto* store = new TSettingsFileStore;
    if (FSettingsPath.isEmpty()) {
        // Beside the executable, or per user for an installed program (SettingsLocation.h).
        store->IniFileName = ProgramSettingsFilePath();
    } else {
        store->IniFileName = PathFromText(FSettingsPath);
        store->UseExeDir = false;
    }
    IniFileStore = store;

    ComponentState = new TComponentState(this);
    ComponentState->Section = "CheckFilenames";
    ComponentState->SetStorage(IniFileStore);
    ComponentState->SetStoredProperties(MainWindowStoredProperties);

    FormState = new TFormState(this);
    FormState->Section = "GUI";
    FormState->SetStorage(IniFileStore);
    FormState->Options = fsPosition;

    // The component state takes over the notifications first, so the form state's
    // hooks run outermost: on creation the controls are restored before the window
    // position, on closing they are saved first, on destruction last.
    ComponentState->InstallHooks();
    FormState->InstallHooks();
}

void TVorlixForm::DestroyPersistence()
{
    // In the reverse order of installation, so that each puts back the handlers
    // it found.
    delete FormState;
    FormState = nullptr;
    delete ComponentState;
    ComponentState = nullptr;
    delete IniFileStore;
    IniFileStore = nullptr;
}

} // namespace vorlix
