/*
 * Turns labels into hover-highlighted links by keeping their state in dynamic Qt properties and
 * routing their events through one shared event filter. MakeLabelLink stores the target on the
 * label and calls Register, which stores the shell, turns on mouse tracking and installs the
 * filter on the label and, when it qualifies, on its parent container. The filter resets every
 * sibling link and highlights the hovered one on a mouse move, and opens the target on a
 * left-button release inside the label. A move over the container itself resets its links.
 */
#include "about/LibHyperlink.h"

#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPointer>
#include <QStackedWidget>
#include <QVariant>

// Lets the shared shell pointer be stored in a QVariant label property.
Q_DECLARE_METATYPE(std::shared_ptr<vorlix::IShell>)

namespace vorlix {

namespace {

const char* const TargetProperty = "vorlixLinkTarget";
const char* const ShellProperty = "vorlixLinkShell";
const char* const ContainerProperty = "vorlixLinkContainer";

void SetLook(QLabel* label, bool hot)
{
    QFont font = label->font();
    font.setUnderline(hot);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, hot ? QColor(0, 0, 255) : QColor(Qt::black));
    label->setPalette(palette);
}

// Forms, panels and tab pages pass their mouse moves on to the links they hold.
bool IsLinkContainer(const QWidget* parent)
{
    if (qobject_cast<const QDialog*>(parent) || qobject_cast<const QMainWindow*>(parent))
        return true;
    if (qobject_cast<const QStackedWidget*>(parent->parentWidget()))
        return true; // a tab page
    const QMetaObject* meta = parent->metaObject();
    // This is an exact class match, so QFrame subclasses such as QLabel do not count; TPanel is
    // matched by its class name.
    return meta == &QFrame::staticMetaObject || meta == &QWidget::staticMetaObject || parent->inherits("vorlix::TPanel");
}

} // namespace

void ShellOpen(IShell& shell, const QString& target)
{
    try {
        shell.OpenAddress(target);
    } catch (...) {
        // Opening an address never reports a failure.
    }
}

QString LinkTarget(const QLabel* label)
{
    return label ? label->property(TargetProperty).toString() : QString();
}

TLabelToLinkEventHandlers& TLabelToLinkEventHandlers::Instance()
{
    // QPointer turns null if the instance is destroyed, so a later call makes a new one. Parenting
    // it to the application object ties its lifetime to the application's.
    static QPointer<TLabelToLinkEventHandlers> instance;
    if (!instance)
        instance = new TLabelToLinkEventHandlers(QCoreApplication::instance());
    return *instance;
}

void TLabelToLinkEventHandlers::Register(QLabel* label, std::shared_ptr<IShell> shell)
{
    label->setProperty(ShellProperty, QVariant::fromValue(std::move(shell)));
    label->setMouseTracking(true);
    // Removing the filter first keeps a label that is registered again from holding the filter
    // twice.
    label->removeEventFilter(this);
    label->installEventFilter(this);
    QWidget* parent = label->parentWidget();
    // Only a qualifying parent gets the filter. A link under any other parent is reset only when
    // the mouse moves onto or clicks another link of that same parent.
    if (parent && IsLinkContainer(parent)) {
        parent->setMouseTracking(true);
        parent->setProperty(ContainerProperty, true);
        parent->removeEventFilter(this);
        parent->installEventFilter(this);
    }
}

void TLabelToLinkEventHandlers::ContainerMouseMove(QWidget* container)
{
    if (!container)
        return;
    // Only direct children are reset; links nested deeper keep their look.
    for (QObject* child : container->children()) {
        auto* label = qobject_cast<QLabel*>(child);
        if (label && !LinkTarget(label).isEmpty())
            SetLook(label, false);
    }
}

void TLabelToLinkEventHandlers::LinkMouseMove(QLabel* label)
{
    ContainerMouseMove(label->parentWidget());
    SetLook(label, true);
}

void TLabelToLinkEventHandlers::LinkClick(QLabel* label)
{
    ContainerMouseMove(label->parentWidget());
    const auto shell = label->property(ShellProperty).value<std::shared_ptr<IShell>>();
    // A label registered with a null shell still looks like a link but opens nothing.
    if (shell)
        ShellOpen(*shell, LinkTarget(label));
}

bool TLabelToLinkEventHandlers::eventFilter(QObject* watched, QEvent* event)
{
    auto* label = qobject_cast<QLabel*>(watched);
    // A label with an empty target falls through to the container branch below.
    if (label && !LinkTarget(label).isEmpty()) {
        if (event->type() == QEvent::MouseMove) {
            LinkMouseMove(label);
            return true; // a move over the link is not also a move over its container
        } else if (event->type() == QEvent::MouseButtonRelease) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // Requiring the release to fall inside the label lets a press be cancelled by dragging
            // off the label before releasing.
            if (mouse->button() == Qt::LeftButton && label->rect().contains(mouse->position().toPoint()))
                LinkClick(label);
        }
        // Returning false leaves the release, and any other event, to the label itself.
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && event->type() == QEvent::MouseMove && widget->property(ContainerProperty).toBool())
        ContainerMouseMove(widget);
    return false;
}

void MakeLabelLink(QLabel* label, const QString& target, std::shared_ptr<IShell> shell)
{
    if (!label)
        return;
    label->setCursor(Qt::PointingHandCursor);
    label->setProperty(TargetProperty, target);
    TLabelToLinkEventHandlers::Instance().Register(label, std::move(shell));
}

} // namespace vorlix
