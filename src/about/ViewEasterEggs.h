#pragma once
// TEasterEggsForm: a window that is never shown. It holds three hidden pages
// (the author page, the address page and the download page) that the About
// dialog borrows when the user types their hidden word.

#include <memory>
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "platform/ErrorBox.h"
#include "platform/Platform.h"

class QLabel;
class QPlainTextEdit;
class QTabWidget;

namespace vorlix {

class TPanel;

class TEasterEggsForm : public QWidget {
    Q_OBJECT
public:
    // A hidden window without owner; links open through the shell. The title is
    // the application title named by the download link.
    explicit TEasterEggsForm(std::shared_ptr<IShell> shell, const QString& applicationTitle = ApplicationTitle);
    ~TEasterEggsForm() override;

    QTabWidget* PageControl1 = nullptr;
    QWidget* JorvanTabSheet = nullptr;
    QWidget* UrlTabSheet = nullptr;
    QWidget* UpdateTabSheet = nullptr;
    TPanel* UpdatePanel = nullptr;
    TPanel* UrlPanel = nullptr;
    TPanel* JorvanPanel = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Image1 = nullptr;
    QPlainTextEdit* UrlMemo = nullptr;
    QLabel* DownloadNowLabel = nullptr;
    QLabel* Label2 = nullptr;

    // Fills the address page and the download link for the product.
    void SetUrls(const QString& siteUrl, const QString& softwareUrl, const QString& productKey);
    void DownloadNowLabelClick(QObject* Sender);

    const QString& DownloadUrl() const { return FDownloadUrl; }

    // The components this window owns, in the order they were made; those already
    // destroyed are left out. A panel stays owned by this window wherever it is
    // placed, and is destroyed exactly once: with the window it sits in, or with
    // this window when it sits here or nowhere.
    std::vector<QObject*> Components() const;

private:
    void Own(QObject* component, const char* name);

    std::shared_ptr<IShell> FShell;
    QString FApplicationTitle;
    QString FDownloadUrl;
    std::vector<QPointer<QObject>> FComponents;
};

} // namespace vorlix
