#!/usr/bin/python3
"""A FUSE file system that passes every call through to a backing directory,
made to behave like the removable media people bring, for the media suite.

    passthrough.py [--no-links] [--ignore-case] [--hold DIR] [-o ro] BACKING MOUNTPOINT

It runs in the foreground until the mount point is unmounted. It is built on
the high-level libfuse 2 API, which has no rename flags: the kernel answers
renameat2(RENAME_NOREPLACE) on it with EINVAL, as it does for many FUSE
daemons in use.

--no-links     link() answers EPERM, as FAT and exFAT drivers do.
--ignore-case  names are looked up ignoring ASCII letter case, as on FAT and
               exFAT: creating "abc.txt" beside "ABC.TXT" answers EEXIST, a stat
               of "abc.txt" finds "ABC.TXT", readdir lists the stored spelling,
               and a rename to a name that differs only in letter case renames
               the entry in place. libfuse numbers the inodes per path then
               (use_ino is not set), so two spellings of one file show two inode
               numbers, as through fusefat and exfat-fuse. Without it the
               inode numbers are the backing files' own.
--hold DIR     lets a test stop a program right after one of its changes:
               while DIR/hold-OP holds "N TOKEN" (OP one of create, link,
               rename, unlink), the N-th such change made under that TOKEN is
               done and then answered only once the file is gone; meanwhile
               DIR/held-OP names the change. A test kills the program then, so
               that it dies between that change and its next one.
-o ro          mounts read-only.

Paths reach the daemon as bytes and are handled as bytes (decoded as Latin-1,
which maps each byte to one character and back), so names that are not UTF-8
pass through unchanged.
"""

import argparse
import errno
import os
import sys
import threading
import time

import fusepy

ENCODING = "latin-1"


def to_bytes(path):
    return path.encode(ENCODING)


def fold(name):
    return name.lower()  # bytes.lower() touches ASCII letters only, like FAT's upcase


