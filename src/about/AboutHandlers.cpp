// The "&Info" menu: About dialog and the maker's pages.
#include "app/VorlixFormUnit.h"

namespace vorlix {

void TVorlixForm::HandleAboutMenuItemClick(QObject* Sender)
{
    (void)Sender;
}

void TVorlixForm::Software1Click(QObject* Sender)
{
    (void)Sender;
}

void TVorlixForm::Donate1Click(QObject* Sender)
{
    (void)Sender;
}

} // namespace vorlix
