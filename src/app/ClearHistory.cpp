// "&Clear history": empties the history combo box that the shared context menu
// was opened on.
#include "app/VorlixFormUnit.h"

#include "settings/HistoryComboBox.h"

namespace vorlix {

void TVorlixForm::HandleClearHistory(QObject* Sender)
{
    (void)Sender;
    // The menu records the box it pops up on; the other boxes are left alone.
    if (THistoryComboBox* box = ComboboxPopupMenuOwner)
        box->Clear();
}

} // namespace vorlix
