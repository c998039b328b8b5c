#pragma once
// The status glyphs: a small flag on a diagonal orange-brown pole, grey for
// "No need to rename", green for "Is renamed", red for "Must be renamed".

#include <QPixmap>

namespace vorlix {

// The glyph of a status (0, 1 or 2) at 13 x 13 (list rows) or 16 x 16 (legend).
// Transparent outside the drawing. Made once per status and size.
const QPixmap& StatusGlyph(int status, int size);

} // namespace vorlix
