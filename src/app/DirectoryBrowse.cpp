// The "..." button: pick the directory to scan in a folder browser.
#include "app/VorlixFormUnit.h"

#include "settings/ComponentState.h"
#include "settings/HistoryComboBox.h"

namespace vorlix {

void TVorlixForm::HandleSelectDirectory(QObject* Sender)
{
    Guard([this, Sender] {
        if (Sender == AttachedButtonSource) {
            std::string startFolder = FolderFromEditText(HistoryComboBoxDirectory->Text());
            if (!FServices.FileSystem->IsDirectory(startFolder))
                startFolder.clear();
            const std::optional<std::string> picked =
                FServices.Prompts->BrowseForFolder(this, QStringLiteral("Select directory"), startFolder);
            if (picked && !picked->empty()) {
                startFolder = *picked;
                // Appended as it is: no duplicate check, no history limit.
                HistoryComboBoxDirectory->AppendItem(EditTextFromPath(startFolder));
            }
            // Cancelling keeps an existing directory and empties any other text.
            HistoryComboBoxDirectory->SetText(EditTextFromPath(startFolder));
        }
        // The choices are written at once, not only when the window closes.
        if (ComponentState) {
            ComponentState->ResolveStoredProperties();
            ComponentState->SaveState();
        }
    });
}

} // namespace vorlix
