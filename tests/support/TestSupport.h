#pragma once
// Helpers of the window tests: the real main window with platform doubles.

#include "support/TempTree.h"

#include <functional>
#include <memory>

#include <QString>

class QLineEdit;
class QWidget;

#include "app/VorlixFormUnit.h"
#include "filelist/RenameFormUnit.h"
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

// Answers the next rename dialog from inside its modal loop: runs `act` (which
// fills and closes it) and makes sure it is closed, so that no test can hang on
// it. Stops looking when it goes out of scope.
class TRenameDialogAnswer {
public:
    explicit TRenameDialogAnswer(std::function<void(TRenameForm&)> act);
    ~TRenameDialogAnswer() { *FDone = true; }
    bool Shown() const { return FShown; }

private:
    void Poll();
    std::function<void(TRenameForm&)> FAct;
    std::shared_ptr<bool> FDone = std::make_shared<bool>(false);
    int FPolls = 0;
    bool FShown = false;
};

// Types a text key by key, one character per key press (any character, unlike
// QTest::keyClicks, which takes Latin-1 only).
void Type(QWidget* widget, const QString& text);
// Selects all of the edit's text and types the new text over it.
void Retype(QLineEdit* edit, const QString& text);

} // namespace vorlix::test
