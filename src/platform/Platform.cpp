#include "platform/Platform.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace vorlix {

QString FileUrlForPath(const std::string& path)
{
    const QByteArray bytes(path.data(), static_cast<qsizetype>(path.size()));
    // Keep "/" as the separator; encode everything else that is not plainly safe.
    const QByteArray encoded = bytes.toPercentEncoding("/", QByteArray());
    return QStringLiteral("file://") + QString::fromLatin1(encoded);
}

QString DisplayPath(const std::string& path)
{
    return QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
}

std::string PathFromText(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

void TRealShell::OpenFile(const std::string& path)
{
    QDesktopServices::openUrl(QUrl(FileUrlForPath(path), QUrl::StrictMode));
}

void TRealShell::ExploreFolder(const std::string& path)
{
    QDesktopServices::openUrl(QUrl(FileUrlForPath(path), QUrl::StrictMode));
}

void TRealShell::OpenAddress(const QString& address)
{
    QDesktopServices::openUrl(QUrl(address));
}

namespace {

int ShowBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text, bool yesNo)
{
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    if (yesNo) {
        QPushButton* yes = box.addButton(QStringLiteral("&Yes"), QMessageBox::YesRole);
        QPushButton* no = box.addButton(QStringLiteral("&No"), QMessageBox::NoRole);
        box.setDefaultButton(yes);
        box.setEscapeButton(no);
        box.exec();
        return box.clickedButton() == yes ? 1 : 0;
    }
    box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.exec();
    return 0;
}

} // namespace

bool TRealPrompts::Confirm(QWidget* parent, const QString& text)
{
    return ShowBox(parent, QMessageBox::Question, QStringLiteral("Confirm"), text, true) == 1;
}

void TRealPrompts::Information(QWidget* parent, const QString& text)
{
    ShowBox(parent, QMessageBox::Information, QStringLiteral("Information"), text, false);
}

void TRealPrompts::Error(QWidget* parent, const QString& text)
{
    ShowBox(parent, QMessageBox::Critical, QStringLiteral("Error"), text, false);
}

void TRealPrompts::Warning(QWidget* parent, const QString& text)
{
    ShowBox(parent, QMessageBox::Warning, QStringLiteral("Warning"), text, false);
}

void TRealPrompts::StopBox(QWidget* parent, const QString& title, const QString& text)
{
    ShowBox(parent, QMessageBox::Critical, title, text, false);
}

std::optional<std::string> TRealPrompts::BrowseForFolder(QWidget* parent, const QString& instruction,
                                                         const std::string& startFolder)
{
    const QString chosen = QFileDialog::getExistingDirectory(parent, instruction, DisplayPath(startFolder),
                                                             QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty())
        return std::nullopt;
    return PathFromText(chosen);
}

TPlatformServices TPlatformServices::Real()
{
    TPlatformServices services;
    services.FileSystem = std::make_shared<TRealFileSystem>();
    services.Shell = std::make_shared<TRealShell>();
    services.Prompts = std::make_shared<TRealPrompts>();
    services.ProcessEvents = [] { QCoreApplication::processEvents(QEventLoop::AllEvents); };
    return services;
}

} // namespace vorlix
