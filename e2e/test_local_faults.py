"""Faults of the PC itself rather than the network: another user of the same
PC, with an install folder that they own or may change, taken without
elevation and with it; a kill between the staging of a self-update and the
swap; and a disk without room for the new build.

Wine keeps no access list given to a folder: it reads the owner and the
list from the host's file. A folder whose host owner is another uid is
shown as owned by another account (ANONYMOUS LOGON), and its "other" mode
bits are every other user's rights; so "another user's folder" here is one
the scenario hands to uid 1001. Wine runs the program with the
administrators' group enabled (elevated); the driver starts it without
that group (start_limited), as Windows starts a program for an
administrator who did not confirm elevation or for a standard user."""

import os
import re
import shutil
import subprocess
import time

from harness import MAIN_TITLE, check, check_equal, new_build, run_scenarios, windows_path
from test_catalogue import DOWNLOAD, INSTALL_DIR, INSTALLED, PRODUCT, MainWindow, catalogue, desktop_dir
from test_update import (NETWORK_ERROR, program_log, serve_catalogue, start_exe_holder, wait_for_update,
                         watch_until_main_window)

REFUSED = "安装目录可被其他用户更改，请以管理员身份运行后再安装"
OTHER_UID = 1001
THEIRS = b"MZ another user's program, under the product's name"


def hand_to(folder, uid, mode):
    os.chown(folder, uid, uid)
    folder.chmod(mode)


def limited_main_window(s, catalogue_bytes, files):
    """MainWindow, with the program started without the administrators."""
    if INSTALL_DIR.exists():
        shutil.rmtree(INSTALL_DIR)
    exe = s.install()
    s.publish(exe)
    (s.server_dir / "listAll.html").write_bytes(catalogue_bytes)
    for name, data in files.items():
        (s.server_dir / name).parent.mkdir(parents=True, exist_ok=True)
        (s.server_dir / name).write_bytes(data)
    s.server()
    pid = s.driver.call("start_limited", path=windows_path(s.app_dir / "DAdude.exe"))["pid"]
    window = s.driver.find_window(MAIN_TITLE, pid=pid, visible=True, timeout=90000)
    return MainWindow.on_screen(s, window)


def remove_shortcuts(names):
    for name in names:
        path = desktop_dir() / name
        if path.exists():
            path.unlink()


def install_folders_others_may_change_are_refused_without_elevation(s):
    """Without elevation, the program cannot take a folder from another user
    (nor set the list of a folder the administrators own), so an install
    folder, or a folder of a product's path, that another user owns or may
    remove is refused: a message and the row say so in the words of the
    fix ("run it as administrator"), nothing is written there, and the row
    reads neither "网络错误" nor "已安装". A folder the user made, with the list
    it inherits from C:\\ that lets everyone delete it, is the common case
    of a PC with one user: it is closed to others and the product installs."""
    shortcuts = ["甲.lnk", "乙.lnk"]
    remove_shortcuts(shortcuts)
    try:
        w = limited_main_window(s, catalogue(["甲----a.exe", "乙----sub/b.exe"]),
                                {"a.exe": PRODUCT, "sub/b.exe": PRODUCT})
        cases = [
            # (what, row, folder to hand over (None: the install folder), owner, mode, installs)
            ("another user's install folder, closed to others", 1, None, OTHER_UID, 0o755, False),
            ("another user's install folder, open to all", 1, None, OTHER_UID, 0o777, False),
            ("the user's own install folder, open to all", 1, None, 0, 0o777, True),
            ("another user's folder on the product's path", 2, "sub", OTHER_UID, 0o777, False),
        ]
        for what, row, sub, owner, mode, installs in cases:
            INSTALL_DIR.mkdir(exist_ok=True)
            folder = INSTALL_DIR / sub if sub else INSTALL_DIR
            folder.mkdir(exist_ok=True)
            hand_to(folder, owner, mode)
            before = sorted(p.name for p in folder.iterdir())
            w.menu(row, DOWNLOAD)
            if installs:
                w.wait_state(row, INSTALLED, timeout=30)
                check_equal(folder.stat().st_mode & 0o002, 0, f"{what}: other users' write bit afterwards")
                check_equal((INSTALL_DIR / "a.exe").read_bytes(), PRODUCT, f"{what}: the product")
                continue
            box = s.driver.message_box("错误", pid=w.pid, timeout=30000)
            check_equal(box["text"], REFUSED, f"{what}: the message")
            s.screenshot(f"refused-{row}-{mode:o}")
            s.driver.call("answer", hwnd=box["hwnd"], button="ok")
            w.wait_state(row, REFUSED, timeout=10)
            check_equal(sorted(p.name for p in folder.iterdir()), before, f"{what}: the folder's entries")
            check_equal(folder.stat().st_uid, owner, f"{what}: the folder's owner")
            check(not (desktop_dir() / shortcuts[row - 1]).exists(), f"{what}: no shortcut")
            if sub is None:
                shutil.rmtree(INSTALL_DIR)
    finally:
        remove_shortcuts(shortcuts)


