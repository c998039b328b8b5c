#include "filelist/StatusGlyphs.h"

#include <QPainter>
#include <QPainterPath>

namespace vorlix {

namespace {

QPixmap DrawGlyph(int status, int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing, true);
    const double s = size / 16.0;

    // The pole: from the lower left corner up to the right, orange-brown.
    QPen pole(QColor(0xB0, 0x5A, 0x10), 1.6 * s, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pole);
    p.drawLine(QPointF(2.5 * s, 15.0 * s), QPointF(7.0 * s, 1.2 * s));

    // The flag: a waving cloth hanging from the top of the pole to the right.
    static const QColor fills[3] = {QColor(0x9A, 0x9A, 0x9A), QColor(0x1E, 0xA0, 0x2C), QColor(0xD8, 0x1E, 0x1E)};
    static const QColor edges[3] = {QColor(0x60, 0x60, 0x60), QColor(0x0E, 0x64, 0x18), QColor(0x8A, 0x0C, 0x0C)};
    const int i = status >= 0 && status <= 2 ? status : 2;
    QPainterPath cloth;
    cloth.moveTo(6.8 * s, 1.8 * s);
    cloth.cubicTo(9.5 * s, 0.4 * s, 11.5 * s, 3.2 * s, 15.2 * s, 1.8 * s);
    cloth.lineTo(13.6 * s, 8.2 * s);
    cloth.cubicTo(10.2 * s, 9.6 * s, 8.2 * s, 6.8 * s, 5.2 * s, 8.2 * s);
    cloth.closeSubpath();
    p.setPen(QPen(edges[i], 0.8 * s));
    p.setBrush(fills[i]);
    p.drawPath(cloth);
    p.end();
    return pixmap;
}

} // namespace

const QPixmap& StatusGlyph(int status, int size)
{
    static QPixmap cache[3][2];
    const int i = status >= 0 && status <= 2 ? status : 2;
    const int j = size == 16 ? 1 : 0;
    if (cache[i][j].isNull())
        cache[i][j] = DrawGlyph(i, j ? 16 : 13);
    return cache[i][j];
}

} // namespace vorlix
