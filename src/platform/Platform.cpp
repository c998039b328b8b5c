#include "platform/Platform.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <dirent.h>
#include <pwd.h>

#include <algorithm>
#include <cstdlib>

#include <string_view>
#include <vector>

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <QUrl>

#include "core/Error.h"
#include "core/Utf8.h"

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

namespace {

constexpr char32_t kByteEscapeBase = 0xF700;
constexpr char32_t kFirstByteEscape = kByteEscapeBase + 0x80;
constexpr char32_t kLastByteEscape = kByteEscapeBase + 0xFF;

bool IsByteEscape(char32_t c)
{
    return c >= kFirstByteEscape && c <= kLastByteEscape;
}

} // namespace

QString EditTextFromPath(const std::string& path)
{
    const std::u16string text = utf8::ToUtf16(path, static_cast<char16_t>(kByteEscapeBase), true);
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

std::string PathFromEditText(const QString& text)
{
    std::string path;
    path.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        char32_t codePoint = unit;
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(unit, text[i + 1].unicode());
            ++i;
        }
        if (IsByteEscape(codePoint))
            path.push_back(static_cast<char>(codePoint - kByteEscapeBase));
        else
            utf8::Append(path, codePoint); // an unpaired surrogate becomes U+FFFD
    }
    return path;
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

// A message box sizes itself to its text alone; a window manager then cuts a
// longer title ("Info…tion"). The box is made at least as wide as its title
// needs in the title bar: the title in a bold font, plus room for the window
// menu icon and three buttons.
void FitTitle(QMessageBox& box, const QString& title)
{
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    const QFontMetrics metrics(font);
    const int needed = metrics.horizontalAdvance(title) * 5 / 4 + 6 * metrics.height() + 32;
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(needed, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                      grid->columnCount());
}

int ShowBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text, bool yesNo)
{
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    FitTitle(box, title);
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
    return PathFromDecodedText(chosen);
}

std::string FolderFromEditText(const QString& text, const std::string& home)
{
    if (text == QLatin1String("~") || text.startsWith(QLatin1String("~/"))) {
        std::string base = home;
        while (base.size() > 1 && base.back() == '/')
            base.pop_back();
        if (text.size() == 1)
            return base;
        return (base == "/" ? std::string() : base) + "/" + PathFromEditText(text.mid(2));
    }
    static const QLatin1String scheme("file://");
    if (text.startsWith(scheme, Qt::CaseInsensitive)) {
        // The bytes of the URL (a pasted one is ASCII; other characters count as
        // their UTF-8), then the host, the path, and no query or fragment.
        const std::string url = PathFromEditText(text.mid(scheme.size()));
        const std::size_t slash = url.find('/');
        const std::string host = url.substr(0, slash);
        if (slash != std::string::npos && (host.empty() || host == "localhost")) {
            std::string path = url.substr(slash);
            if (const std::size_t end = std::min(path.find('?'), path.find('#')); end != std::string::npos)
                path.resize(end);
            const QByteArray decoded =
                QByteArray::fromPercentEncoding(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
            return std::string(decoded.constData(), static_cast<std::size_t>(decoded.size()));
        }
    }
    return PathFromEditText(text);
}

std::string FolderFromEditText(const QString& text)
{
    std::string home;
    if (const char* env = std::getenv("HOME"); env && *env) {
        home = env;
    } else {
        const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
        passwd entry {};
        passwd* found = nullptr;
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
            home = found->pw_dir;
    }
    // Without a home folder "~" names nothing and is taken as typed.
    if (home.empty())
        return PathFromEditText(text);
    return FolderFromEditText(text, home);
}

std::string PathFromDecodedText(const QString& text)
{
    // Each component that lost bytes in decoding is looked up among the entries of
    // the folder above it: the one entry that decodes to the same text gives its
    // bytes back. Without exactly one such entry the picked folder cannot be told
    // from the others, and none is taken.
    std::string path;
    const QStringList parts = text.split(QLatin1Char('/'));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0)
            path += '/';
        const QString& part = parts[i];
        std::string bytes = PathFromText(part);
        if (part.contains(QChar::ReplacementCharacter)) {
            std::vector<std::string> matches;
            if (DIR* dir = ::opendir(path.empty() ? "." : path.c_str())) {
                while (const dirent* entry = ::readdir(dir)) {
                    const std::string_view name(entry->d_name);
                    if (QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())) == part)
                        matches.emplace_back(name);
                }
                ::closedir(dir);
            }
            if (matches.size() != 1) {
                const QString parent = path.empty() ? QStringLiteral(".") : DisplayPath(path);
                if (matches.empty())
                    throw EVorlixError(QStringLiteral("The picked folder \"%1\" is no longer in %2; no folder is taken")
                                           .arg(part, parent)
                                           .toStdString());
                throw EVorlixError(QStringLiteral("%1 folders in %2 show as \"%3\", and the folder browser cannot "
                                                  "tell which one was picked; no folder is taken. Type the folder's "
                                                  "name into the Directory field instead")
                                       .arg(matches.size())
                                       .arg(parent, part)
                                       .toStdString());
            }
            bytes = matches.front();
        }
        path += bytes;
    }
    return path;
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
