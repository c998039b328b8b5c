#pragma once
// Link labels: MakeLabelLink turns an ordinary label into a link with a hand
// cursor that turns blue and underlined under the mouse and opens its target
// through the platform shell when clicked.

#include <memory>

#include <QObject>
#include <QString>

#include "platform/Platform.h"

class QLabel;
class QWidget;

namespace vorlix {

// Hands a web or "mailto:" address to the shell; failures are silent.
void ShellOpen(IShell& shell, const QString& target);

// Makes the label a link to the target, opened through the given shell.
void MakeLabelLink(QLabel* label, const QString& target, std::shared_ptr<IShell> shell);

// The label's link target ("" when the label is no link). The target is kept
// with the label (like a hint that is never shown as a tool tip).
QString LinkTarget(const QLabel* label);

// The handlers shared by every link label: one instance, made on the first call
// of MakeLabelLink and kept until the application ends. It watches mouse moves and
// clicks of the link labels and mouse moves of their containers.
class TLabelToLinkEventHandlers : public QObject {
    Q_OBJECT
public:
    static TLabelToLinkEventHandlers& Instance();

    // Every direct child label of the container that is a link: plain black text.
    void ContainerMouseMove(QWidget* container);
    // The links of the label's container back to black, then this one blue and underlined.
    void LinkMouseMove(QLabel* label);
    // The links of the label's container back to black, then the label's target opened.
    void LinkClick(QLabel* label);

    void Register(QLabel* label, std::shared_ptr<IShell> shell);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
};

} // namespace vorlix
