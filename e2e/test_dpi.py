"""The two windows at other display densities: Wine's LogPixels at 96, 120,
144 and 192 DPI. Every size of the windows is written for 96 DPI and scaled
by DPI / 96; at 96 everything is exactly as designed."""

import os
import subprocess
import sys
from pathlib import Path

# A prefix of its own: the density is a setting of the whole prefix.
BUILD = Path(__file__).resolve().parent.parent / "build"
os.environ.setdefault("DADUDE_E2E_PREFIX", str(BUILD / "wineprefix-dpi"))
# A screen large enough for the main window at 200 % (928 pixels high): the
# system keeps a window within the screen.
os.environ["DADUDE_E2E_SCREEN"] = "2560x1600x24"

from harness import MAIN_TITLE, PREFIX, check, check_equal, run_scenarios  # noqa: E402

STATUS_ID, RETRY_ID, LIST_ID, REPAIR_EDGE_ID = 101, 102, 1000, 1001
ONE_PRODUCT = "测试产品----test.exe\r\n".encode("utf-8")


def set_log_pixels(dpi):
    """The prefix's density, read by each Wine process as it starts."""
    subprocess.run(["/usr/lib/wine/wine64", "reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels",
                    "/t", "REG_DWORD", "/d", str(dpi), "/f"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=True, timeout=300, env=dict(os.environ, WINEPREFIX=str(PREFIX), WINEDEBUG="-all"))


def near(actual, expected, what, slack=2):
    check(abs(actual - expected) <= slack, f"{what}: {actual}, expected {expected} (within {slack})")


def scaled(value, dpi):
    return (value * dpi + 48) // 96


def windows_at(s, dpi):
    """Starts the program at dpi and measures both windows; returns the main
    window's list row height."""
    set_log_pixels(dpi)
    s.start()
    update = s.update_window()
    width, height = s.driver.call("rect", hwnd=update["hwnd"])["window"][2:]
    # The caption and frame are the system's and scale their own way: the
    # outer size is the design's, scaled as a whole.
    check_equal([width, height], [scaled(452, dpi), scaled(196, dpi)], f"update window's outer size at {dpi}")
    retry = s.driver.call("control", hwnd=update["hwnd"], id=RETRY_ID)["rect"]
    check_equal(retry, [scaled(v, dpi) for v in (151, 104, 144, 32)], f"retry label's rectangle at {dpi}")
    s.screenshot(f"update-window-{dpi}dpi")

    main = s.driver.find_window(MAIN_TITLE, visible=True, pid=update["pid"], timeout=60000)
    width, height = s.driver.call("rect", hwnd=main["hwnd"])["window"][2:]
    check_equal([width, height], [scaled(399, dpi), scaled(464, dpi)], f"main window's outer size at {dpi}")
    button = s.driver.call("control", hwnd=main["hwnd"], id=REPAIR_EDGE_ID)["rect"]
    check_equal(button, [scaled(v, dpi) for v in (12, 295, 96, 32)], f"the 修复Edge button at {dpi}")
    s.wait_until(lambda: s.driver.call("lv_info", hwnd=main["hwnd"], id=LIST_ID)["rows"] == 1, 30, "the row")
    info = s.driver.call("lv_info", hwnd=main["hwnd"], id=LIST_ID)
    check_equal(info["column_widths"], [scaled(v, dpi) for v in (180, 80, 80)], f"column widths at {dpi}")
    check_equal(info["width"], sum(info["column_widths"]) + scaled(35, dpi), f"list width at {dpi}")
    s.screenshot(f"main-window-{dpi}dpi")
    s.driver.call("kill", pid=main["pid"])
    return info["row_height"]


def both_windows_scale_with_the_display_density(s):
    exe = s.install()
    s.publish(exe)
    (s.server_dir / "listAll.html").write_bytes(ONE_PRODUCT)
    s.server()
    rows = {}
    try:
        for dpi in (96, 120, 144, 192):
            rows[dpi] = windows_at(s, dpi)
    finally:
        set_log_pixels(96)
    # The row follows the font, whose height is scaled: within a pixel or two
    # of the 96 DPI row's height scaled.
    for dpi, height in rows.items():
        near(height, rows[96] * dpi / 96, f"row height at {dpi} (at 96: {rows[96]})", slack=3)


if __name__ == "__main__":
    run_scenarios([both_windows_scale_with_the_display_density], time_limit=600)
