"""DAdude behind a real proxy: squid in front of the update server, with
nothing listening on the program's compiled-in origin (127.0.0.1:5173), so
every request that arrives went through squid. The proxy comes from the
user's settings (a named proxy, or an auto-config script that the scenario
serves) or from the machine's WinHTTP setting, as Windows stores them in
the prefix; squid's log says what passed. A proxy that asks for
credentials gets none, and the program says that it asked."""

import shutil
import socket
import time

from harness import (MAIN_TITLE, PORT, RETRY_ID, STATUS_ID, ProxiedServer, check, check_equal, free_port, new_build,
                     run_scenarios)
from test_catalogue import (DOWNLOAD, INSTALL_DIR, INSTALLED, NOT_INSTALLED, PRODUCT, MainWindow, catalogue,
                            desktop_dir, remove_shortcuts)
from test_update import NETWORK_ERROR, restarted_main_window, wait_for_update

PROXY_AUTH = "代理服务器需要身份验证"
ORIGIN = f"http://127.0.0.1:{PORT}"


def check_nothing_on_the_origin():
    """Nothing listens on the compiled-in origin: a direct request cannot work."""
    with socket.socket() as probe:
        probe.settimeout(5)
        try:
            probe.connect(("127.0.0.1", PORT))
        except ConnectionRefusedError:
            return
    check(False, f"nothing may listen on 127.0.0.1:{PORT} while the server is behind the proxy")


def answered(server, path):
    """The statuses squid gave the requests for path, in order."""
    return [status for _, url, status, _ in server.requests() if url == ORIGIN + path]


def denied(server):
    """squid's 407 answers, as (URL, user) pairs."""
    return [(url, user) for _, url, status, user in server.requests() if status == 407]


