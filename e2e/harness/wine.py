"""Wine for the scenarios: their prefix, the display its windows go to, one
start of a program, and the proxy settings kept in the prefix's registry."""

import os
import struct
import subprocess
import tempfile
import time
from pathlib import Path

from .base import BUILD, ROOT, ScenarioFailure, check, windows_path

WINE64_RUN = ROOT / "scripts" / "wine64-run"
# A Wine prefix of the scenarios' own: its desktop process is started by a
# scenario, on the scenario's display, and it ends with the last scenario
# process (see run_scenarios); a prefix that other tests also start programs
# in could hold a desktop bound to no display or to one that is gone.
# DADUDE_E2E_PREFIX names another one (the win32 smoke test has its own).
PREFIX = Path(os.environ.get("DADUDE_E2E_PREFIX") or BUILD / "wineprefix-e2e")
os.environ["WINEPREFIX"] = str(PREFIX)
# Wine reads Unix file names and its command line in the locale's character
# set: folders named in any language (test_update.py) need a UTF-8 one, also
# on a machine whose environment names no locale.
if "UTF" not in (os.environ.get("LC_ALL") or os.environ.get("LC_CTYPE") or os.environ.get("LANG") or "").upper():
    os.environ["LC_CTYPE"] = "C.UTF-8"


