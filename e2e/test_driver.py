"""The driver against a window whose behaviour is known (e2e/driver/fixture_win.cpp):
every command the scenarios rely on, so a failing program scenario is never
the driver's own fault."""

from harness import check, check_equal, run_scenarios

EXE_VARIABLE = "DADUDE_FIXTURE"
TITLE = "驱动测试"
BUTTON, LABEL, DISABLED, ASK, LIST = 10, 11, 12, 13, 20


def open_fixture(s):
    app = s.start(s.install(name="fixture.exe"))
    window = s.driver.find_window(TITLE, visible=True, timeout=60000)
    return app, window["hwnd"], window["pid"]


def controls_clicks_and_message_boxes(s):
    app, hwnd, pid = open_fixture(s)
    d = s.driver
    controls = {c["id"]: c for c in d.call("controls", hwnd=hwnd)["controls"]}
    check_equal(controls[BUTTON]["text"], "按钮", "button text")
    check_equal(controls[BUTTON]["class"], "Button", "button class")
    check(not controls[DISABLED]["enabled"] and controls[BUTTON]["enabled"], "enabled states")
    check_equal(controls[LIST]["rect"], [10, 80, 300, 160], "list place and size")
    check_equal(d.call("rect", hwnd=hwnd)["window"][2:], [340, 300], "outer size")

    refused = d.call("click", check_ok=False, hwnd=hwnd, id=DISABLED)
    check(not refused["ok"] and "disabled" in refused["error"], f"a disabled control is not clicked: {refused}")

    d.call("click", hwnd=hwnd, id=LABEL)
    d.wait_text(hwnd, LABEL, equals="label clicked")

    d.call("click", hwnd=hwnd, id=BUTTON)
    box = d.message_box("提示")
    check_equal(box["text"], "你好", "message box text")
    check_equal(box["pid"], pid, "message box process")
    d.call("answer", hwnd=box["hwnd"], button="ok")
    d.wait_text(hwnd, LABEL, equals="info answered")

    for button, outcome in [("esc", "ask cancel"), ("ok", "ask ok"), ("cancel", "ask cancel")]:
        d.call("click", hwnd=hwnd, id=ASK)
        box = d.message_box()
        check_equal(box["title"], "询问", "question title")
        d.call("answer", hwnd=box["hwnd"], button=button)
        d.wait_text(hwnd, LABEL, equals=outcome)

    d.call("watch", pid=pid)
    d.call("close", hwnd=hwnd)
    d.call("wait_gone", hwnd=hwnd)
    check_equal(d.call("wait_exit", pid=pid, timeout=10000)["exit_code"], 7, "exit code seen by the driver")
    check_equal(app.wait(30), 7, "exit code of the Wine process")


def list_view_and_popup_menu(s):
    app, hwnd, pid = open_fixture(s)
    d = s.driver
    info = d.call("lv_info", hwnd=hwnd, id=LIST)
    check_equal((info["rows"], info["columns"], info["selected"], info["header_visible"]), (2, 3, 0, False),
                "rows, columns, selection, header")
    check_equal(d.call("lv_cells", hwnd=hwnd, id=LIST)["cells"],
                [["产品甲", "a.exe", "未安装"], ["产品乙", "b.exe", "已安装"]], "cells")

    d.call("lv_select", hwnd=hwnd, id=LIST, row=2)
    check_equal(d.call("lv_info", hwnd=hwnd, id=LIST)["selected"], 2, "selected row")
    d.call("lv_rclick", hwnd=hwnd, id=LIST, row=2)
    d.call("menu_choose", index=2, pid=pid)
    d.wait_text(hwnd, LABEL, equals="menu 102 row 2")

    d.call("lv_select", hwnd=hwnd, id=LIST, row=0)
    d.call("lv_rclick", hwnd=hwnd, id=LIST)
    d.call("menu_choose", index=1, pid=pid)
    d.wait_text(hwnd, LABEL, equals="menu 101 row 0")

    d.call("lv_rclick", hwnd=hwnd, id=LIST, row=1)
    d.call("menu", pid=pid)
    d.call("menu_cancel", pid=pid)
    check_equal(d.text(hwnd, LABEL), "menu 101 row 0", "a cancelled menu runs nothing")
    s.screenshot("fixture")


def processes_are_found_and_killed(s):
    app, hwnd, pid = open_fixture(s)
    d = s.driver
    found = d.call("processes", under=str(s.app_dir_windows()))["processes"]
    check_equal([p["pid"] for p in found], [pid], "processes below the scenario folder")
    d.call("watch", pid=pid)
    d.call("kill_under", dir=s.app_dir_windows())
    check_equal(d.call("wait_exit", pid=pid, timeout=10000)["exit_code"], 1, "killed process's exit code")
    # (Wine does not pass a terminated process's code on to its Linux process.)
    check(app.wait(30) is not None, "the Wine process of a killed program ends")


if __name__ == "__main__":
    run_scenarios([controls_clicks_and_message_boxes, list_view_and_popup_menu, processes_are_found_and_killed])
