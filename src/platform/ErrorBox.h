#pragma once
// The general error box: every entry point of a user action runs its work through
// Guarded, so that an error ends that action with a message and the program goes on.
// No exception ever unwinds through Qt's own code.

#include <exception>
#include <stdexcept>
#include <string>

#include <QString>

#include "core/Error.h"
#include "platform/Platform.h"

class QWidget;

namespace vorlix {

// The program's title: heads the general error box and names the application.
inline const QString ApplicationTitle = QStringLiteral("Vorlix");

// The message as the box shows it: a period is appended when its last character
// sorts after ".".
QString GeneralErrorText(const QString& message);

void ShowGeneralError(IPrompts& prompts, QWidget* parent, const QString& message);

template <class F>
void Guarded(IPrompts& prompts, QWidget* parent, F&& action) noexcept
{
    try {
        try {
            action();
        } catch (const std::exception& e) {
            ShowGeneralError(prompts, parent, QString::fromUtf8(e.what()));
        } catch (...) {
            ShowGeneralError(prompts, parent, QStringLiteral("Unknown error"));
        }
    } catch (...) {
        // Showing the box itself failed; there is nothing left to report to.
    }
}

} // namespace vorlix