def _display_alive(display):
    return subprocess.run(["xdpyinfo"], env={**os.environ, "DISPLAY": display},
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


class Display:
    """The X display for Wine's windows: the given one, or a private Xvfb."""

    def __init__(self):
        self.process = None
        display = os.environ.get("DISPLAY")
        # DADUDE_E2E_SCREEN asks for a private display of that size (WxHxDepth).
        screen = os.environ.get("DADUDE_E2E_SCREEN")
        if display and _display_alive(display) and not screen:
            self.name = display
            return
        for n in range(121, 160):
            if Path(f"/tmp/.X11-unix/X{n}").exists() or Path(f"/tmp/.X{n}-lock").exists():
                continue
            self.process = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", screen or "1280x800x24", "-nolisten", "tcp"],
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.name = f":{n}"
            for _ in range(50):
                if _display_alive(self.name):
                    os.environ["DISPLAY"] = self.name
                    return
                time.sleep(0.1)
            self.process.kill()
        raise ScenarioFailure("could not start Xvfb")

    def close(self):
        if self.process:
            self.process.terminate()
            self.process.wait(10)



class App:
    """One start of a program under Wine (the Linux process is the Windows
    one); with command, a Linux program a scenario starts beside it."""

    def __init__(self, exe, log_path, cwd, env=None, command=None):
        self.log_path = Path(log_path)
        self.log = open(log_path, "ab")
        self.process = subprocess.Popen(command or [str(WINE64_RUN), str(exe)], cwd=str(cwd), stdout=self.log,
                                        stderr=subprocess.STDOUT, env={**os.environ, **(env or {})})

    def wait(self, timeout):
        """The exit code, or None when still running after timeout seconds."""
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def running(self):
        return self.process.poll() is None

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(10)
        self.log.close()



def _draw_frames_in_wine():
    """Has Wine draw the windows' frames and titles itself: there is no window
    manager on the virtual display, so screenshots would show bare client areas."""
    marker = PREFIX / ".dadude-e2e-frames"
    if marker.exists():
        return
    subprocess.run(["/usr/lib/wine/wine64", "reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed",
                    "/d", "N", "/f"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    subprocess.run(["/usr/lib/wine/wineserver", "-w"], timeout=120)
    marker.touch()



INTERNET_SETTINGS = r"Software\Microsoft\Windows\CurrentVersion\Internet Settings"
USER_SETTINGS = "HKEY_CURRENT_USER\\" + INTERNET_SETTINGS
MACHINE_SETTINGS = "HKEY_LOCAL_MACHINE\\" + INTERNET_SETTINGS
PROXY_DIRECT, PROXY_NAMED, PROXY_AUTO_CONFIG, PROXY_AUTO_DETECT = 1, 2, 4, 8
# Set while a scenario's proxy settings are in the prefix: a run that was
# killed before it could remove them leaves it, and the next run removes them.
PROXY_SETTINGS_MARK = PREFIX / ".dadude-e2e-proxy-settings"


def _counted_text(text):
    data = text.encode("ascii")
    return struct.pack("<I", len(data)) + data


def user_connection_settings(flags, proxy="", bypass="", auto_config_url=""):
    """The user's settings as the system's settings dialog stores them
    (Connections\\DefaultConnectionSettings): a version, a change counter and
    the flags, then the proxy, the bypass list and the auto-config URL, each
    a length and ANSI text, then 32 zero bytes."""
    return (struct.pack("<III", 0x46, 1, flags) + _counted_text(proxy) + _counted_text(bypass)
            + _counted_text(auto_config_url) + bytes(32))


def machine_winhttp_settings(proxy, bypass=""):
    """The machine's WinHTTP proxy as "netsh winhttp set proxy" stores it
    (Connections\\WinHttpSettings, written by WinHttpSetDefaultProxyConfiguration)."""
    return struct.pack("<III", 0x18, 0, PROXY_NAMED) + _counted_text(proxy) + _counted_text(bypass)


def _reg_import(lines):
    """Imports registry lines with the prefix's own reg."""
    text = "Windows Registry Editor Version 5.00\r\n\r\n" + "\r\n".join(lines) + "\r\n"
    fd, name = tempfile.mkstemp(suffix=".reg")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(text.encode("utf-16"))  # regedit 5 files are UTF-16 with a byte-order mark
        result = subprocess.run(["/usr/lib/wine/wine64", "reg", "import", windows_path(name)],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                env={**os.environ, "WINEDEBUG": "-all"}, timeout=300)
        check(result.returncode == 0,
              f"reg import failed: {result.stdout.decode('utf-8', 'replace')} ({lines})")
    finally:
        os.unlink(name)


def _reg_binary(data):
    return "hex:" + ",".join(f"{b:02x}" for b in data)


def set_user_proxy(proxy, bypass="<local>", detect=False, script=None):
    """The user's settings name proxy (automatic detection ticked too when
    detect; the auto-config script at URL script too when given), or with
    proxy None name none, as the system's dialog writes them: the binary
    value that WinHTTP reads, and ProxyEnable, ProxyServer, ProxyOverride
    and AutoConfigURL beside it."""
    PROXY_SETTINGS_MARK.touch()
    flags = PROXY_DIRECT | (PROXY_AUTO_DETECT if detect else 0) | (PROXY_AUTO_CONFIG if script else 0)
    if proxy is None:
        blob = user_connection_settings(flags, auto_config_url=script or "")
        values = ['"ProxyEnable"=dword:00000000']
    else:
        blob = user_connection_settings(flags | PROXY_NAMED, proxy, bypass, script or "")
        values = ['"ProxyEnable"=dword:00000001', f'"ProxyServer"="{proxy}"', f'"ProxyOverride"="{bypass}"']
    values.append(f'"AutoConfigURL"="{script}"' if script else '"AutoConfigURL"=-')
    _reg_import([f"[{USER_SETTINGS}\\Connections]", f'"DefaultConnectionSettings"={_reg_binary(blob)}', "",
                 f"[{USER_SETTINGS}]", *values])


def set_machine_proxy(proxy, bypass=""):
    """The machine's WinHTTP proxy names proxy."""
    PROXY_SETTINGS_MARK.touch()
    _reg_import([f"[{MACHINE_SETTINGS}\\Connections]",
                 f'"WinHttpSettings"={_reg_binary(machine_winhttp_settings(proxy, bypass))}'])


def clear_proxy_settings():
    """Removes every proxy setting that set_user_proxy and set_machine_proxy
    write: without them Wine's WinHTTP goes direct, as every other scenario
    expects."""
    _reg_import([f"[{USER_SETTINGS}\\Connections]", '"DefaultConnectionSettings"=-', "",
                 f"[{USER_SETTINGS}]", '"ProxyEnable"=-', '"ProxyServer"=-', '"ProxyOverride"=-', '"AutoConfigURL"=-', "",
                 f"[{MACHINE_SETTINGS}\\Connections]", '"WinHttpSettings"=-'])
    PROXY_SETTINGS_MARK.unlink(missing_ok=True)

