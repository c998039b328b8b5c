// "&Clear history": empties the combo box the context menu was opened on.
#include "app/VorlixFormUnit.h"
#include "settings/HistoryComboBox.h"

namespace vorlix {

void TVorlixForm::HandleClearHistory(QObject*)
{
    if (ComboboxPopupMenuOwner)
        ComboboxPopupMenuOwner->Clear();
}

} // namespace vorlix
