// A settings save and nothing else, for the fault-injection table of test_ini:
//   ini_save_child PATH TEXTFILE [FSIZE-LIMIT]
// writes the content of TEXTFILE to PATH with WriteFileAtomically. Before the
// save it lets any process trace it and waits for one byte on standard input,
// so that strace can attach first and count the save's system calls from there.
// The save is framed by two getppid() calls, which nothing else here makes, so
// that a trace shows where it starts and ends. Exit 0: saved; 1: the save
// failed, its message on standard error; 2: bad use.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "core/Error.h"
#include "settings/IniFile.h"

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // As the program does: a file-size limit fails the write instead of ending it.
    std::signal(SIGXFSZ, SIG_IGN);
    if (argc > 3) {
        const rlim_t bytes = std::stoul(argv[3]);
        const rlimit limit{bytes, bytes};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 2;
    }
    const std::string content = text.str();
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    char go = 0;
    if (::read(0, &go, 1) != 1)
        return 2;
    ::getppid();
    try {
        vorlix::WriteFileAtomically(argv[1], content);
    } catch (const vorlix::EVorlixError& e) {
        ::getppid();
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    ::getppid();
    return 0;
}
