"""Names from the network that point at the user's files, end to end: an update
list whose lines name files beside the exe (or climb out of its folder), and
catalogue display names that would make a shortcut overwrite a file on the
desktop or hold characters no file name may hold; and a neighbour's link in
place of the install folder."""

import shutil
from pathlib import Path

from harness import MAIN_TITLE, RETRY_ID, STATUS_ID, check, check_equal, new_build, run_scenarios, windows_path
from test_catalogue import (DOWNLOAD, INSTALL_DIR, INSTALLED, NETWORK_ERROR as ROW_NETWORK_ERROR, NOT_INSTALLED,
                            PRODUCT, MainWindow, catalogue, desktop_dir, read_shortcut)

NETWORK_ERROR = "网络异常,请重试..."
LIST = "/launcherlist.html"

# Files of the user's, with contents that no list line's digest matches.
THESIS = b"PK\x03\x04 chapter 1: the thesis the user has been writing for a year\r\n"
PREVIOUS_BUILD = b"MZ\x90\x00 the build that ran before the last update"
OUTSIDE = b"a file in the folder above the program's"


def tree(folder):
    """Every file below a scenario's work folder (relative path: bytes), but
    for the server's folder and the logs the harness writes at its top."""
    folder = Path(folder)
    files = {}
    for path in sorted(folder.rglob("*")):
        relative = path.relative_to(folder).as_posix()
        top = relative.split("/")[0]
        if top == "server" or (top == relative and top.endswith(".log")) or not path.is_file():
            continue
        files[relative] = path.read_bytes()
    return files


def changes(before, after):
    """What differs between two tree() results, as short texts."""
    found = [f"{name} added" for name in after if name not in before]
    found += [f"{name} removed" for name in before if name not in after]
    found += [f"{name} changed" for name in before if name in after and before[name] != after[name]]
    return found


