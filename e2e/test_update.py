"""Start-up, the update check and the self-replacement, end to end: the real
DAdude.exe under Wine against a folder published with dadude-publish."""

import hashlib
import os
import re
import subprocess
import time
from pathlib import Path

from harness import (MAIN_TITLE, RETRY_ID, STATUS_ID, WINE64_RUN, ScenarioFailure, check, check_equal, new_build,
                     run_scenarios, windows_path)

CONNECTING = "连接至更新服务...."
BUSY_PICTURE_ID = 103
CHECKING = "检查是否有更新"
NETWORK_ERROR = "网络异常,请重试..."
PROGRESS = re.compile(r"^已更新:  ([0-9.]+)% (\.{1,6})$")
ONE_PRODUCT = "测试产品----test.exe\r\n".encode("utf-8")


def md5(data):
    return hashlib.md5(data).hexdigest()


def serve_catalogue(s):
    """A one-product catalogue, so the main window stays open once it appears."""
    (s.server_dir / "listAll.html").write_bytes(ONE_PRODUCT)
    (s.server_dir / "test.exe").write_bytes(b"MZ")


def progress_of(texts):
    """The percentages of the progress texts among texts, checking their form."""
    found = []
    for text in texts:
        match = PROGRESS.match(text)
        if match:
            found.append(match.group(1))
    return found


def wait_for_update(s, window, timeout=60000):
    """Watches the status line of window until the window goes; returns the texts."""
    watched = s.driver.call("watch_text", hwnd=window["hwnd"], id=STATUS_ID, timeout=timeout)
    check(watched["end"] == "gone", f"the old build's window did not go: {watched}")
    return watched["texts"]


def restarted_main_window(s, old_window):
    """The main window of the build that the update started. The old build
    ends only once the new one holds the single-instance event, so the new
    build's update window may already have given way to it."""
    main = s.driver.find_window(MAIN_TITLE, visible=True, timeout=30000)
    check(main["pid"] != old_window["pid"], "the main window belongs to the restarted build")
    return main


def cached_pieces(s):
    return sorted(p.name for p in (s.app_dir / "files").glob("*")) if (s.app_dir / "files").exists() else []


WS_THICKFRAME, WS_MINIMIZEBOX, WS_MAXIMIZEBOX, WS_SYSMENU = 0x40000, 0x20000, 0x10000, 0x80000
LAYOUT = {  # control id: left, top, width, height
    STATUS_ID: [151, 59, 358, 32],
    RETRY_ID: [151, 104, 144, 32],
    BUSY_PICTURE_ID: [34, 46, 60, 60],
    104: [23, 144, 400, 5],
    105: [23, 24, 400, 5],
}


def check_layout(s, window):
    """The update window's frame, size and controls, and the retry label
    disabled before any check has failed."""
    style = window["style"]
    check(style & WS_SYSMENU and style & WS_MINIMIZEBOX and not style & (WS_MAXIMIZEBOX | WS_THICKFRAME),
          f"fixed frame with minimise but no maximise box (style {style:#x})")
    check_equal(s.driver.call("rect", hwnd=window["hwnd"])["window"][2:], [452, 196], "outer size")
    controls = {c["id"]: c for c in s.driver.call("controls", hwnd=window["hwnd"])["controls"]}
    check_equal({i: controls[i]["rect"] for i in LAYOUT if i in controls}, LAYOUT, "control places")
    check(not controls[RETRY_ID]["enabled"], "the retry label starts disabled")
    check_equal(controls[RETRY_ID]["text"], "重试", "retry label text")


