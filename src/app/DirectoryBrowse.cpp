// The "..." button: pick the directory to scan in a folder browser.
#include "app/VorlixFormUnit.h"

namespace vorlix {

void TVorlixForm::HandleSelectDirectory(QObject* Sender)
{
    (void)Sender;
}

} // namespace vorlix
