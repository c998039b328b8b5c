// The "&Info" menu: About dialog and the maker's pages.
#include "app/VorlixFormUnit.h"

#include "about/LibHyperlink.h"
#include "about/ViewAbout.h"

namespace vorlix {

void TVorlixForm::HandleAboutMenuItemClick(QObject* Sender)
{
    (void)Sender;
    ShowAbout(this, Services().Shell, false);
}

void TVorlixForm::Software1Click(QObject* Sender)
{
    (void)Sender;
    if (Services().Shell)
        ShellOpen(*Services().Shell, SoftwareUrl);
}

void TVorlixForm::Donate1Click(QObject* Sender)
{
    (void)Sender;
    if (Services().Shell)
        ShellOpen(*Services().Shell, DonateUrl);
}

} // namespace vorlix
