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
#include <QTimer>
#include <QWindow>
#include <QUrl>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace vorlix {

namespace {

int RenameNoReplace(const char* from, const char* to)
{
#ifdef SYS_renameat2
    return static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE));
#else
    errno = ENOSYS;
    return -1;
#endif
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

bool TRealFileSystem::IsDirectory(const std::string& path) const
{
    if (path.empty())
        return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool TRealFileSystem::Rename(const std::string& from, const std::string& to)
{
    if (from.empty() || to.empty())
        return false;
    struct stat src {};
    if (::lstat(from.c_str(), &src) != 0)
        return false;
    if (from == to)
        return true; // renaming a file onto its own name changes nothing and succeeds
    if (RenameNoReplace(from.c_str(), to.c_str()) == 0)
        return true;
    if (errno != EEXIST)
        return false;
    // The target exists. It blocks the rename unless it is this very file under a
    // name the file system treats as the same (a case-only change on a file system
    // that ignores letter case). Then rename in place through a unique temporary
    // name beside it, each step again without replacing anything.
    struct stat dst {};
    if (::lstat(to.c_str(), &dst) != 0 || !SameFile(src, dst))
        return false;
    const std::string::size_type slash = from.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : from.substr(0, slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string tmp = dir + ".vorlix-rename-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        if (RenameNoReplace(from.c_str(), tmp.c_str()) != 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        if (RenameNoReplace(tmp.c_str(), to.c_str()) == 0)
            return true;
        // Put the file back under its old name; that name was free a moment ago.
        RenameNoReplace(tmp.c_str(), from.c_str());
        return false;
    }
    return false;
}

bool TRealFileSystem::DeleteFile(const std::string& path)
{
    if (path.empty())
        return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    return ::unlink(path.c_str()) == 0;
}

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

// On the platform of the design the window under a closed box is active again
// when the box returns. A window manager activates it a moment later instead,
// and that late activation would run the window's activation handling in the
// middle of what the handler does next (a scan just started). So the box
// returns once its window is active again (or after a short wait for a window
// manager that does not activate it), with user input held back meanwhile.
void AwaitReactivation(QWidget* parent)
{
    QWidget* window = parent ? parent->window() : nullptr;
    if (!window || !window->isVisible() || window->isActiveWindow() || !window->isEnabled())
        return;
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return;
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, &loop, [&] {
        if (window->isActiveWindow())
            loop.quit();
    });
    limit.start(TRealPrompts::ReactivationWaitMs);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

int ShowBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text, bool yesNo)
{
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    if (yesNo) {
        QPushButton* yes = box.addButton(QStringLiteral("&Yes"), QMessageBox::YesRole);
        QPushButton* no = box.addButton(QStringLiteral("&No"), QMessageBox::NoRole);
        box.setDefaultButton(yes);
        box.setEscapeButton(no);
        box.exec();
        AwaitReactivation(parent);
        return box.clickedButton() == yes ? 1 : 0;
    }
    box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.exec();
    AwaitReactivation(parent);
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
