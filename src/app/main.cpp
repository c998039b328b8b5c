#include <csignal>

#include <sys/resource.h>

#include <QApplication>
#include <QIcon>

#include "app/Startup.h"
#include "app/VorlixFormUnit.h"
#include "platform/ErrorBox.h"

int main(int argc, char* argv[])
{
    // A deep tree keeps one directory open per level; allow as many as the system does.
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }

    // A write beyond the file-size limit (ulimit -f) fails with its reason instead
    // of ending the program: the settings save then keeps the old file and says why.
    std::signal(SIGXFSZ, SIG_IGN);

    (void)argc;
    vorlix::TQtArguments qtArguments(argv[0]);
    QApplication app(qtArguments.Argc, qtArguments.Argv);
    vorlix::SetApplicationTitle();
    // The desktop entry's name (Wayland shells match the window to it) and the icon
    // of the main window and every dialog, from resources/icons/vorlix-icons.qrc.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.Vorlix"));
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/vorlix-%1.png").arg(size), QSize(size, size));
    QApplication::setWindowIcon(icon);

    vorlix::TVorlixForm form;
    form.show();
    return QApplication::exec();
}
