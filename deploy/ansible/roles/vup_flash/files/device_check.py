#!/usr/bin/env python3
"""Says, for each device path given, whether vup could take it now.

Prints a JSON list, one object per path: present, a terminal, readable and
writable, not locked by another program. The device is opened without
waiting for a carrier and without becoming our controlling terminal, its
settings are left alone and nothing is written to it: no byte goes out
(the kernel may raise and drop DTR and RTS on open and close, as for any
program that opens the port).
The lock test is the one vup itself applies (an exclusive flock), so a
device it is flashing shows as in use.
"""
import errno
import fcntl
import json
import os
import stat
import sys


def lock_holders(device_stat):
    """Processes holding a flock on the device's inode, as 'pid N (name)'."""
    holders = []
    wanted = "%02x:%02x:%d" % (os.major(device_stat.st_dev), os.minor(device_stat.st_dev), device_stat.st_ino)
    try:
        with open("/proc/locks") as locks:
            for line in locks:
                fields = line.split()
                # "1: FLOCK  ADVISORY  WRITE 1234 00:05:87 0 EOF"; blocked waiters carry "->".
                if "->" in fields or len(fields) < 6 or fields[1] != "FLOCK" or fields[5] != wanted:
                    continue
                pid = fields[4]
                try:
                    with open("/proc/%s/comm" % pid) as comm:
                        name = comm.read().strip()
                except OSError:
                    name = "?"
                holders.append("pid %s (%s)" % (pid, name))
    except OSError:
        pass
    return holders


def check(path):
    result = {"path": path, "resolved": os.path.realpath(path), "ready": False, "problem": ""}
    try:
        device_stat = os.stat(path)
    except OSError as error:
        result["problem"] = "not present (%s)" % error.strerror
        return result
    if not stat.S_ISCHR(device_stat.st_mode):
        result["problem"] = "not a character device"
        return result
    try:
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as error:
        if error.errno == errno.EBUSY:
            result["problem"] = "in use (opened for exclusive use by another program)"
        elif error.errno in (errno.EACCES, errno.EPERM):
            result["problem"] = "not readable and writable by uid %d (%s)" % (os.geteuid(), error.strerror)
        else:
            result["problem"] = "cannot be opened (%s)" % error.strerror
        return result
    try:
        if not os.isatty(fd):
            result["problem"] = "not a serial device"
            return result
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError as error:
            if error.errno != errno.EWOULDBLOCK:
                raise
            holders = lock_holders(device_stat)
            result["problem"] = "in use" + (" by " + ", ".join(holders) if holders else " (locked)")
            return result
        fcntl.flock(fd, fcntl.LOCK_UN)
        result["ready"] = True
        return result
    except OSError as error:
        result["problem"] = "cannot be checked (%s)" % error.strerror
        return result
    finally:
        os.close(fd)


def main():
    json.dump([check(path) for path in sys.argv[1:]], sys.stdout)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
