/*
 * Implements the bevelled page panel and the helpers that place it in a host or take it out. The
 * constructor sets the background and, for Page panels, a 2-pixel margin that keeps laid-out
 * children off the bevel painted in paintEvent. resizeEvent forwards each new size to OnResize.
 */
#include "about/Panel.h"

#include <QLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace vorlix {

TPanel::TPanel(QWidget* parent, TBevel bevel, bool white) : QFrame(parent), FBevel(bevel)
{
    if (white) {
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, Qt::white);
        setPalette(p);
    }
    if (bevel == TBevel::Page)
        setContentsMargins(2, 2, 2, 2);
}

void TPanel::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    if (FBevel != TBevel::Page)
        return;
    QPainter painter(this);
    const QColor light(Qt::white);
    const QColor shadow(Qt::gray);
    const QRect r = rect();
    // Draws a one-pixel rectangle inset from each edge. rect().right() and bottom() are the last
    // pixels, at width - 1 and height - 1.
    auto bevel = [&](int inset, const QColor& topLeft, const QColor& bottomRight) {
        const int l = r.left() + inset, t = r.top() + inset, rr = r.right() - inset, b = r.bottom() - inset;
        painter.setPen(topLeft);
        painter.drawLine(l, t, rr, t);
        painter.drawLine(l, t, l, b);
        painter.setPen(bottomRight);
        painter.drawLine(l, b, rr, b);
        painter.drawLine(rr, t, rr, b);
    };
    bevel(0, shadow, light); // lowered outer bevel
    bevel(1, light, shadow); // raised inner bevel
}

void TPanel::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    if (OnResize)
        OnResize(size());
}

void PlacePanel(QWidget* panel, QWidget* host)
{
    // A host without a layout gets a vertical one with zero margins and zero spacing, so the panel
    // fills it exactly.
    if (!host->layout()) {
        auto* layout = new QVBoxLayout(host);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    panel->setParent(host);
    host->layout()->addWidget(panel);
    panel->show();
}

void DetachPanel(QWidget* panel)
{
    if (QWidget* parent = panel->parentWidget()) {
        if (parent->layout())
            parent->layout()->removeWidget(panel);
    }
    panel->setParent(nullptr);
}

} // namespace vorlix