def the_build_is_current(s):
    exe = s.install()
    s.publish(exe)
    serve_catalogue(s)
    server = s.server()
    s.start()
    window = s.update_window()
    check_layout(s, window)
    # The busy animation keeps its frame number in the picture box; it moves on
    # during the 800 ms pumped wait.
    s.driver.wait_text(window["hwnd"], STATUS_ID, equals=CONNECTING, timeout=20000)
    connecting_seen = time.time()
    before = s.driver.control(window["hwnd"], BUSY_PICTURE_ID)["userdata"]
    time.sleep(0.2)
    after = s.driver.control(window["hwnd"], BUSY_PICTURE_ID)["userdata"]
    check(after != before, f"the animation plays during the wait (frame {before} then {after})")
    s.screenshot("connecting")
    watched = s.driver.call("watch_text", hwnd=window["hwnd"], id=STATUS_ID, until_hidden=True, timeout=30000)
    # The main window's creation destroys the hidden window right away, so a
    # busy machine may first see it gone rather than hidden.
    check(watched["end"] in ("hidden", "gone"),
          f"the update window hides once the build is found current (it ended {watched['end']!r})")
    waited = time.time() - connecting_seen
    check_equal(watched["texts"][0], CONNECTING, f"the first status text (all: {watched['texts']})")
    # Seen at most a few polls late on a busy machine; without the wait it would last no time at all.
    check(waited >= 0.5, f"{CONNECTING!r} stays about 800 ms before the check, not {waited:.2f} s")
    main = s.driver.find_window(MAIN_TITLE, visible=True, pid=window["pid"], timeout=20000)
    s.driver.call("wait_gone", hwnd=window["hwnd"], timeout=10000)
    check_equal(main["pid"], window["pid"], "the main window belongs to the same process")
    paths = server.paths()
    check("/launcherversion.html" in paths, f"the version file is asked for: {paths}")
    check("/launcherlist.html" not in paths, f"no list request for a current build: {paths}")


def a_new_build_replaces_the_running_one_and_a_second_update_replaces_the_bak(s):
    s.install()
    old = s.source_exe  # the installed copy changes when the update goes through
    first = new_build(old, s.dir / "first.exe", "first")
    piece = (first.stat().st_size + 2) // 3
    s.publish(first, piece_size=piece)
    serve_catalogue(s)
    s.server(delays={"/files/": 0.4})
    s.start()
    window = s.update_window()
    s.driver.call("watch", pid=window["pid"])
    texts = wait_for_update(s, window)
    check_equal(progress_of(texts), ["33.33", "66.67", "100"], f"progress texts of three pieces (all texts {texts})")
    check_equal(s.driver.call("wait_exit", pid=window["pid"], timeout=15000)["exit_code"], 0, "old build's exit code")

    check_equal((s.app_dir / "DAdude.exe").read_bytes(), first.read_bytes(), "the exe is the new build")
    check_equal((s.app_dir / "DAdude.exe.bak").read_bytes(), old.read_bytes(), "the .bak is the previous build")
    check(not (s.app_dir / "DAdude.exe.new").exists(), "no .new is left")
    check_equal(len(cached_pieces(s)), 3, "three pieces in the cache")

    restarted = restarted_main_window(s, window)
    s.driver.call("kill", pid=restarted["pid"])

    second = new_build(old, s.dir / "second.exe", "second")
    s.publish(second, piece_size=piece)
    s.start()
    window = s.update_window()
    s.driver.call("watch", pid=window["pid"])
    wait_for_update(s, window)
    s.driver.call("wait_exit", pid=window["pid"], timeout=15000)
    check_equal((s.app_dir / "DAdude.exe").read_bytes(), second.read_bytes(), "the exe is the second new build")
    check_equal((s.app_dir / "DAdude.exe.bak").read_bytes(), first.read_bytes(), "the .bak is the first new build")
    check(not (s.app_dir / "DAdude.exe.new").exists(), "no .new is left")
    restarted_main_window(s, window)


def server_down_then_retry(s):
    exe = s.install()
    s.publish(exe)
    serve_catalogue(s)
    s.start()
    window = s.update_window()
    s.driver.wait_text(window["hwnd"], STATUS_ID, equals=NETWORK_ERROR, timeout=40000)
    s.driver.call("wait_enabled", hwnd=window["hwnd"], id=RETRY_ID, timeout=5000)
    s.check_icon(window, "network-error")  # takes the screenshot
    s.server()
    s.driver.call("click", hwnd=window["hwnd"], id=RETRY_ID)
    s.driver.find_window(MAIN_TITLE, visible=True, pid=window["pid"], timeout=30000)


