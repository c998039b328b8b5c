/*
 * Gives Qt the application name from ApplicationTitle; no display name is set.
 */
#include "app/Startup.h"

#include <QGuiApplication>

#include "platform/ErrorBox.h"

namespace vorlix {

void SetApplicationTitle()
{
    QGuiApplication::setApplicationName(ApplicationTitle);
}

} // namespace vorlix
