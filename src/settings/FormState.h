#pragma once
// TFormState: keeps a window's position in an INI section ("Flags", "ShowCmd",
// "NormalPos", "PixelsPerInch", "Color") and puts the window back there when it
// is created. A window whose position is not restored is centred on its screen.

#include <QRect>

#include "core/SettingsSchema.h"
#include "settings/ComponentState.h"

class QWidget;

namespace vorlix {

enum TFormStateOption : unsigned {
    fsState = 1u << 0,          // window state (normal, minimised, maximised)
    fsPosition = 1u << 1,       // window rectangle
    fsNoSize = 1u << 2,         // position without size
    fsColor = 1u << 3,          // window colour
    fsActiveControl = 1u << 4,  // focused control
    fsDefaultMonitor = 1u << 5, // monitor choice
};
using TFormStateOptions = unsigned;

// Where the window is put when it is first shown.
enum class TFormPosition { poDesigned, poScreenCenter };

// What the platform reports of a window's placement.
struct TWindowPlacement {
    int Flags = 0;
    int ShowCmd = 1;   // 0 hidden, 1 normal, 2 minimised, 3 maximised
    QRect NormalRect;  // the outer frame in the normal state
};

// The window's placement: its outer frame in the normal (not minimised, not
// maximised) state, and its show state.
TWindowPlacement GetWindowPlacement(const QWidget* window);
// Gives the window this outer frame in its normal state.
void SetWindowPlacement(QWidget* window, const TWindowPlacement& placement);

class TFormState : public TAbstractState {
public:
    explicit TFormState(TStateOwner* owner);

    TFormStateOptions Options = fsState | fsPosition;
    // The window is centred on its screen after creation while this stays
    // poScreenCenter; a restored "NormalPos" sets poDesigned.
    TFormPosition Position = TFormPosition::poScreenCenter;

    // The colour value written as "Color": the platform's button-face colour.
    static constexpr std::string_view ButtonFaceColor = settings::ButtonFaceColor;

protected:
    void ReadState() override;
    void WriteState() override;
    void AfterCreate() override;
};

} // namespace vorlix
