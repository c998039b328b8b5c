#pragma once
// Window positions in terms of the outer frame. A window manager frames a window
// only when it is first mapped, so before that Qt knows the client area alone
// and takes the frame for zero. These helpers place a window's frame from what is
// known now and put it right once the window manager has told the frame's size.

#include <QMargins>
#include <QRect>

class QWidget;

namespace vorlix {

// The frame's width on each side of the client area, as known now (zero for a
// window that is not framed yet, and on platforms without frames).
QMargins FrameMarginsOf(const QWidget* window);

// Gives a top-level window this outer frame: its position and its size.
void PlaceFrame(QWidget* window, const QRect& frame);

// Centres a top-level window's outer frame on a rectangle (a screen's work area,
// another window's frame).
void CentreFrame(QWidget* window, const QRect& area);

} // namespace vorlix
