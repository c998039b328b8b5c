#include <sys/resource.h>

#include <QApplication>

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

    (void)argc;
    vorlix::TQtArguments qtArguments(argv[0]);
    QApplication app(qtArguments.Argc, qtArguments.Argv);
    vorlix::SetApplicationTitle();

    vorlix::TVorlixForm form;
    form.show();
    return QApplication::exec();
}
