/* A read-only FUSE passthrough that answers every directory listing only after
 * a fixed delay, as a network share does with a round trip per directory.
 *
 *     slowfs [--delay-ms MS] BACKING MOUNTPOINT
 *
 * It runs in the foreground until the mount point is unmounted. Requests are
 * served by many threads, so listings asked for at the same time wait for
 * their delay together, as on a share with several requests in flight. The
 * kernel keeps names and attributes for a second (the default of any FUSE file
 * system); listings are never kept, so every directory read costs the delay.
 * A listing carries each entry's type, as network file systems do, so that a
 * walk needs no look-up per file. Written in C on libfuse 3 so that the daemon's
 * own work per request stays far below the delay.
 */
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

static int backing = -1;
static struct timespec delay;

/* The path below the backing directory ("." for the root). */
static const char *rel(const char *path)
{
    return path[1] ? path + 1 : ".";
}

static int sf_getattr(const char *path, struct stat *st, struct fuse_file_info *fi)
{
    (void)fi;
    return fstatat(backing, rel(path), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int sf_opendir(const char *path, struct fuse_file_info *fi)
{
    const int fd = openat(backing, rel(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    DIR *dir = fdopendir(fd);
    if (!dir) {
        const int error = errno;
        close(fd);
        return -error;
    }
    fi->fh = (uint64_t)(uintptr_t)dir;
    return 0;
}

static int sf_readdir(const char *path, void *buf, fuse_fill_dir_t filler, off_t offset, struct fuse_file_info *fi,
                      enum fuse_readdir_flags flags)
{
    (void)path;
    (void)offset;
    (void)flags;
    DIR *dir = (DIR *)(uintptr_t)fi->fh;
    /* The round trip; other requests go on meanwhile. The whole listing is
     * handed over at once (offset 0), so this is once per listing. */
    nanosleep(&delay, NULL);
    rewinddir(dir);
    for (;;) {
        errno = 0;
        const struct dirent *e = readdir(dir);
        if (!e)
            return -errno;
        struct stat st;
        memset(&st, 0, sizeof st);
        st.st_ino = e->d_ino;
        st.st_mode = DTTOIF(e->d_type);
        if (filler(buf, e->d_name, &st, 0, 0))
            return 0;
    }
}

static int sf_releasedir(const char *path, struct fuse_file_info *fi)
{
    (void)path;
    closedir((DIR *)(uintptr_t)fi->fh);
    return 0;
}

static int sf_readlink(const char *path, char *buf, size_t size)
{
    const ssize_t n = readlinkat(backing, rel(path), buf, size - 1);
    if (n < 0)
        return -errno;
    buf[n] = '\0';
    return 0;
}

static int sf_open(const char *path, struct fuse_file_info *fi)
{
    if ((fi->flags & O_ACCMODE) != O_RDONLY)
        return -EROFS;
    const int fd = openat(backing, rel(path), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    fi->fh = (uint64_t)fd;
    return 0;
}

static int sf_read(const char *path, char *buf, size_t size, off_t offset, struct fuse_file_info *fi)
{
    (void)path;
    const ssize_t n = pread((int)fi->fh, buf, size, offset);
    return n < 0 ? -errno : (int)n;
}

static int sf_release(const char *path, struct fuse_file_info *fi)
{
    (void)path;
    close((int)fi->fh);
    return 0;
}

static int sf_statfs(const char *path, struct statvfs *st)
{
    (void)path;
    return fstatvfs(backing, st) == 0 ? 0 : -errno;
}

static const struct fuse_operations operations = {
    .getattr = sf_getattr,
    .readlink = sf_readlink,
    .open = sf_open,
    .read = sf_read,
    .statfs = sf_statfs,
    .release = sf_release,
    .opendir = sf_opendir,
    .readdir = sf_readdir,
    .releasedir = sf_releasedir,
};

int main(int argc, char *argv[])
{
    double ms = 1.0;
    int i = 1;
    if (argc > 2 && strcmp(argv[1], "--delay-ms") == 0) {
        ms = atof(argv[2]);
        i = 3;
    }
    if (argc - i != 2) {
        fprintf(stderr, "usage: %s [--delay-ms MS] BACKING MOUNTPOINT\n", argv[0]);
        return 2;
    }
    backing = open(argv[i], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (backing < 0) {
        perror(argv[i]);
        return 1;
    }
    delay.tv_sec = (time_t)(ms / 1000);
    delay.tv_nsec = (long)((ms - 1000.0 * (double)delay.tv_sec) * 1e6);
    char *args[] = {argv[0], argv[i + 1], "-f", "-o", "ro,fsname=vorlix-slowfs", NULL};
    return fuse_main(5, args, &operations, NULL);
}