def an_altered_cached_piece_is_deleted_and_fetched_again(s):
    s.install()
    old = s.source_exe  # the installed copy changes when the update goes through
    new = new_build(old, s.dir / "new.exe", "new")
    s.publish(new, piece_size=(new.stat().st_size + 2) // 3)
    lines = (s.server_dir / "launcherlist.html").read_bytes().decode("ascii").split("\r\n")
    lines = [line for line in lines if line]
    for line in lines:  # everything cached from an earlier run...
        target = s.app_dir / line.lstrip("/")
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes((s.server_dir / line.lstrip("/")).read_bytes())
    altered = s.app_dir / lines[1].lstrip("/")
    altered.write_bytes(b"X" + altered.read_bytes()[1:])  # ...but the second piece changed on disk
    server = s.server()
    s.start()
    window = s.update_window()
    s.driver.wait_text(window["hwnd"], STATUS_ID, equals=NETWORK_ERROR, timeout=40000)
    check(not altered.exists(), "the altered piece is deleted")
    check(s.driver.control(window["hwnd"], RETRY_ID)["enabled"], "retry is enabled after the failure")
    check_equal((s.app_dir / "DAdude.exe").read_bytes(), old.read_bytes(), "the exe is unchanged")

    s.driver.call("watch", pid=window["pid"])
    s.driver.call("click", hwnd=window["hwnd"], id=RETRY_ID)
    s.driver.call("wait_gone", hwnd=window["hwnd"], timeout=40000)
    check_equal(s.driver.call("wait_exit", pid=window["pid"], timeout=15000)["exit_code"], 0, "exit code")
    check_equal((s.app_dir / "DAdude.exe").read_bytes(), new.read_bytes(), "the update went through on retry")
    pieces = [p for p in server.paths() if p.startswith("/files/")]
    check_equal(pieces, [lines[1]], "only the deleted piece is downloaded")


def an_oversized_planted_piece_is_removed_and_fetched_again(s):
    """A file planted under a piece's name that is bigger than a build may
    be (a sparse file of 5 GiB costs its planter nothing) is never read into
    memory: it is removed, fetched again, and the update goes through."""
    s.install()
    old = s.source_exe
    new = new_build(old, s.dir / "new.exe", "new")
    s.publish(new, piece_size=(new.stat().st_size + 2) // 3)
    lines = [line for line in (s.server_dir / "launcherlist.html").read_bytes().decode("ascii").split("\r\n") if line]
    planted = s.app_dir / lines[1].lstrip("/")
    planted.parent.mkdir(parents=True, exist_ok=True)
    with open(planted, "wb") as f:
        f.truncate(5 << 30)
    server = s.server()
    s.start()
    window = s.update_window()
    s.wait_replaced_by(window, new)
    check_equal(planted.read_bytes(), (s.server_dir / lines[1].lstrip("/")).read_bytes(), "the piece fetched again")
    check(lines[1] in server.paths(), "the planted piece's line was downloaded")
    restarted = restarted_main_window(s, window)
    s.driver.call("kill", pid=restarted["pid"])


def pieces_that_do_not_join_to_the_version_fail_after_the_last(s):
    s.install()
    old = s.source_exe  # the installed copy changes when the update goes through
    new = new_build(old, s.dir / "new.exe", "new")
    s.publish(new, piece_size=(new.stat().st_size + 2) // 3)
    (s.server_dir / "launcherversion.html").write_text(md5(b"some other build"))
    s.server(delays={"/files/": 0.4})
    s.start()
    window = s.update_window()
    watched = s.driver.call("watch_text", hwnd=window["hwnd"], id=STATUS_ID, until=NETWORK_ERROR, timeout=40000)
    check_equal(watched["end"], "until", f"the check fails: {watched['texts']}")
    # The last progress text gives way to the failure at once; the two before
    # it and the three cached pieces show that every piece was taken first.
    check_equal(progress_of(watched["texts"])[:2], ["33.33", "66.67"], f"progress before the failure ({watched['texts']})")
    check_equal(len(cached_pieces(s)), 3, "the pieces stay cached")
    check_equal((s.app_dir / "DAdude.exe").read_bytes(), old.read_bytes(), "the exe is unchanged")
    check(not (s.app_dir / "DAdude.exe.bak").exists() and not (s.app_dir / "DAdude.exe.new").exists(),
          "nothing is staged")


def a_second_instance_says_it_is_running_and_exits(s):
    exe = s.install()
    s.publish(exe)
    serve_catalogue(s)
    s.server()
    s.start()
    first = s.driver.find_window(MAIN_TITLE, visible=True, timeout=40000)
    second_app = s.start()
    box = s.driver.message_box("错误", timeout=40000)
    check(box["pid"] != first["pid"], "the message box is the second instance's")
    check_equal(box["text"], "正在运行", "the second instance's message")
    s.driver.call("watch", pid=box["pid"])
    s.screenshot("second-instance")
    s.driver.call("answer", hwnd=box["hwnd"], button="ok")
    check_equal(s.driver.call("wait_exit", pid=box["pid"], timeout=15000)["exit_code"], 0,
                "the second instance's exit code")
    check_equal(second_app.wait(30), 0, "exit code of the second Wine process")
    again = s.driver.find_window(MAIN_TITLE, visible=True, pid=first["pid"], timeout=2000)
    check_equal(again["hwnd"], first["hwnd"], "the first instance is unaffected")


def program_log(s):
    """The lines of the program's log beside the exe (CP936), or none."""
    log = s.app_dir / "DAdude.exe.log"
    return log.read_bytes().decode("gbk").splitlines() if log.exists() else []


def program_log_of(folder, name):
    log = folder / (name + ".log")
    return log.read_bytes().decode("gbk", "replace").splitlines() if log.exists() else []


def watch_until_main_window(s, window, timeout=60000):
    """The status texts of window until it hides or goes, and the main window
    that then opens in the same process."""
    watched = s.driver.call("watch_text", hwnd=window["hwnd"], id=STATUS_ID, until_hidden=True, timeout=timeout)
    check(watched["end"] in ("hidden", "gone"), f"the update window gives way (it ended {watched['end']!r})")
    main = s.driver.find_window(MAIN_TITLE, visible=True, pid=window["pid"], timeout=30000)
    return watched["texts"], main


def a_bak_that_is_a_directory_keeps_the_running_build_and_opens_the_main_window(s):
    s.install()
    old = s.source_exe  # the installed copy changes when the update goes through
    new = new_build(old, s.dir / "new.exe", "new")
    s.publish(new)
    serve_catalogue(s)
    blocker = s.app_dir / "DAdude.exe.bak"
    blocker.mkdir()
    (blocker / "keep").write_bytes(b"a directory where the previous build would go")
    s.server()
    s.start()
    window = s.update_window()
    texts, _ = watch_until_main_window(s, window)
    check(NETWORK_ERROR not in texts, f"a local obstacle is no network error: {texts}")
    s.screenshot("main-window-after-local-failure")
    check_equal((s.app_dir / "DAdude.exe").read_bytes(), old.read_bytes(), "the running build stays in place")
    check(blocker.is_dir() and (blocker / "keep").exists(), "the directory in the way is left alone")
    check(not (s.app_dir / "DAdude.exe.new").exists(), "no staged build is left")
    log = program_log(s)
    check_equal(len(log), 1, f"one log line ({log})")
    check("update not installed" in log[0] and "cannot remove" in log[0] and "DAdude.exe.bak" in log[0],
          f"the log says why: {log}")
    # The build left in place still starts.
    s.driver.call("kill", pid=window["pid"])
    (s.server_dir / "launcherversion.html").write_text(md5(old.read_bytes()))
    s.start()
    s.driver.find_window(MAIN_TITLE, visible=True, timeout=40000)


def a_new_build_that_ends_at_once_is_rolled_back(s):
    """A published build that ends before it shows that it runs (a small
    program that exits at once): the old build waits for the sign, puts its
    .bak back and goes on to the main window, rather than leave nothing."""
    s.install()
    old = s.source_exe
    quitter = s.dir / "quitter.exe"
    quitter.write_bytes((Path(os.environ["DADUDE_DRIVER"]).parent / "dadude_probe.exe").read_bytes())
    s.publish(quitter)
    serve_catalogue(s)
    s.server()
    s.start()
    window = s.update_window()
    texts, main = watch_until_main_window(s, window)
    check(NETWORK_ERROR not in texts, f"no network error: {texts}")
    check_equal(main["pid"], window["pid"], "the old build opens the main window")
    check_equal((s.app_dir / "DAdude.exe").read_bytes(), old.read_bytes(), "the previous build is back in place")
    check(not (s.app_dir / "DAdude.exe.bak").exists(), "the .bak went back to the exe's name")
    check(not (s.app_dir / "DAdude.exe.new").exists(), "no staged build is left")
    log = program_log(s)
    check(len(log) == 1 and "ended before it showed that it runs" in log[0], f"the log says why: {log}")
    s.screenshot("main-window-after-rollback")
    # The old build holds the single-instance event again.
    s.start()
    box = s.driver.message_box("错误", timeout=40000)
    check(box["pid"] != main["pid"], "the message box is the second start's")
    check_equal(box["text"], "正在运行", "a second start is refused while the old build runs")
    s.driver.call("answer", hwnd=box["hwnd"], button="ok")


def a_read_only_exe_is_updated_twice(s):
    """A read-only exe keeps its attribute when it is moved aside, so the next
    update meets a read-only .bak, which it makes writable and replaces."""
    exe = s.install()
    old = s.source_exe  # the installed copy changes when the update goes through
    exe.chmod(0o444)  # Wine shows a file without write permission as read-only
    serve_catalogue(s)
    s.server()
    for round_, marker in enumerate(["first", "second"]):
        build = new_build(old, s.dir / f"{marker}.exe", marker)
        s.publish(build)
        s.start()
        window = s.update_window()
        s.driver.call("watch", pid=window["pid"])
        texts = wait_for_update(s, window)
        check(NETWORK_ERROR not in texts, f"update {round_ + 1} goes through: {texts}")
        s.driver.call("wait_exit", pid=window["pid"], timeout=15000)
        check_equal(exe.read_bytes(), build.read_bytes(), f"the exe is the {marker} new build")
        bak = s.app_dir / "DAdude.exe.bak"
        check_equal(bak.read_bytes(), (old if round_ == 0 else s.dir / "first.exe").read_bytes(),
                    "the .bak is the build that ran")
        if round_ == 0:
            check(not bak.stat().st_mode & 0o222, "the .bak keeps the exe's read-only attribute")
        restarted = restarted_main_window(s, window)
        s.driver.call("kill", pid=restarted["pid"])
    check_equal(program_log(s), [], "nothing was kept out")


def closing_the_update_window_during_a_check_ends_the_process(s):
    exe = s.install()
    s.publish(exe)
    s.server(delays={"/launcherversion.html": 20})
    app = s.start()
    window = s.update_window()
    s.driver.wait_text(window["hwnd"], STATUS_ID, equals=CHECKING, timeout=20000)
    s.driver.call("watch", pid=window["pid"])
    started = time.time()
    s.driver.call("close", hwnd=window["hwnd"])
    check_equal(s.driver.call("wait_exit", pid=window["pid"], timeout=12000)["exit_code"], 0, "exit code")
    check(time.time() - started < 15, "the process ends without waiting for the check's answer (20 s away)")
    check_equal(app.wait(30), 0, "exit code of the Wine process")


def start_exe_holder(s, hold_ms, marker):
    """A virus scanner's stand-in (e2e/holder): once a staged build appears
    beside the app's exe, it holds the running exe open without sharing for
    hold_ms, then writes marker (the held file's inode)."""
    return subprocess.Popen(
        [str(WINE64_RUN), str(Path(os.environ["DADUDE_DRIVER"]).parent / "dadude_holder.exe"),
         windows_path(s.app_dir) + "\\DAdude.exe.*.part", windows_path(s.app_dir / "DAdude.exe"), str(hold_ms),
         windows_path(marker)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def a_held_exe_during_the_self_replacement(s):
    """A virus scanner that opens the running exe without sharing just as the
    new build is staged beside it: the move aside waits out the 2 s hold, and
    the update still goes through and restarts into the new build."""
    s.install()
    old = s.source_exe
    # Padded so that writing and reading back the staged build takes a moment:
    # the holder starts its hold as soon as the staged file appears.
    build = new_build(old, s.dir / "new.exe", "held")
    build.write_bytes(build.read_bytes() + bytes(24 << 20))
    s.publish(build)
    serve_catalogue(s)
    s.server()
    marker = s.dir / "held.txt"
    holder = start_exe_holder(s, 2000, marker)
    try:
        s.start()
        window = s.update_window()
        s.driver.call("watch", pid=window["pid"])
        texts = wait_for_update(s, window, timeout=90000)
        check(NETWORK_ERROR not in texts, f"the update goes through: {texts}")
        check_equal(holder.wait(30), 0, "the holder's exit code (0: it held the exe)")
        check_equal(s.driver.call("wait_exit", pid=window["pid"], timeout=15000)["exit_code"], 0,
                    "old build's exit code")
    finally:
        if holder.poll() is None:
            holder.kill()
    bak = s.app_dir / "DAdude.exe.bak"
    check_equal((s.app_dir / "DAdude.exe").read_bytes(), build.read_bytes(), "the exe is the new build")
    check_equal(bak.read_bytes(), old.read_bytes(), "the .bak is the previous build")
    check_equal(int(marker.read_text()), bak.stat().st_ino, "the holder held the exe that was moved aside")
    check(bak.stat().st_ctime_ns >= marker.stat().st_mtime_ns,
          "the exe was moved aside only after the holder let it go")
    check_equal([p.name for p in s.app_dir.iterdir() if p.name.endswith((".part", ".new"))], [],
                "no staged build is left")
    restarted_main_window(s, window)
    check_equal(program_log(s), [], "nothing was kept out")


# Folders and program names that code page 936 cannot write: the program's
# own path must reach the files as the system gave it, never as "?".
FOLDER_CASES = [
    # folder below the app dir, exe name, whether ".bak" is blocked by a directory
    ("Zoë 한국어", "DAdude.exe", False),
    ("Zoë 한국어", "Zoë 한국어.exe", False),
    ("Crème 한글", "DAdude.exe", True),
]


def the_update_works_from_a_folder_named_outside_code_page_936(s):
    old = s.source_exe
    new = new_build(old, s.dir / "new.exe", "new")
    s.publish(new)
    serve_catalogue(s)
    s.server()
    for folder, name, blocked in FOLDER_CASES:
        where = f"{folder}/{name}" + (" with .bak blocked" if blocked else "")
        place = s.app_dir / folder
        if place.exists():
            subprocess.run(["rm", "-rf", str(place)], check=True)
        place.mkdir(parents=True)
        exe = s.install(name=f"{folder}/{name}")
        bak = place / (name + ".bak")
        if blocked:
            bak.mkdir()
        s.start(exe)
        window = s.update_window()
        # The harness names the folder as Wine shows it to the program.
        running = s.driver.call("processes", under=windows_path(place))["processes"]
        check(window["pid"] in [p["pid"] for p in running], f"{where}: the program runs from {running}")
        if blocked:
            texts, main = watch_until_main_window(s, window)
            check(NETWORK_ERROR not in texts, f"{where}: a local obstacle is no network error: {texts}")
            check_equal(exe.read_bytes(), old.read_bytes(), f"{where}: the running build stays in place")
            lines = program_log_of(place, name)
            listing = sorted(p.name for p in place.iterdir())
            check(len(lines) == 1 and "cannot remove" in lines[0],
                  f"{where}: the log beside the exe says why: {lines} (the folder holds {listing})")
            s.driver.call("kill", pid=main["pid"])
        else:
            s.driver.call("watch", pid=window["pid"])
            texts = wait_for_update(s, window)
            check(NETWORK_ERROR not in texts, f"{where}: the update went through: {texts}")
            try:
                s.wait_until(bak.is_file, 20, f"{where}: the previous build moved to .bak")
            except ScenarioFailure as error:
                raise ScenarioFailure(f"{error}; the folder holds {sorted(p.name for p in place.iterdir())}, "
                                      f"the log {program_log_of(place, name)}")
            check_equal(s.driver.call("wait_exit", pid=window["pid"], timeout=15000)["exit_code"], 0,
                        f"{where}: the old build's exit code")
            check(bak.is_file() and bak.read_bytes() == old.read_bytes(), f"{where}: the .bak is the previous build")
            check_equal(exe.read_bytes(), new.read_bytes(), f"{where}: the exe is the new build")
            check(any((place / "files").glob("*")), f"{where}: the pieces are cached in the program's folder")
            check((place / (name + ".pieces")).is_file(), f"{where}: the cache's record beside the exe")
            check_equal([p.name for p in place.iterdir() if p.name.endswith((".part", ".new"))], [],
                        f"{where}: no staged build is left")
            restarted = restarted_main_window(s, window)
            s.driver.call("kill", pid=restarted["pid"])
        s.driver.call("kill_under", dir=windows_path(place))
        check_equal(sorted(p.name for p in s.app_dir.iterdir() if p.name not in {c[0] for c in FOLDER_CASES}), [],
                    f"{where}: nothing lands outside the program's folder")


if __name__ == "__main__":
    run_scenarios([
        the_build_is_current,
        a_new_build_replaces_the_running_one_and_a_second_update_replaces_the_bak,
        server_down_then_retry,
        an_altered_cached_piece_is_deleted_and_fetched_again,
        an_oversized_planted_piece_is_removed_and_fetched_again,
        pieces_that_do_not_join_to_the_version_fail_after_the_last,
        a_second_instance_says_it_is_running_and_exits,
        a_bak_that_is_a_directory_keeps_the_running_build_and_opens_the_main_window,
        a_new_build_that_ends_at_once_is_rolled_back,
        a_read_only_exe_is_updated_twice,
        closing_the_update_window_during_a_check_ends_the_process,
        a_held_exe_during_the_self_replacement,
        the_update_works_from_a_folder_named_outside_code_page_936,
    ])
