"""The exe checks (check_exe.py) on small made-up files: each refuses the
fault it is there for and takes the file without it."""

import os
import struct
import subprocess
import tempfile
import unittest

import check_exe


def pe_image(stamp=0, checksum=0, magic=0x10B, tail=b""):
    """The smallest file the header check reads: a DOS header pointing at
    0x40, the PE signature, a COFF header and an optional header up to its
    checksum."""
    dos = b"MZ" + bytes(0x3A) + struct.pack("<I", 0x40)
    coff = struct.pack("<HHIIIHH", 0x14C, 1, stamp, 0, 0, 0xE0, 0x102)
    optional = struct.pack("<H", magic) + bytes(62) + struct.pack("<I", checksum)
    return dos + b"PE\0\0" + coff + optional + tail


COMMIT = "684d17aa12f258b1a458f620dcdb72eae76cea98"


class SizeTest(unittest.TestCase):
    def test_limit(self):
        cases = [
            # size, limit, passed, message
            (100, 100, True, "the program is 100 bytes, 0 under the limit of 100"),
            (101, 100, False, "the program is 101 bytes, 1 over the limit of 100"),
            (524289, 524288, False, "the program is 524,289 bytes, 1 over the limit of 524,288"),
            (517120, 524288, True, "the program is 517,120 bytes, 7,168 under the limit of 524,288"),
        ]
        for size, limit, passed, message in cases:
            with self.subTest(size=size):
                self.assertEqual(check_exe.check_size(bytes(size), limit), (passed, message))


class HeaderTest(unittest.TestCase):
    def test_stamp_and_checksum(self):
        # The fixture's words add up to 0xa417; its length is 156 bytes.
        cases = [
            ("no time, its checksum", pe_image(checksum=0xA4B3), True,
             "the PE time stamp is 0 and the checksum 0x0000a4b3 is the file's"),
            ("64-bit image", pe_image(magic=0x20B, checksum=0xA5B3), True,
             "the PE time stamp is 0 and the checksum 0x0000a5b3 is the file's"),
            ("odd length", pe_image(checksum=0xA4B5, tail=b"\x01"), True,
             "the PE time stamp is 0 and the checksum 0x0000a4b5 is the file's"),
            ("link time", pe_image(stamp=0x676D2F00, checksum=0x3B21), False,
             "the PE time stamp is 0x676d2f00, not 0"),
            ("no checksum", pe_image(), False, "the PE checksum is 0x00000000, the file's bytes give 0x0000a4b3"),
            ("stale checksum", pe_image(checksum=0xA4B3, tail=b"\x01"), False,
             "the PE checksum is 0x0000a4b3, the file's bytes give 0x0000a4b5"),
        ]
        for name, data, passed, message in cases:
            with self.subTest(name):
                self.assertEqual(check_exe.check_header(data), (passed, message))

    def test_not_a_pe_image(self):
        cases = [
            ("empty", b""),
            ("no MZ", b"ZM" + pe_image()[2:]),
            ("cut before the checksum", pe_image()[:-1]),
            ("no PE signature", pe_image().replace(b"PE\0\0", b"PX\0\0")),
            ("unknown optional header", pe_image(magic=0x107)),
        ]
        for name, data in cases:
            with self.subTest(name):
                with self.assertRaises(check_exe.Unreadable):
                    check_exe.check_header(data)


class CommitMarkerTest(unittest.TestCase):
    def test_marker(self):
        marker = b"DAdude commit " + COMMIT.encode()
        self.assertEqual(check_exe.marked_commit(pe_image(tail=b"\0" + marker + b"\0")), COMMIT)
        self.assertEqual(check_exe.marked_commit(marker), COMMIT)
        self.assertEqual(check_exe.check_commit(marker, COMMIT), (True, f"the program names commit {COMMIT}"))
        self.assertEqual(check_exe.check_commit(marker, "0" * 40),
                         (False, f"the program names commit {COMMIT}, the source is at {'0' * 40}"))

    def test_refused_markers(self):
        cases = [
            ("missing", pe_image(), "occurs 0 times"),
            ("twice", b"DAdude commit " + COMMIT.encode() + b"DAdude commit " + COMMIT.encode(), "occurs 2 times"),
            ("upper-case digits", b"DAdude commit " + COMMIT.upper().encode(), "not 40 lower-case hex digits"),
            ("cut short", b"DAdude commit " + COMMIT[:39].encode(), "not 40 lower-case hex digits"),
            ("UTF-16", "DAdude commit ".encode("utf-16-le") + COMMIT.encode("utf-16-le"), "occurs 0 times"),
        ]
        for name, data, why in cases:
            with self.subTest(name):
                with self.assertRaisesRegex(check_exe.Unreadable, why):
                    check_exe.marked_commit(data)


class CheckedOutCommitTest(unittest.TestCase):
    def test_top_of_a_checkout_only(self):
        with tempfile.TemporaryDirectory() as top:
            self.assertEqual(check_exe.checked_out_commit(top), "0" * 40)
            env = dict(os.environ, GIT_AUTHOR_NAME="a", GIT_AUTHOR_EMAIL="a@b", GIT_COMMITTER_NAME="a",
                       GIT_COMMITTER_EMAIL="a@b", GIT_AUTHOR_DATE="2026-01-01T00:00:00Z",
                       GIT_COMMITTER_DATE="2026-01-01T00:00:00Z", GIT_CONFIG_GLOBAL=os.devnull,
                       GIT_CONFIG_NOSYSTEM="1")
            with open(os.path.join(top, "f"), "w") as f:
                f.write("x\n")
            os.mkdir(os.path.join(top, "inner"))
            for command in (["init", "-q", "-b", "main", "."], ["add", "f"], ["commit", "-q", "-m", "one"]):
                subprocess.run(["git"] + command, cwd=top, env=env, check=True)
            self.assertEqual(check_exe.checked_out_commit(top), COMMIT)
            # A folder inside someone else's checkout is not built from it.
            self.assertEqual(check_exe.checked_out_commit(os.path.join(top, "inner")), "0" * 40)


class PathsTest(unittest.TestCase):
    def test_paths(self):
        data = b"\0text /home/ci/a.cpp\0" + "C:/b/build/win32".encode("utf-16-le")
        cases = [
            (["/work/x"], True, "the program holds none of /work/x"),
            (["/home/ci"], False, "the program holds the build machine's paths: /home/ci"),
            (["/b/build", "/work/x"], False, "the program holds the build machine's paths: /b/build"),
        ]
        for paths, passed, message in cases:
            with self.subTest(paths=paths):
                self.assertEqual(check_exe.check_paths(data, paths), (passed, message))


if __name__ == "__main__":
    unittest.main()
