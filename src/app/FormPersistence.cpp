// Creation and release of the main window's settings objects.
#include "app/VorlixFormUnit.h"

#include <QAbstractButton>

#include "core/SettingsSchema.h"
#include "settings/ComponentState.h"
#include "settings/FormState.h"
#include "settings/IniFileStore.h"
#include "settings/SettingsLocation.h"

namespace vorlix {

namespace {

QString Text(std::string_view s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The control values kept between runs, in the order they are saved and restored.
QStringList MainWindowStoredProperties()
{
    QStringList entries;
    for (const settings::TStoredControl& control : settings::StoredControls)
        entries << Text(settings::KeyOf(control));
    return entries;
}

// Gives each stored control its first-start value (no click handler runs), so
// that a first start and vorlix-check without a settings file agree.
void ApplyFirstStartValues(QWidget* window)
{
    for (const settings::TStoredControl& control : settings::StoredControls) {
        QObject* found = window->findChild<QObject*>(Text(control.Control));
        if (!found)
            continue;
        if (control.Kind == settings::TValueKind::Boolean) {
            if (auto* button = qobject_cast<QAbstractButton*>(found))
                button->setChecked(settings::DefaultChecked(control));
        } else if (control.Kind == settings::TValueKind::Text) {
            TPropertyList::SetText(found, Text(control.Default));
        }
    }
}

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

    ApplyFirstStartValues(this);
    ComponentState = new TComponentState(this);
    ComponentState->Section = settings::ControlsSection;
    ComponentState->SetStorage(IniFileStore);
    ComponentState->SetStoredProperties(MainWindowStoredProperties());

    FormState = new TFormState(this);
    FormState->Section = settings::WindowSection;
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