class Passthrough(fusepy.Operations):
    use_ns = True

    def __init__(self, backing, links, ignore_case, hold=None):
        self.backing = os.path.realpath(to_bytes(backing) if isinstance(backing, str) else backing)
        self.links = links
        self.ignore_case = ignore_case
        self.hold_dir = hold
        self.changes = {}  # (op, token) -> changes made so far
        # Name lookups and changes of the namespace are done one at a time, so
        # that a case-insensitive look-up and the change it leads to cannot be
        # split by another request (a real file system holds its directory lock).
        self.namespace = threading.Lock()

    # ------------------------------------------------------------ name lookup

    def stored_name(self, directory, name):
        """The spelling under which the backing directory holds name, or None."""
        if os.path.lexists(os.path.join(directory, name)):
            return name
        if not self.ignore_case:
            return None
        try:
            entries = os.listdir(directory)
        except OSError:
            return None
        wanted = fold(name)
        for entry in entries:
            if fold(entry) == wanted:
                return entry
        return None

    def resolve_parent(self, path):
        """(backing directory, last component as asked) for a mount path."""
        parts = [p for p in to_bytes(path).split(b"/") if p]
        if not parts:
            return None, b""
        directory = self.backing
        for part in parts[:-1]:
            stored = self.stored_name(directory, part)
            if stored is None:
                raise fusepy.FuseOSError(errno.ENOENT)
            directory = os.path.join(directory, stored)
        return directory, parts[-1]

    def resolve(self, path):
        """The backing path of an existing entry (ENOENT when there is none)."""
        directory, name = self.resolve_parent(path)
        if directory is None:
            return self.backing
        stored = self.stored_name(directory, name)
        if stored is None:
            raise fusepy.FuseOSError(errno.ENOENT)
        return os.path.join(directory, stored)

    def fresh(self, path):
        """The backing path for a new entry; EEXIST when any spelling of it exists."""
        directory, name = self.resolve_parent(path)
        if directory is None or self.stored_name(directory, name) is not None:
            raise fusepy.FuseOSError(errno.EEXIST)
        return os.path.join(directory, name)

    def done(self, op, path):
        """Called after each change: holds the answer while a test asks for that."""
        if self.hold_dir is None:
            return
        request = os.path.join(self.hold_dir, "hold-" + op)
        try:
            with open(request) as f:
                wanted, token = f.read().split()
        except (OSError, ValueError):
            return
        key = (op, token)
        self.changes[key] = self.changes.get(key, 0) + 1
        if self.changes[key] != int(wanted):
            return
        with open(os.path.join(self.hold_dir, "held-" + op), "w") as f:
            f.write("%s %s\n" % (op, path))
        deadline = time.monotonic() + 60
        while os.path.exists(request) and time.monotonic() < deadline:
            time.sleep(0.005)

    # ------------------------------------------------------------ attributes

    def getattr(self, path, fi=None):
        if fi:  # an open file (fusepy hands a NULL pointer, which is false, for none)
            st = os.fstat(fi.fh)
        else:
            with self.namespace:
                st = os.lstat(self.resolve(path))
        keys = ("st_ino", "st_mode", "st_nlink", "st_uid", "st_gid", "st_size", "st_atime_ns", "st_mtime_ns", "st_ctime_ns")
        attrs = {key: getattr(st, key) for key in keys}
        for key in ("st_atime", "st_mtime", "st_ctime"):
            attrs[key] = attrs.pop(key + "_ns")
        return attrs

    def chmod(self, path, mode):
        with self.namespace:
            resolved = self.resolve(path)
            if not os.path.islink(resolved):  # a link has no mode of its own
                os.chmod(resolved, mode)

    def chown(self, path, uid, gid):
        with self.namespace:
            os.chown(self.resolve(path), uid, gid, follow_symlinks=False)

    def utimens(self, path, times=None):
        with self.namespace:
            resolved = self.resolve(path)
            if times is None:
                os.utime(resolved, follow_symlinks=False)
            else:
                os.utime(resolved, ns=times, follow_symlinks=False)

    def statfs(self, path):
        st = os.statvfs(self.backing)
        keys = ("f_bsize", "f_frsize", "f_blocks", "f_bfree", "f_bavail", "f_files", "f_ffree", "f_favail",
                "f_flag", "f_namemax")
        return {key: getattr(st, key) for key in keys}

    # ------------------------------------------------------------ directories

    def readdir(self, path, fh):
        with self.namespace:
            entries = os.listdir(self.resolve(path))
        return [".", ".."] + [entry.decode(ENCODING) for entry in entries]

    def mkdir(self, path, mode):
        with self.namespace:
            os.mkdir(self.fresh(path), mode)

    def rmdir(self, path):
        with self.namespace:
            os.rmdir(self.resolve(path))

    # ------------------------------------------------------------ names

    def unlink(self, path):
        with self.namespace:
            os.unlink(self.resolve(path))
        self.done("unlink", path)

    def symlink(self, target, source):
        with self.namespace:
            os.symlink(to_bytes(source), self.fresh(target))

    def readlink(self, path):
        with self.namespace:
            return os.readlink(self.resolve(path)).decode(ENCODING)

    def link(self, target, source):
        if not self.links:
            raise fusepy.FuseOSError(errno.EPERM)
        with self.namespace:
            os.link(self.resolve(source), self.fresh(target), follow_symlinks=False)
        self.done("link", target)

    def rename(self, old, new):
        with self.namespace:
            source = self.resolve(old)
            directory, name = self.resolve_parent(new)
            if directory is None:
                raise fusepy.FuseOSError(errno.EBUSY)
            stored = self.stored_name(directory, name)
            target = os.path.join(directory, name)
            if stored is None or stored == name:
                os.rename(source, target)
            elif os.path.join(directory, stored) == source:
                os.rename(source, target)  # the same entry under another spelling: renamed in place
            else:
                # Another entry holds the name under another spelling: it is replaced,
                # as rename() replaces, and the new spelling is the one asked for.
                os.rename(source, os.path.join(directory, stored))
                os.rename(os.path.join(directory, stored), target)
        self.done("rename", "%s -> %s" % (old, new))

    # ------------------------------------------------------------ files

    def open(self, path, fi):
        with self.namespace:
            fi.fh = os.open(self.resolve(path), fi.flags & ~os.O_CREAT)
        return 0

    def create(self, path, mode, fi):
        with self.namespace:
            directory, name = self.resolve_parent(path)
            stored = self.stored_name(directory, name)
            if stored is not None and fi.flags & os.O_EXCL:
                raise fusepy.FuseOSError(errno.EEXIST)
            flags = fi.flags if stored is None else fi.flags & ~os.O_CREAT
            fi.fh = os.open(os.path.join(directory, stored or name), flags, mode)
        self.done("create", path)
        return 0

    def read(self, path, size, offset, fi):
        return os.pread(fi.fh, size, offset)

    def write(self, path, data, offset, fi):
        return os.pwrite(fi.fh, data, offset)

    def truncate(self, path, length, fi=None):
        if fi is not None:
            os.ftruncate(fi.fh, length)
        else:
            with self.namespace:
                os.truncate(self.resolve(path), length)

    def flush(self, path, fi):
        return 0

    def fsync(self, path, datasync, fi):
        (os.fdatasync if datasync else os.fsync)(fi.fh)

    def release(self, path, fi):
        os.close(fi.fh)
        return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--no-links", action="store_true", help="link() answers EPERM")
    parser.add_argument("--ignore-case", action="store_true", help="look names up ignoring ASCII letter case")
    parser.add_argument("--hold", metavar="DIR", help="where a test asks to hold the answer to a change")
    parser.add_argument("-o", dest="options", default="", help="mount options (only ro is used)")
    parser.add_argument("backing")
    parser.add_argument("mountpoint")
    args = parser.parse_args()
    options = {option: True for option in args.options.split(",") if option}
    operations = Passthrough(args.backing, links=not args.no_links, ignore_case=args.ignore_case, hold=args.hold)
    # No kernel caching of names or attributes: every look-up reaches the daemon,
    # so two spellings of one name never disagree through a stale cache entry.
    # hard_remove: an open file that is unlinked or replaced goes at once instead
    # of being kept as a hidden .fuse_hidden* file, which a check of the folder
    # would see.
    fusepy.FUSE(operations, args.mountpoint, foreground=True, raw_fi=True, encoding=ENCODING,
                fsname="vorlix-passthrough", hard_remove=True, entry_timeout=0, attr_timeout=0,
                negative_timeout=0, use_ino=not args.ignore_case, **options)


if __name__ == "__main__":
    sys.exit(main())
