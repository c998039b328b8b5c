// Creation and release of the main window's settings objects.
#include "app/VorlixFormUnit.h"

namespace vorlix {

void TVorlixForm::CreatePersistence()
{
}

void TVorlixForm::DestroyPersistence()
{
}

} // namespace vorlix