def an_update_list_that_names_other_files_is_refused(s):
    s.install()
    (s.app_dir / "thesis.docx").write_bytes(THESIS)
    (s.app_dir / "DAdude.exe.bak").write_bytes(PREVIOUS_BUILD)
    (s.dir / "outside.docx").write_bytes(OUTSIDE)
    # A real build on the server, so that a list of its pieces would be taken.
    new = new_build(s.source_exe, s.dir / "new.exe", "hostile")
    s.publish(new, piece_size=(new.stat().st_size + 1) // 2)
    pieces = [line for line in (s.server_dir / "launcherlist.html").read_bytes().decode("ascii").split("\r\n") if line]
    check_equal(len(pieces), 2, "pieces of the published build")
    # One list per run, since a run ends at its first line that fails.
    lists = [
        ("a file of the user's beside the exe", ["/thesis.docx"]),
        ("the previous build", ["/DAdude.exe.bak"]),
        ("real pieces, then a file of the user's", pieces + ["/thesis.docx"]),
        ("a climb out of the program's folder", ["/..\\outside.docx"]),
        ("a climb through a piece folder", [pieces[0].rsplit("/", 1)[0] + "/../../outside.docx"]),
    ]
    before = tree(s.dir)
    server = None
    window = None
    for what, lines in lists:
        (s.server_dir / "launcherlist.html").write_bytes(("\r\n".join(lines) + "\r\n").encode("ascii"))
        asked = server.paths().count(LIST) if server else 0
        if window is None:
            server = s.server()
            s.start()
            window = s.update_window()
        else:
            s.driver.call("click", hwnd=window["hwnd"], id=RETRY_ID)
        s.wait_until(lambda: server.paths().count(LIST) > asked, 60, f"the list request ({what})")
        s.driver.call("wait_enabled", hwnd=window["hwnd"], id=RETRY_ID, timeout=30000)
        check_equal(s.driver.text(window["hwnd"], STATUS_ID), NETWORK_ERROR, f"status after a list naming {what}")
        check_equal(changes(before, tree(s.dir)), [], f"files changed by a list naming {what}")
        fetched = [p for p in server.paths() if p not in ("/launcherversion.html", LIST)]
        check_equal(fetched, [], f"pieces fetched for a list naming {what}")
    s.screenshot("refused")


def a_display_name_never_overwrites_a_desktop_file(s):
    desktop = desktop_dir()
    users = {  # files of the user's on the desktop, named like shortcuts would be
        "thesis.docx": THESIS,
        "笔记.lnk": b"not a shell link, though named like one",
    }
    made = ["thesis.docx.lnk"]
    for name in list(users) + made:
        check(not (desktop / name).exists(), f"{desktop / name} is left over from another run")
    try:
        for name, data in users.items():
            (desktop / name).write_bytes(data)
        w = MainWindow(s, catalogue(["笔记----notes.exe", "thesis.docx----paper.exe"]),
                       files={"notes.exe": PRODUCT, "paper.exe": PRODUCT})
        w.wait_cells([["笔记", "notes.exe", NOT_INSTALLED], ["thesis.docx", "paper.exe", NOT_INSTALLED]])
        # The first install's shortcut step is over long before the second
        # one's shortcut appears: both happen right after their download.
        for row in (1, 2):
            w.menu(row, DOWNLOAD)
            w.wait_state(row, INSTALLED, timeout=20)
        link = desktop / "thesis.docx.lnk"
        s.wait_until(lambda: link.exists() or (desktop / "thesis.docx").read_bytes() != THESIS, 10,
                     f"the shortcut {link}")
        for name, data in users.items():
            check_equal((desktop / name).read_bytes(), data, f"the user's {name} on the desktop")
        check(link.exists(), f"the shortcut {link} exists")
        check_equal(read_shortcut(link), ("C:\\RArade\\paper.exe", 5), "shortcut target and show command")
        # Opened as a double click would, the shortcut starts the product,
        # which shows where it runs from.
        s.driver.call("shell_open", path=windows_path(link))
        box = s.driver.message_box("DAdude sample product", timeout=30000)
        check_equal(box["text"], "C:\\RArade\\paper.exe", "what the product started through the shortcut shows")
        s.screenshot("opened")
        s.driver.call("answer", hwnd=box["hwnd"], button="ok")
    finally:
        for name in list(users) + made:
            if (desktop / name).exists():
                (desktop / name).unlink()


# Display names that hold characters a file name cannot, or start with a
# separator: each keeps its row and installs, under a cleaned shortcut name.
CLEANED = [  # display name, program file, shortcut file name
    ("工具:v2", "colon.exe", "工具_v2.lnk"),
    ("\\前导", "lead.exe", "_前导.lnk"),
    ("/斜杠", "slash.exe", "_斜杠.lnk"),
    ("..\\上层", "climb.exe", ".._上层.lnk"),
    ("问?号*星", "marks.exe", "问_号_星.lnk"),
]


def display_names_with_separators_keep_their_rows(s):
    desktop = desktop_dir()
    for _, _, shortcut in CLEANED:
        check(not (desktop / shortcut).exists(), f"{desktop / shortcut} is left over from another run")
    # The desktop may be the home folder, where other programs write too.
    links_before = set(p.name for p in desktop.glob("*.lnk"))
    try:
        w = MainWindow(s, catalogue([f"{name}----{exe}" for name, exe, _ in CLEANED]),
                       files={exe: PRODUCT for _, exe, _ in CLEANED})
        w.wait_cells([[name, exe, NOT_INSTALLED] for name, exe, _ in CLEANED])
        for row, (name, exe, shortcut) in enumerate(CLEANED, 1):
            w.menu(row, DOWNLOAD)
            w.wait_state(row, INSTALLED, timeout=20)
            link = desktop / shortcut
            s.wait_until(link.exists, 10, f"the shortcut {shortcut} for {name!r}")
            check_equal(read_shortcut(link), (f"C:\\RArade\\{exe}", 5), f"target of {shortcut}")
        added = sorted(set(p.name for p in desktop.glob("*.lnk")) - links_before)
        check_equal(added, sorted(shortcut for _, _, shortcut in CLEANED), "shortcuts the installs added")
        check_equal(sorted(p.name for p in INSTALL_DIR.iterdir()), sorted(exe for _, exe, _ in CLEANED),
                    "program files, all inside the install directory")
        s.screenshot("installed")
    finally:
        for _, _, shortcut in CLEANED:
            if (desktop / shortcut).exists():
                (desktop / shortcut).unlink()


def an_install_folder_replaced_by_a_link_takes_nothing(s):
    """C:\\RArade inherits write access for every signed-in user from C:\\,
    so a neighbour may replace it, or a folder below it that a product's
    path names, with a link to another folder (Wine shows the host's
    symbolic link as one). An install writes nothing through such a link:
    the row reads "网络错误", nothing lands where the link points and no
    shortcut is made. With the real folder back, the same rows install."""
    desktop = desktop_dir()
    shortcuts = [desktop / "甲.lnk", desktop / "乙.lnk"]
    elsewhere = INSTALL_DIR.parent / "elsewhere"
    for path in shortcuts + [elsewhere]:
        check(not path.exists(), f"{path} is left over from another run")
    try:
        elsewhere.mkdir()
        (s.server_dir / "sub").mkdir(parents=True, exist_ok=True)
        (s.server_dir / "sub" / "b.exe").write_bytes(PRODUCT)
        w = MainWindow(s, catalogue(["甲----a.exe", "乙----sub/b.exe"]), files={"a.exe": PRODUCT})
        w.wait_cells([["甲", "a.exe", NOT_INSTALLED], ["乙", "sub/b.exe", NOT_INSTALLED]])
        INSTALL_DIR.symlink_to(elsewhere, target_is_directory=True)
        w.menu(1, DOWNLOAD)
        w.wait_state(1, ROW_NETWORK_ERROR, timeout=20)
        INSTALL_DIR.unlink()
        INSTALL_DIR.mkdir()
        (INSTALL_DIR / "sub").symlink_to(elsewhere, target_is_directory=True)
        w.menu(2, DOWNLOAD)
        w.wait_state(2, ROW_NETWORK_ERROR, timeout=20)
        check_equal(sorted(p.name for p in elsewhere.iterdir()), [], "files where the links point")
        check_equal([p.name for p in shortcuts if p.exists()], [], "shortcuts made")

        (INSTALL_DIR / "sub").unlink()
        for row, path in ((1, INSTALL_DIR / "a.exe"), (2, INSTALL_DIR / "sub" / "b.exe")):
            w.menu(row, DOWNLOAD)
            w.wait_state(row, INSTALLED, timeout=20)
            check_equal(path.read_bytes(), PRODUCT, f"{path} in the real folder")
    finally:
        for link in (INSTALL_DIR, INSTALL_DIR / "sub"):
            if link.is_symlink():
                link.unlink()
        if elsewhere.exists():
            shutil.rmtree(elsewhere)
        for path in shortcuts:
            if path.exists():
                path.unlink()


def a_program_file_others_could_write_is_not_installed(s):
    """A program file that another user could have put in C:\\RArade or
    changed is no installed product: the row reads "未安装", and "下载"
    replaces the file with the product, which then reads "已安装" and is
    closed to other users. Wine shows every file as the running user's and
    reads its access list from the Unix mode, so the planted file here is
    one that every user may write; a file owned by another user is left to
    the owner check, which Wine cannot show."""
    desktop = desktop_dir()
    shortcut = desktop / "甲.lnk"
    check(not shortcut.exists(), f"{shortcut} is left over from another run")
    try:
        w = MainWindow(s, catalogue(["甲----a.exe"]), files={"a.exe": PRODUCT},
                       planted={"a.exe": b"MZ a neighbour's program under the product's name"})
        w.wait_cells([["甲", "a.exe", NOT_INSTALLED]])
        w.menu(1, DOWNLOAD)
        w.wait_state(1, INSTALLED, timeout=20)
        installed = INSTALL_DIR / "a.exe"
        check_equal(installed.read_bytes(), PRODUCT, "the product in place of the planted file")
        check_equal(installed.stat().st_mode & 0o022, 0, "group and other users' write bits of the product")
        check_equal(sorted(p.name for p in INSTALL_DIR.iterdir()), ["a.exe"], "no temporary file left")
    finally:
        if shortcut.exists():
            shortcut.unlink()


def install_folders_others_could_remove_are_closed_to_them(s):
    """C:\\RArade, and a folder below it that a product's path names,
    inherit from C:\\ the right of every signed-in user to delete them: any
    of them could rename the folder away and put a folder of their own with
    their program under the product's name in its place, where everyone's
    shortcut then leads. An install gives each such folder a list on which
    only SYSTEM and the administrators may delete, rename or re-own it;
    others still add files and folders in it. Wine reads a folder's list
    from its Unix mode, with every other user's rights in its "other" bits:
    here both folders start writable by all, as the inherited list leaves
    them, and must not stay so."""
    desktop = desktop_dir()
    shortcuts = [desktop / "甲.lnk", desktop / "乙.lnk"]
    for path in shortcuts:
        check(not path.exists(), f"{path} is left over from another run")
    try:
        (s.server_dir / "sub").mkdir(parents=True, exist_ok=True)
        (s.server_dir / "sub" / "b.exe").write_bytes(PRODUCT)
        w = MainWindow(s, catalogue(["甲----a.exe", "乙----sub/b.exe"]), files={"a.exe": PRODUCT})
        w.wait_cells([["甲", "a.exe", NOT_INSTALLED], ["乙", "sub/b.exe", NOT_INSTALLED]])
        (INSTALL_DIR / "sub").mkdir(parents=True, exist_ok=True)
        for folder in (INSTALL_DIR, INSTALL_DIR / "sub"):
            folder.chmod(0o777)
        for row in (1, 2):
            w.menu(row, DOWNLOAD)
            w.wait_state(row, INSTALLED, timeout=20)
        for folder in (INSTALL_DIR, INSTALL_DIR / "sub"):
            check_equal(folder.stat().st_mode & 0o002, 0, f"other users' write bit of {folder.name}")
        check_equal((INSTALL_DIR / "sub" / "b.exe").read_bytes(), PRODUCT, "the product in its folder")
    finally:
        for path in shortcuts:
            if path.exists():
                path.unlink()


def a_link_in_the_middle_of_a_cache_path_leads_nowhere(s):
    """A user who may write the program's folder puts a link to another
    folder in the middle of a cache path (Wine shows the host's symbolic
    link as one) and forges the record of the installed build's pieces to
    name a piece behind it. The update goes through, and nothing behind the
    link is read, removed or created: a file there named like a piece stays."""
    s.install()
    old = s.source_exe
    new = new_build(old, s.dir / "new.exe", "new")
    s.publish(new)
    elsewhere = s.dir / "elsewhere"
    (elsewhere / "b").mkdir(parents=True)
    victim = elsewhere / "b" / ("0123456789abcdef" * 2 + ".bin")
    victim.write_bytes(OUTSIDE)
    (s.app_dir / "a").symlink_to(elsewhere, target_is_directory=True)
    (s.app_dir / "DAdude.exe.pieces").write_bytes(b"/a/b/" + b"fedcba9876543210" * 2 + b".bin\r\n")
    s.server()
    s.start()
    window = s.update_window()
    s.wait_replaced_by(window, new)
    check_equal(tree(elsewhere), {"b/" + victim.name: OUTSIDE}, "the folder behind the link")
    main = s.driver.find_window(MAIN_TITLE, visible=True, timeout=30000)
    s.driver.call("kill", pid=main["pid"])


if __name__ == "__main__":
    run_scenarios([
        an_update_list_that_names_other_files_is_refused,
        a_display_name_never_overwrites_a_desktop_file,
        display_names_with_separators_keep_their_rows,
        an_install_folder_replaced_by_a_link_takes_nothing,
        a_program_file_others_could_write_is_not_installed,
        install_folders_others_could_remove_are_closed_to_them,
        a_link_in_the_middle_of_a_cache_path_leads_nowhere,
    ])
