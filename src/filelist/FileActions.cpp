// Actions on the selected file of the result list.
#include "app/VorlixFormUnit.h"

namespace vorlix {

void TVorlixForm::HandleRenameFile(QObject* Sender)
{
    (void)Sender;
}

void TVorlixForm::HandleDeleteFile(QObject* Sender)
{
    (void)Sender;
}

void TVorlixForm::HandleOpenFile(QObject* Sender)
{
    (void)Sender;
}

void TVorlixForm::HandleOpenDirectory(QObject* Sender)
{
    (void)Sender;
}

} // namespace vorlix
