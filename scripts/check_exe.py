#!/usr/bin/python3
"""Checks on a built Windows program that make it reproducible and shippable.

    check_exe.py size PROGRAM LIMIT
        passes when PROGRAM is at most LIMIT bytes
    check_exe.py header PROGRAM
        passes when the PE header's time stamp is 0 (the linker writes no
        link time) and its checksum is the one the file's bytes give (the
        linker computes it; a tool that patches a copy, such as a new
        release number, must compute it again)
    check_exe.py commit PROGRAM SOURCE_DIR
        passes when PROGRAM carries the commit marker exactly once and it
        names the commit SOURCE_DIR has checked out (40 zeros when
        SOURCE_DIR is not the top of a git checkout)
    check_exe.py paths PROGRAM PATH...
        passes when no PATH (a folder of the build machine) occurs in
        PROGRAM, as bytes or as UTF-16

Exit code 0 when the check passes, 1 when it fails, 2 when it cannot read
what it checks.
"""

import os
import re
import struct
import subprocess
import sys

COMMIT_TAG = b"DAdude commit "
ZERO_COMMIT = "0" * 40


class Unreadable(Exception):
    pass


def grouped(n):
    return f"{n:,}"


def check_size(data, limit):
    """The program's size against LIMIT: (passed, message)."""
    size = len(data)
    if size > limit:
        return False, f"the program is {grouped(size)} bytes, {grouped(size - limit)} over the limit of {grouped(limit)}"
    return True, f"the program is {grouped(size)} bytes, {grouped(limit - size)} under the limit of {grouped(limit)}"


def pe_checksum(data, at):
    """The PE checksum of DATA whose checksum field is at offset AT: the
    16-bit one's-complement-style sum of the file, the field counted as 0,
    plus the file's length."""
    total = 0
    padded = data + b"\0" * (len(data) % 2)
    for i in range(0, len(padded), 2):
        if i in (at, at + 2):
            continue
        total += padded[i] | padded[i + 1] << 8
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def pe_header_fields(data):
    """(time stamp, checksum, the checksum's offset) of a PE image; raises
    Unreadable."""
    if len(data) < 0x40 or data[:2] != b"MZ":
        raise Unreadable("not an MZ executable")
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    # Signature, the COFF header (20 bytes) and the optional header up to
    # and including its CheckSum field (offset 64, 4 bytes).
    if pe + 24 + 68 > len(data) or data[pe:pe + 4] != b"PE\0\0":
        raise Unreadable("no PE header")
    (stamp,) = struct.unpack_from("<I", data, pe + 8)
    (magic,) = struct.unpack_from("<H", data, pe + 24)
    if magic not in (0x10B, 0x20B):
        raise Unreadable(f"unknown optional header 0x{magic:x}")
    (checksum,) = struct.unpack_from("<I", data, pe + 24 + 64)
    return stamp, checksum, pe + 24 + 64


def check_header(data):
    stamp, checksum, at = pe_header_fields(data)
    computed = pe_checksum(data, at)
    problems = []
    if stamp != 0:
        problems.append(f"the PE time stamp is 0x{stamp:08x}, not 0")
    if checksum != computed:
        problems.append(f"the PE checksum is 0x{checksum:08x}, the file's bytes give 0x{computed:08x}")
    if problems:
        return False, "; ".join(problems)
    return True, f"the PE time stamp is 0 and the checksum 0x{checksum:08x} is the file's"


def marked_commit(data):
    """The commit the marker names; raises Unreadable when the marker is
    missing, repeated or not followed by 40 lower-case hex digits."""
    count = data.count(COMMIT_TAG)
    if count != 1:
        raise Unreadable(f"the commit marker occurs {count} times, not once")
    at = data.index(COMMIT_TAG) + len(COMMIT_TAG)
    digits = data[at:at + 40]
    if not re.fullmatch(rb"[0-9a-f]{40}", digits):
        raise Unreadable(f"the commit marker is followed by {digits!r}, not 40 lower-case hex digits")
    return digits.decode("ascii")


def checked_out_commit(source_dir):
    """HEAD of SOURCE_DIR when it is the top of a git checkout, else zeros."""
    try:
        answer = subprocess.run(["git", "rev-parse", "--show-toplevel", "HEAD"], cwd=source_dir,
                                capture_output=True, text=True, check=True).stdout.split()
    except (OSError, subprocess.CalledProcessError):
        return ZERO_COMMIT
    if len(answer) != 2 or os.path.realpath(answer[0]) != os.path.realpath(source_dir):
        return ZERO_COMMIT
    return answer[1]


def check_commit(data, expected):
    commit = marked_commit(data)
    if commit != expected:
        return False, f"the program names commit {commit}, the source is at {expected}"
    return True, f"the program names commit {commit}"


def check_paths(data, paths):
    found = [p for p in paths if p.encode() in data or p.encode("utf-16-le") in data]
    if found:
        return False, "the program holds the build machine's paths: " + ", ".join(found)
    return True, "the program holds none of " + ", ".join(paths)


def main(argv):
    if len(argv) < 3 or argv[1] not in ("size", "header", "commit", "paths"):
        print(__doc__, file=sys.stderr)
        return 2
    check, program = argv[1], argv[2]
    try:
        with open(program, "rb") as f:
            data = f.read()
        if check == "size":
            passed, message = check_size(data, int(argv[3]))
        elif check == "header":
            passed, message = check_header(data)
        elif check == "commit":
            passed, message = check_commit(data, checked_out_commit(argv[3]))
        else:
            passed, message = check_paths(data, argv[3:])
    except (OSError, IndexError, ValueError, Unreadable) as e:
        print(f"{os.path.basename(program)}: cannot check: {e}")
        return 1 if isinstance(e, Unreadable) else 2
    print(f"{os.path.basename(program)}: {message}")
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
