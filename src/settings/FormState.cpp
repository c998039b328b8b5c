/*
 * Saves and restores a window's outer frame in an INI section. GetWindowPlacement reads the show
 * state and the normal frame; WriteState writes them together with the window's pixels per inch.
 * ReadState puts the frame back only when the stored pixels per inch equal the current ones, and
 * it passes stored coordinates through LimitToScreens first. A restored position sets Position to
 * poDesigned, so AfterCreate, which runs after the restore, centres only windows that got no
 * stored position.
 */
#include "settings/FormState.h"

#include <algorithm>

#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QWidget>

#include "platform/FramePlacement.h"
#include "settings/StateOwner.h"
#include "settings/IniFileStore.h"

namespace vorlix {

namespace {

// A rectangle read from a settings file, limited to the screens' available
// area: never larger than that area and never outside it, so that a damaged
// file can neither lose the window nor make it of a size that takes gigabytes.
QRect LimitToScreens(const QWidget* window, qint64 left, qint64 top, qint64 width, qint64 height)
{
    // Falls back to the primary screen; with no screen at all a 1x1 rectangle at the origin is
    // used.
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return QRect(0, 0, 1, 1);
    const QRect area = screen->availableVirtualGeometry();
    // Width and height are clamped first so that the ranges for left and top are never empty; e.g.
    // area 0,0 1920x1040 with a stored 5000x300 at -200,900 gives width 1920, left 0 (range 0 to
    // 0) and top 740.
    width = std::clamp<qint64>(width, 1, std::max(area.width(), 1));
    height = std::clamp<qint64>(height, 1, std::max(area.height(), 1));
    left = std::clamp<qint64>(left, area.left(), area.left() + area.width() - width);
    top = std::clamp<qint64>(top, area.top(), area.top() + area.height() - height);
    return QRect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(width), static_cast<int>(height));
}

} // namespace

TWindowPlacement GetWindowPlacement(const QWidget* window)
{
    TWindowPlacement placement;
    const Qt::WindowStates state = window->windowState();
    // Minimised wins over maximised, and full screen counts as maximised.
    if (state & Qt::WindowMinimized)
        placement.ShowCmd = 2;
    else if (state & (Qt::WindowMaximized | Qt::WindowFullScreen))
        placement.ShowCmd = 3;
    else
        placement.ShowCmd = 1;
    placement.NormalRect = NormalFrame(window);
    return placement;
}

void SetWindowPlacement(QWidget* window, const TWindowPlacement& placement)
{
    // The rectangle is the outer frame; before the window is shown its frame is
    // not known yet, and the size is put right when it is.
    PlaceFrame(window, placement.NormalRect);
}

TFormState::TFormState(TStateOwner* owner) : TAbstractState(owner)
{
}

void TFormState::WriteState()
{
    TAbstractStore* store = Storage();
    TStateOwner* window = Owner();
    if (!store || !window)
        return;
    store->WithOpen([&] {
        TWindowPlacement placement = GetWindowPlacement(window);
        // Records the window as minimised while the application is hidden.
        if (QGuiApplication::applicationState() == Qt::ApplicationHidden)
            placement.ShowCmd = 2;
        const QRect& r = placement.NormalRect;
        store->WriteInteger(Section, std::string(settings::FlagsKey), placement.Flags);
        store->WriteInteger(Section, std::string(settings::ShowCmdKey), placement.ShowCmd);
        // Written as left,top,right,bottom, with right and bottom one past the frame; e.g. an
        // 800x600 frame at 100,50 is written "100,50,900,650".
        store->WriteString(Section, std::string(settings::NormalPosKey),
                           QString::asprintf("%d,%d,%d,%d", r.left(), r.top(), r.left() + r.width(),
                                             r.top() + r.height())
                               .toStdString());
        store->WriteInteger(Section, std::string(settings::PixelsPerInchKey), window->logicalDpiY());
        store->WriteString(Section, std::string(settings::ColorKey), std::string(ButtonFaceColor));
    });
}

void TFormState::ReadState()
{
    TAbstractStore* store = Storage();
    TStateOwner* window = Owner();
    if (!store || !window)
        return;
    store->WithOpen([&] {
        // Nothing is restored unless fsState or fsPosition is set. Nothing is restored either when
        // the stored pixels per inch differ from the current ones; a missing key reads as equal.
        if (Options & (fsState | fsPosition)) {
            const int ppi = window->logicalDpiY();
            if (store->ReadInteger(Section, std::string(settings::PixelsPerInchKey), ppi) == ppi) {
                TWindowPlacement placement = GetWindowPlacement(window);
                // SetWindowPlacement uses only NormalRect of this placement.
                placement.ShowCmd = 0;
                if (Options & fsPosition) {
                    bool ok = false;
                    const int flags =
                        QString::fromStdString(store->ReadString(Section, std::string(settings::FlagsKey), ""))
                            .trimmed()
                            .toInt(&ok);
                    if (ok)
                        placement.Flags = flags;
                    const std::string pos = store->ReadString(Section, std::string(settings::NormalPosKey), "");
                    if (!pos.empty()) {
                        Position = TFormPosition::poDesigned;
                        // Splits at runs of spaces and commas, so "100, 50,900,650" gives four
                        // words.
                        const QStringList words = QString::fromUtf8(pos.data(), static_cast<qsizetype>(pos.size()))
                                                      .split(QRegularExpression(QStringLiteral("[ ,]+")),
                                                             Qt::SkipEmptyParts);
                        // Missing or bad words come from the window as it is now,
                        // never from the other words.
                        const QRect current = window->frameGeometry();
                        const qint64 defaults[4] = {current.left(), current.top(), current.left() + current.width(),
                                                    current.top() + current.height()};
                        qint64 values[4];
                        for (int i = 0; i < 4; ++i) {
                            bool good = false;
                            values[i] = i < words.size() ? words[i].toLongLong(&good) : 0;
                            if (!good)
                                values[i] = defaults[i];
                            // Far beyond any screen, and safe to subtract.
                            values[i] = std::clamp<qint64>(values[i], -(qint64(1) << 40), qint64(1) << 40);
                        }
                        qint64 left = values[0], top = values[1], right = values[2], bottom = values[3];
                        const bool resizable = window->minimumSize() != window->maximumSize();
                        // A fixed-size window, or fsNoSize, only moves: e.g. stored 100,50,900,650
                        // with a current 640x480 frame gives right 740 and bottom 530.
                        if (!resizable || (Options & fsNoSize)) {
                            right = left + current.width();
                            bottom = top + current.height();
                        }
                        // A rectangle whose right is not beyond its left is ignored; a zero or
                        // negative height goes on to LimitToScreens, which raises it to 1.
                        if (right > left) {
                            placement.NormalRect = LimitToScreens(window, left, top, right - left, bottom - top);
                            SetWindowPlacement(window, placement);
                        }
                    }
                }
            }
        }
    });
}

void TFormState::AfterCreate()
{
    TStateOwner* window = Owner();
    // Only a window still at poScreenCenter, one whose NormalPos was not read, is centred.
    if (!window || Position != TFormPosition::poScreenCenter)
        return;
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The outer frame is centred, once the window manager has told its size.
    CentreFrame(window, screen->availableGeometry());
}

} // namespace vorlix