def an_install_folder_another_user_owns_is_moved_aside_when_elevated(s):
    """Elevated, the program does not trust another user's install folder as
    it stands (whatever they put in it, and its list, stay theirs to set): it
    renames the folder to a fresh name beside it, with everything in it, and
    makes a new one that only SYSTEM and the administrators may remove; the
    product installs there. A folder of a product's path below it is made
    anew inside the new one."""
    shortcuts = ["甲.lnk", "乙.lnk", "丙.lnk", "丁.lnk"]
    remove_shortcuts(shortcuts)
    aside = []
    try:
        w = MainWindow(s, catalogue(["甲----a.exe", "乙----sub/b.exe", "丙----c.exe", "丁----sub/d.exe"]),
                       files={name: PRODUCT for name in ("a.exe", "c.exe")})
        (s.server_dir / "sub").mkdir(exist_ok=True)
        for name in ("b.exe", "d.exe"):
            (s.server_dir / "sub" / name).write_bytes(PRODUCT)
        for mode, rows, names in ((0o755, (1, 2), ("a.exe", "sub/b.exe")), (0o777, (3, 4), ("c.exe", "sub/d.exe"))):
            if INSTALL_DIR.exists():
                shutil.rmtree(INSTALL_DIR)
            (INSTALL_DIR / "sub").mkdir(parents=True)
            for name in names:
                (INSTALL_DIR / name).write_bytes(THEIRS)
                os.chown(INSTALL_DIR / name, OTHER_UID, OTHER_UID)
            os.chown(INSTALL_DIR / "sub", OTHER_UID, OTHER_UID)
            hand_to(INSTALL_DIR, OTHER_UID, mode)
            old = set(INSTALL_DIR.parent.iterdir())
            for row in rows:
                w.menu(row, DOWNLOAD)
                w.wait_state(row, INSTALLED, timeout=30)
            moved = sorted(set(INSTALL_DIR.parent.iterdir()) - old)
            aside += moved
            check_equal(len(moved), 1, f"mode {mode:o}: folders made beside C:\\RArade")
            check(re.fullmatch(r"RArade\.[0-9a-f]{16}\.old", moved[0].name) is not None,
                  f"the folder moved aside: {moved[0].name}")
            check_equal(moved[0].stat().st_uid, OTHER_UID, "the moved folder's owner")
            for name in names:
                check_equal((moved[0] / name).read_bytes(), THEIRS, f"their {name}, in their folder")
                check_equal((INSTALL_DIR / name).read_bytes(), PRODUCT, f"{name} in the new folder")
            check_equal(INSTALL_DIR.stat().st_uid, os.getuid(), "the new folder's owner")
            check_equal(INSTALL_DIR.stat().st_mode & 0o022, 0, "group and other users' write bits of the new folder")
            check_equal(sorted(p.name for p in INSTALL_DIR.iterdir()), sorted([names[0], "sub"]),
                        "the new folder's entries")
    finally:
        remove_shortcuts(shortcuts)
        for folder in aside:
            shutil.rmtree(folder, ignore_errors=True)


