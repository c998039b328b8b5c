#pragma once
// A file of the fuzz process's own, rewritten for every input of targets whose
// code under test reads a file by path.

#include <unistd.h>

#include <cstdlib>
#include <string>

inline std::string ScratchFile()
{
    static const std::string path = [] {
        char name[] = "/tmp/vorlix-fuzz-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0)
            std::abort();
        ::close(fd);
        return std::string(name);
    }();
    return path;
}
