/*
 * Finishes an error message with a period where needed and shows it in a stop box under the
 * program's title.
 */
#include "platform/ErrorBox.h"

namespace vorlix {

QString GeneralErrorText(const QString& message)
{
    if (!message.isEmpty() && message.back() > QChar(u'.'))
        return message + u'.';
    return message;
}

void ShowGeneralError(IPrompts& prompts, QWidget* parent, const QString& message)
{
    prompts.StopBox(parent, ApplicationTitle, GeneralErrorText(message));
}

} // namespace vorlix
