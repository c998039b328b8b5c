#pragma once
// Window positions in terms of the outer frame. A window manager frames a window
// only when it is first mapped, so before that Qt knows the client area alone
// and takes the frame for zero. These helpers place a window's frame from what is
// known now and put it right once the window manager has told the frame's size.

#include <QMargins>
#include <QRect>
#include <QSize>
#include <QWindow>

class QWidget;

namespace vorlix {

// The frame's width on each side of the client area, as known now (zero for a
// window that is not framed yet, and on platforms without frames).
QMargins FrameMarginsOf(const QWidget* window);

// Gives a top-level window this outer frame: its position and its size.
void PlaceFrame(QWidget* window, const QRect& frame);

// Centres a top-level window's outer frame on a rectangle (a screen's work area,
// another window's frame). A frame larger than the rectangle goes to its
// top-left corner and is made as small as the window allows.
void CentreFrame(QWidget* window, const QRect& area);

// The window's smallest size as designed. Where the screen's work area (less the
// frame) is smaller, for example at a large scale factor, the minimum yields to
// it, so that the whole window fits on the screen; every placement of the window
// applies this again once the frame is known.
void SetDesignMinimumSize(QWidget* window, const QSize& minimum);

// Keeps a top-level window out of the states its design does not have: a
// window manager may offer maximise (or minimise) although the window asks for
// no such button. A refused state is put back to normal at once, where the
// window manager returns the window to its normal frame. The window's frame in
// its normal state is remembered meanwhile (NormalFrame).
void RefuseWindowStates(QWidget* window, Qt::WindowStates refused);

// The window's outer frame in its normal (not minimised, not maximised) state:
// the normal geometry with the frame's margins as they were in the normal state
// (a window manager draws a maximised window with other margins, or none).
QRect NormalFrame(const QWidget* window);

} // namespace vorlix
