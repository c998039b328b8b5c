#pragma once
// TPanel: a page panel of the information dialogs. It fills its parent (the
// parent lays it out), draws a raised inner and a lowered outer bevel, and has a
// white or button-face background.

#include <functional>

#include <QFrame>

namespace vorlix {

class TPanel : public QFrame {
    Q_OBJECT
public:
    enum class TBevel { None, Page };
    explicit TPanel(QWidget* parent = nullptr, TBevel bevel = TBevel::None, bool white = false);
    TBevel Bevel() const { return FBevel; }

    // Runs after every resize with the new size; lays out children that keep
    // their distance to some edges of the panel.
    std::function<void(const QSize&)> OnResize;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    TBevel FBevel;
};

// Places the panel in the host (a widget with a layout) so that it fills it.
void PlacePanel(QWidget* panel, QWidget* host);
// Takes the panel out of its parent; it is left without a parent, hidden.
void DetachPanel(QWidget* panel);

} // namespace vorlix
