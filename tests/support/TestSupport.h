#pragma once
// Helpers of the window tests: the real main window with platform doubles.

#include "support/TempTree.h"

#include <memory>

#include "app/VorlixFormUnit.h"
#include "support/PlatformDoubles.h"

namespace vorlix::test {

// The real main window with platform doubles and its settings file in a
// temporary directory of its own.
struct TFormFixture {
    TTempTree SettingsDir;
    TPlatformDoubles Doubles;
    std::unique_ptr<TVorlixForm> Form;

    TFormFixture();
    std::string SettingsFile() const { return SettingsDir.Path("Vorlix.ini"); }
    // Shows the window and makes it active, as on a real start.
    void ShowActive();
};

} // namespace vorlix::test