def a_kill_between_the_staging_and_the_swap_leaves_the_running_build(s):
    """The program is killed (a crash, the task manager, a power cut) once
    the new build is staged beside it, while a scanner holds the running exe
    so that the swap waits: the exe's name still holds the build that ran,
    and that build starts and updates. The staged file the kill left is
    removed by that update; files under staging names that another user
    could have made or changed stay."""
    s.install()
    old = s.source_exe
    build = new_build(old, s.dir / "new.exe", "killed")
    build.write_bytes(build.read_bytes() + bytes(8 << 20))
    s.publish(build)
    serve_catalogue(s)
    s.server()
    marker = s.dir / "held.txt"
    holder = start_exe_holder(s, 20000, marker)
    try:
        s.start()
        window = s.update_window()
        size = build.stat().st_size

        def staged_whole():
            return any(p.name.endswith(".part") and p.stat().st_size == size for p in s.app_dir.iterdir())
        s.wait_until(staged_whole, 60, "the new build staged whole")
        time.sleep(1)  # flushed and read back meanwhile; the swap waits for the scanner
        s.driver.call("kill", pid=window["pid"])
        check_equal((s.app_dir / "DAdude.exe").read_bytes(), old.read_bytes(), "the exe's name after the kill")
        check(not (s.app_dir / "DAdude.exe.bak").exists(), "the running exe was not moved aside")
    finally:
        holder.kill()
        holder.wait(30)
    left = [p.name for p in s.app_dir.iterdir() if p.name.endswith(".part")]
    check_equal(len(left), 1, f"the staged file the kill left: {left}")
    squatted = {"DAdude.exe.0123456789abcdef.part": (0, 0o666), "DAdude.exe.fedcba9876543210.part": (OTHER_UID, 0o644)}
    for name, (uid, mode) in squatted.items():
        (s.app_dir / name).write_bytes(THEIRS)
        os.chown(s.app_dir / name, uid, uid)
        (s.app_dir / name).chmod(mode)
    s.start()
    window = s.update_window()
    s.driver.call("watch", pid=window["pid"])
    texts = wait_for_update(s, window, timeout=90000)
    check(NETWORK_ERROR not in texts, f"the update goes through: {texts}")
    check_equal(s.driver.call("wait_exit", pid=window["pid"], timeout=15000)["exit_code"], 0, "old build's exit code")
    check_equal((s.app_dir / "DAdude.exe").read_bytes(), build.read_bytes(), "the exe is the new build")
    check_equal(sorted(p.name for p in s.app_dir.iterdir() if p.name.endswith(".part")), sorted(squatted),
                "staging names left: only the files others could have made")
    main = s.driver.find_window(MAIN_TITLE, visible=True, timeout=30000)
    s.driver.call("kill", pid=main["pid"])


def a_full_disk_keeps_the_running_build(s):
    """The program's folder is on a disk with room for the cached pieces of
    the new build but not for the staged build too: the update window says
    "磁盘空间不足" (not the network error, which no retry would mend), the log
    names the path and the room needed, the running exe is untouched, nothing
    partial is left, and the main window opens."""
    s.install()
    old = s.source_exe
    build = new_build(old, s.dir / "new.exe", "no room")
    s.publish(build)
    serve_catalogue(s)
    s.server()
    exe = (s.app_dir / "DAdude.exe").read_bytes()
    # Room for the exe, the cached piece and the log, and for half the new
    # build beyond. The program's folder is a folder of that disk (Wine
    # shows the disk's own top as no plain folder).
    disk = s.dir / "disk"
    disk.mkdir()
    room = len(exe) + build.stat().st_size + build.stat().st_size // 2
    subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={room}", "tmpfs", str(disk)], check=True, timeout=30)
    try:
        app = disk / "app"
        app.mkdir()
        (app / "DAdude.exe").write_bytes(exe)
        s.start(app / "DAdude.exe")
        window = s.update_window()
        texts, main = watch_until_main_window(s, window)
        s.screenshot("main-after-full-disk")
        log = (app / "DAdude.exe.log").read_bytes().decode("gbk").splitlines()
        check("磁盘空间不足" in texts, f"the update window says the disk is full: {texts} (log: {log})")
        check(NETWORK_ERROR not in texts, f"no network error: {texts}")
        check_equal((app / "DAdude.exe").read_bytes(), exe, "the running exe")
        left = [p.name for p in app.iterdir() if p.name.endswith((".part", ".bak", ".new"))]
        check_equal(left, [], "staged or moved files left")
        check(len(log) == 1 and "not enough free space" in log[0] and "bytes needed" in log[0]
              and windows_path(app / "DAdude.exe") in log[0], f"the log line: {log}")
        s.driver.call("kill", pid=main["pid"])
    finally:
        s.driver.call("kill_under", check_ok=False, dir=windows_path(s.dir))
        time.sleep(1)
        subprocess.run(["umount", "-l", str(disk)], timeout=30)


if __name__ == "__main__":
    run_scenarios([
        install_folders_others_may_change_are_refused_without_elevation,
        an_install_folder_another_user_owns_is_moved_aside_when_elevated,
        a_kill_between_the_staging_and_the_swap_leaves_the_running_build,
        a_full_disk_keeps_the_running_build,
    ])