def update_catalogue_and_install_through(s, server_kind, pieces, point_at):
    """A newer build comes in pieces, the restarted build fills its list and
    installs a product, with the server behind squid (server_kind "serve" or
    "nginx") and the settings that point_at(server) writes: every request
    an absolute URL that squid passed on with 200, nothing on the origin."""
    names = ["代理产品.lnk"]
    remove_shortcuts(names)
    if INSTALL_DIR.exists():
        shutil.rmtree(INSTALL_DIR)
    try:
        s.install()
        newer = new_build(s.source_exe, s.dir / "newer.exe", "proxy")
        s.publish(newer, piece_size=(newer.stat().st_size + pieces - 1) // pieces)
        (s.server_dir / "listAll.html").write_bytes(catalogue(["代理产品----px.exe"]))
        (s.server_dir / "px.exe").write_bytes(PRODUCT)
        server = s.through_proxy(server_kind)
        point_at(server)
        app = s.start()
        window = s.update_window()
        check_nothing_on_the_origin()
        s.driver.call("watch", pid=window["pid"])
        texts = wait_for_update(s, window)
        check(NETWORK_ERROR not in texts, f"the update goes through the proxy: {texts}")
        check_equal(s.driver.call("wait_exit", pid=window["pid"], timeout=15000)["exit_code"], 0,
                    "old build's exit code")
        check_equal((s.app_dir / "DAdude.exe").read_bytes(), newer.read_bytes(), "the exe is the new build")
        w = MainWindow.on_screen(s, restarted_main_window(s, window), app)
        w.wait_cells([["代理产品", "px.exe", NOT_INSTALLED]])
        w.menu(1, DOWNLOAD)
        w.wait_state(1, INSTALLED, timeout=30)
        check_equal((INSTALL_DIR / "px.exe").read_bytes(), PRODUCT, "the installed program file")
        check((desktop_dir() / names[0]).exists(), "the product's shortcut")
        check_nothing_on_the_origin()

        listed = [line for line in (s.server_dir / "launcherlist.html").read_bytes().decode().split("\r\n") if line]
        for path in ["/launcherversion.html", "/launcherlist.html", *listed, "/listAll.html", "/px.exe"]:
            statuses = answered(server, path)
            check(statuses and set(statuses) == {200}, f"{path} through squid, 200: {statuses} "
                  f"(squid's log: {server.requests()})")
        check_equal(len(listed), pieces, "pieces in the list")
    finally:
        remove_shortcuts(names)


def update_catalogue_and_install_through_the_users_proxy(s):
    """The user's settings name squid (in front of nginx), with automatic
    detection ticked as it is by default: the named proxy comes first."""
    update_catalogue_and_install_through(
        s, "nginx", 3, lambda server: s.user_proxy(server.proxy_name, detect=True))


def proxy_script(proxy_name):
    """An auto-config script that sends the program's origin through
    proxy_name and everything else direct."""
    return ("function FindProxyForURL(url, host) {\n"
            f'  if (shExpMatch(url, "{ORIGIN}/*")) return "PROXY {proxy_name}";\n'
            '  return "DIRECT";\n'
            "}\n")


def update_catalogue_and_install_through_the_users_script(s):
    """The user's auto-config script names squid; the user's settings also
    name a proxy where nothing listens, which the script's answer comes
    before. Each build asks for the script."""
    scripts = []

    def point_at(server):
        scripts.append(s.proxy_script(proxy_script(server.proxy_name)))
        s.user_proxy(f"localhost:{free_port()}", script=scripts[0].url)

    update_catalogue_and_install_through(s, "serve", 2, point_at)
    check(scripts[0].fetches >= 2, f"the script was asked for by each build: {scripts[0].fetches}")


def a_script_out_of_reach_gives_way_to_the_users_proxy(s):
    """The user's auto-config script cannot be fetched (404); the proxy the
    user also named takes its place, and the script is asked for once, not
    once a request."""
    exe = s.install()
    s.publish(exe)
    (s.server_dir / "listAll.html").write_bytes(catalogue(["甲----a.exe"]))
    server = s.through_proxy("serve")
    script = s.proxy_script("")
    s.user_proxy(server.proxy_name, script=script.url.replace("proxy.pac", "missing.pac"))
    s.start()
    main = s.driver.find_window(MAIN_TITLE, visible=True, timeout=60000)
    MainWindow.on_screen(s, main).wait_cells([["甲", "a.exe", NOT_INSTALLED]])
    check_equal(answered(server, "/launcherversion.html"), [200], f"the check through squid ({server.requests()})")
    check(200 in answered(server, "/listAll.html"), f"the catalogue through squid ({server.requests()})")
    check(1 <= script.fetches <= 2, f"the missing script asked for once: {script.fetches} requests")


def the_update_check_through_the_machines_winhttp_proxy(s):
    """Only the machine's WinHTTP setting names squid; the user's settings
    are the prefix's own (automatic detection, no proxy), which the machine's
    named proxy comes before. The check and the catalogue go through squid."""
    exe = s.install()
    s.publish(exe)
    (s.server_dir / "listAll.html").write_bytes(catalogue(["甲----a.exe"]))
    server = s.through_proxy("serve")
    s.machine_proxy(server.proxy_name)
    s.start()
    main = s.driver.find_window(MAIN_TITLE, visible=True, timeout=60000)
    w = MainWindow.on_screen(s, main)
    w.wait_cells([["甲", "a.exe", NOT_INSTALLED]])
    check_nothing_on_the_origin()
    check_equal(answered(server, "/launcherversion.html"), [200], f"the version file through squid ({server.requests()})")
    check(200 in answered(server, "/listAll.html"), f"the catalogue through squid ({server.requests()})")


def a_proxy_that_asks_for_credentials(s):
    """squid asks credentials for every path: the update window says so
    (not "network error"), and so does each press of retry, one request a
    try; nothing gets through, and no credentials were ever sent. Once the
    user names a proxy that asks nothing, the next retry goes through it."""
    exe = s.install()
    s.publish(exe)
    server = s.through_proxy("serve", auth_paths="^/")
    s.user_proxy(server.proxy_name)
    s.start()
    window = s.update_window()
    hwnd = window["hwnd"]
    s.driver.wait_text(hwnd, STATUS_ID, equals=PROXY_AUTH, timeout=40000)
    s.driver.call("wait_enabled", hwnd=hwnd, id=RETRY_ID, timeout=5000)
    s.screenshot("proxy-auth")
    time.sleep(3)  # a check that asks again on its own would show here
    first = denied(server)
    check(1 <= len(first) <= 2, f"one refused request for the failed check: {first}")

    s.driver.call("click", hwnd=hwnd, id=RETRY_ID)
    s.wait_until(lambda: len(denied(server)) > len(first), 30, "the retry's request")
    s.driver.wait_text(hwnd, STATUS_ID, equals=PROXY_AUTH, timeout=30000)
    s.driver.call("wait_enabled", hwnd=hwnd, id=RETRY_ID, timeout=5000)
    time.sleep(3)
    after = denied(server)
    check(len(after) <= 2 * len(first), f"the retry asked as often as the first check: {first} then {after}")
    check(all(url == ORIGIN + "/launcherversion.html" for url, _ in after), f"only the version file asked: {after}")
    check(all(user == "-" for _, user in after), f"no credentials sent: {after}")
    check_equal([r for r in server.requests() if r[2] != 407], [], "requests that squid let through")
    check_equal(server.origin.requests(), [], "requests that reached the server")
    # The same request with credentials passes: the 407s were the credentials rule's.
    check_equal(server.proxy.fetch_with_credentials(ORIGIN + "/launcherversion.html"), 200,
                "the version file through squid with credentials")

    # The user names another proxy, one that asks nothing: the next retry
    # reads the settings again and goes that way, and the program goes on.
    (s.server_dir / "listAll.html").write_bytes(catalogue(["甲----a.exe"]))
    open_proxy = s.through_proxy("serve")
    s.user_proxy(open_proxy.proxy_name)
    s.driver.call("click", hwnd=hwnd, id=RETRY_ID)
    main = s.driver.find_window(MAIN_TITLE, visible=True, timeout=60000)
    MainWindow.on_screen(s, main).wait_cells([["甲", "a.exe", NOT_INSTALLED]])
    check_equal(answered(open_proxy, "/launcherversion.html"), [200],
                f"the retry through the other proxy ({open_proxy.requests()})")
    check_equal(len(denied(server)), len(after), "no request to the first proxy after the settings changed")


def the_catalogue_behind_a_proxy_that_asks_for_credentials(s):
    """squid asks credentials for the catalogue only: the update check
    passes, the main window's catalogue fetch meets the 407 and the program
    ends with the message box that says so."""
    server = ProxiedServer(s, "serve", auth_paths=r"^/listAll\.html$")
    s.user_proxy(server.proxy_name)
    w = MainWindow(s, catalogue(["甲----a.exe"]), server=server)
    box = s.driver.message_box("错误", pid=w.pid, timeout=60000)
    check_equal(box["text"], PROXY_AUTH, "the catalogue error's text")
    s.screenshot("catalogue-proxy-auth")
    s.driver.call("answer", hwnd=box["hwnd"], button="ok")
    check_equal(w.app.wait(30), 0, "exit code after the message")
    check_equal(answered(server, "/launcherversion.html"), [200], "the update check passed")
    check_equal(denied(server), [(ORIGIN + "/listAll.html", "-")],
                "one refused catalogue request, without credentials (an answer is never asked for again)")


def a_product_behind_a_proxy_that_asks_for_credentials(s):
    """squid asks credentials for one product only: its row says that the
    proxy asked (not "网络错误"), nothing is written, and another product
    still installs."""
    names = ["锁定产品.lnk", "开放产品.lnk"]
    remove_shortcuts(names)
    try:
        server = ProxiedServer(s, "serve", auth_paths=r"^/locked\.exe$")
        s.user_proxy(server.proxy_name)
        w = MainWindow(s, catalogue(["锁定产品----locked.exe", "开放产品----open.exe"]),
                       files={"locked.exe": PRODUCT, "open.exe": PRODUCT}, server=server)
        w.wait_cells([["锁定产品", "locked.exe", NOT_INSTALLED], ["开放产品", "open.exe", NOT_INSTALLED]])
        w.menu(1, DOWNLOAD)
        w.wait_state(1, PROXY_AUTH, timeout=30)
        s.screenshot("product-proxy-auth")
        check(not (INSTALL_DIR / "locked.exe").exists(), "nothing written for the refused product")
        check(not (desktop_dir() / names[0]).exists(), "no shortcut for the refused product")
        w.menu(2, DOWNLOAD)
        w.wait_state(2, INSTALLED, timeout=30)
        check_equal(w.state(1), PROXY_AUTH, "the refused row keeps its text")
        refused = denied(server)
        check(refused and all(r == (ORIGIN + "/locked.exe", "-") for r in refused),
              f"only the refused product met a 407, without credentials: {refused}")
        check(len(refused) <= 2, f"one refused request for the download: {refused}")
    finally:
        remove_shortcuts(names)


if __name__ == "__main__":
    run_scenarios([
        update_catalogue_and_install_through_the_users_proxy,
        update_catalogue_and_install_through_the_users_script,
        a_script_out_of_reach_gives_way_to_the_users_proxy,
        the_update_check_through_the_machines_winhttp_proxy,
        a_proxy_that_asks_for_credentials,
        the_catalogue_behind_a_proxy_that_asks_for_credentials,
        a_product_behind_a_proxy_that_asks_for_credentials,
    ])
