"""The scenario runner: a fresh work folder per scenario, its programs and
servers, screenshots, its deadline, and the clean-up after it."""

import fcntl
import os
import shutil
import signal
import subprocess
import sys
import time
import traceback
from pathlib import Path

from .base import (ARTIFACTS, BUILD, ROOT, UPDATE_TITLE, WORK, ScenarioFailure, check, check_equal, required_file,
                   windows_path)
from .driver import Driver
from .servers import NginxServer, ProxiedServer, ScriptServer, Server, publish
from .wine import (PROXY_SETTINGS_MARK, App, Display, _draw_frames_in_wine, clear_proxy_settings,
                   set_machine_proxy, set_user_proxy)


def program_icon(exe):
    """The .ico the build drew for the program: DADUDE_ICON, or the one in
    the generated folder of the build that made exe."""
    icon = Path(os.environ.get("DADUDE_ICON") or Path(exe).parent / "generated" / "dadude.ico")
    check(icon.is_file(), f"the program's icon {icon} is missing: set DADUDE_ICON")
    return icon



class Scenario:
    """What one scenario works with. Paths are Linux paths; windows_path()
    converts them for the driver."""

    def __init__(self, group, name, driver, exe, deadline):
        self.name = name
        self.dir = WORK / group / name
        if self.dir.exists():
            shutil.rmtree(self.dir)
        self.dir.mkdir(parents=True)
        self.app_dir = self.dir / "app"
        self.app_dir.mkdir()
        self.server_dir = self.dir / "server"
        self.server_dir.mkdir()
        self.group = group
        self.driver = driver
        self.source_exe = exe
        self.deadline = deadline
        self.apps = []
        self.servers = []
        self.shots = []
        self.proxy_settings = False  # the prefix holds proxy settings of this scenario

    # -- set-up ------------------------------------------------------------
    def install(self, exe=None, name="DAdude.exe"):
        """Copies a build of the program into the scenario's app folder."""
        target = self.app_dir / name
        shutil.copyfile(exe or self.source_exe, target)
        return target

    def publish(self, exe, piece_size=None):
        return publish(exe, self.server_dir, piece_size)

    def nginx(self, folder=None):
        """Serves folder (the scenario's server folder) with nginx."""
        server = NginxServer(folder or self.server_dir, self.dir / f"nginx{len(self.servers)}")
        self.servers.append(server)
        return server.start()

    def server(self, folder=None, delays=None):
        server = Server(folder or self.server_dir, self.dir / f"server{len(self.servers)}.log", delays)
        self.servers.append(server)
        return server.start()

    def through_proxy(self, server_kind="serve", auth_paths=None):
        """Serves the server folder with the real server (server_kind "serve"
        or "nginx") reachable only through squid (ProxiedServer); with
        auth_paths, squid asks credentials for those URL paths."""
        server = ProxiedServer(self, server_kind, auth_paths)
        self.servers.append(server)
        return server.start()

    def user_proxy(self, proxy, bypass="<local>", detect=False, script=None):
        """The user's proxy settings in the prefix name proxy (None: none),
        with automatic detection ticked when detect and the auto-config
        script at URL script when given, until the scenario's clean-up
        removes them."""
        self.proxy_settings = True
        set_user_proxy(proxy, bypass, detect, script)

    def proxy_script(self, script):
        """Serves a proxy auto-config script (ScriptServer) until the
        scenario ends."""
        server = ScriptServer(script)
        self.servers.append(server)
        return server

    def machine_proxy(self, proxy, bypass=""):
        """The machine's WinHTTP proxy in the prefix names proxy, until the
        scenario's clean-up removes it."""
        self.proxy_settings = True
        set_machine_proxy(proxy, bypass)

    def start(self, exe=None, env=None):
        """Starts the installed program (or exe) under Wine, with env's
        variables added to the environment (the program's restarts inherit them)."""
        exe = exe or self.app_dir / "DAdude.exe"
        app = App(exe, self.dir / f"app{len(self.apps)}.log", Path(exe).parent, env)
        self.apps.append(app)
        return app

    def start_process(self, command, env=None):
        """Starts a Linux program (a list of arguments) in the scenario's
        folder; like the programs under Wine, it is killed when the
        scenario ends, whether it passed, failed or ran out of time."""
        app = App(None, self.dir / f"process{len(self.apps)}.log", self.dir, env, command=[str(c) for c in command])
        self.apps.append(app)
        return app

    def app_dir_windows(self):
        return windows_path(self.app_dir)

    # -- looking -----------------------------------------------------------
    def screenshot(self, label):
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        path = ARTIFACTS / f"{self.group}-{self.name}-{label}.png"
        subprocess.run(["import", "-window", "root", str(path)], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=30)
        self.shots.append(path)
        return path

    def check_icon(self, window, label):
        """The program carries its icon in every size, and the window shows
        it: its title bar holds the 16-pixel image of the icon the build drew
        (which no stock icon looks like). Saves the screenshot it looks at."""
        exe = windows_path(self.app_dir / "DAdude.exe")
        sizes = self.driver.call("exe_icon", path=exe)["sizes"]
        check_equal(sorted(sizes), [16, 24, 32, 48, 256], "the sizes of the program's icon")
        shot = self.screenshot(label)
        x, y = self.driver.call("rect", hwnd=window["hwnd"])["window"][:2]
        caption = self.dir / f"{label}-caption.png"
        subprocess.run(["convert", str(shot), "-crop", f"40x40+{max(x, 0)}+{max(y, 0)}", "+repage", str(caption)],
                       check=True, timeout=30)
        small = self.dir / "icon-16.png"
        subprocess.run(["convert", f"{program_icon(self.source_exe)}[0]", str(small)], check=True, timeout=30)
        # Drawn as stored, the image matches exactly; a little fuzz allows for
        # a display that rounds colours.
        found = subprocess.run(["compare", "-metric", "AE", "-fuzz", "3%", "-subimage-search", str(caption),
                                str(small), "null:"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                               timeout=60)
        check(found.returncode == 0 and found.stderr.split()[:1] == ["0"],
              f"the title bar of {window['title']!r} shows the program's icon (compare: {found.stderr.strip()}; "
              f"screenshot {shot})")

    def remaining(self):
        return self.deadline - time.time()

    def update_window(self, timeout=30000, **fields):
        """The visible update window of this scenario's program."""
        return self.driver.find_window(UPDATE_TITLE, timeout=timeout, **fields)

    def wait_replaced_by(self, window, new_exe):
        """Waits for the update window's program to go, as a self-update
        ends it, and checks that it ended well with new_exe in its place."""
        self.driver.call("watch", pid=window["pid"])
        self.driver.call("wait_gone", hwnd=window["hwnd"], timeout=60000)
        check_equal(self.driver.call("wait_exit", pid=window["pid"], timeout=15000)["exit_code"], 0,
                    "old build's exit code")
        check_equal((self.app_dir / "DAdude.exe").read_bytes(), Path(new_exe).read_bytes(), "the update went through")

    def wait_until(self, condition, timeout, what, interval=0.1):
        end = time.time() + timeout
        while time.time() < end:
            if condition():
                return
            time.sleep(interval)
        raise ScenarioFailure(f"timed out after {timeout} s waiting for {what}")

    # -- clean-up ----------------------------------------------------------
    def clean_up(self):
        if self.driver:
            try:
                self.driver.call("kill_under", check_ok=False, dir=windows_path(self.dir))
            except (ScenarioFailure, OSError, ValueError):  # a driver that died: the apps are killed below
                pass
        for app in self.apps:
            app.kill()
        try:
            for server in self.servers:
                server.stop()
        finally:
            # The prefix is shared by every later scenario.
            if self.proxy_settings:
                clear_proxy_settings()



class ScenarioTimeout(BaseException):
    """A scenario's time is up. Raised by the runner's alarm in the thread
    that runs the scenario, wherever it waits (a sleep, a driver call, a
    subprocess); a BaseException, so that a scenario's own "except
    Exception" or "except ScenarioFailure" does not swallow it."""


def _time_up(signum, frame):
    raise ScenarioTimeout()


def run_one(group, function, scenario, time_limit, driver=None):
    """Runs one scenario function within time_limit seconds (its Scenario's
    deadline); prints its verdict and returns True when it passed. A
    scenario over its time is stopped where it waits and reported FAIL; the
    driver is started afresh (a call in flight is dropped with it), and the
    scenario's programs and servers are stopped as after any scenario."""
    name = function.__name__
    started = time.time()
    lost_driver = None
    previous = signal.signal(signal.SIGALRM, _time_up)
    try:
        try:
            signal.setitimer(signal.ITIMER_REAL, max(scenario.deadline - time.time(), 0.001))
            try:
                function(scenario)
            finally:
                signal.setitimer(signal.ITIMER_REAL, 0)
            print(f"PASS {group}.{name} ({time.time() - started:.1f} s)", flush=True)
            return True
        except ScenarioTimeout:
            error = ScenarioFailure(f"over its time limit of {time_limit} s (stopped after "
                                    f"{time.time() - started:.1f} s); its programs and servers were killed "
                                    "and the driver started afresh")
            trace = traceback.format_exc()  # where it was waiting
            if driver:
                try:
                    driver.restart()
                except ScenarioFailure as restart_failure:
                    lost_driver = restart_failure
        except Exception as failure:  # every failure is reported, the next scenario still runs
            error = failure
            trace = None if isinstance(failure, ScenarioFailure) else traceback.format_exc()
        try:
            shot = scenario.screenshot("failure")
        except Exception:
            shot = None
        print(f"FAIL {group}.{name}: {error}", flush=True)
        if trace:
            print(trace, end="", file=sys.stderr, flush=True)
        print(f"     work folder {scenario.dir}" + (f", screenshot {shot}" if shot else ""), flush=True)
        if lost_driver:  # no later scenario can run
            raise lost_driver
        return False
    finally:
        signal.signal(signal.SIGALRM, previous)
        scenario.clean_up()


def run_group(group, scenarios, time_limit, exe, driver, wanted=()):
    """Runs each scenario function (those named in wanted, when any) with a
    fresh Scenario; returns the names of those that failed."""
    failures = []
    for function in scenarios:
        name = function.__name__
        if wanted and name not in wanted:
            continue
        scenario = Scenario(group, name, driver, exe, time.time() + time_limit)
        if not run_one(group, function, scenario, time_limit, driver):
            failures.append(name)
    return failures


def run_scenarios(scenarios, time_limit=240):
    """Runs each scenario function with a fresh Scenario, each within
    time_limit seconds; prints one verdict line each and exits non-zero when
    any failed. Command-line arguments select scenarios by name."""
    group = Path(sys.argv[0]).stem
    wanted = set(sys.argv[1:])
    BUILD.mkdir(exist_ok=True)
    # Port 5173 and the display are the machine's, not the checkout's: so is the lock.
    lock = open("/tmp/dadude-port-5173.lock", "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    display = Display()
    failures = []
    driver = None
    try:
        exe_variable = getattr(sys.modules["__main__"], "EXE_VARIABLE", "DADUDE_EXE")
        exe = required_file(exe_variable)
        (WORK / group).mkdir(parents=True, exist_ok=True)
        # Made once, before anything waits on a Wine start: on a busy machine
        # the first set-up of a prefix takes minutes.
        made = subprocess.run([str(ROOT / "scripts" / "wine-prefix")], stdout=subprocess.DEVNULL, timeout=1800)
        check(made.returncode == 0, "the scenarios' Wine prefix could not be made")
        _draw_frames_in_wine()
        if PROXY_SETTINGS_MARK.exists():  # left by a run that was killed
            clear_proxy_settings()
        driver = Driver(required_file("DADUDE_DRIVER"), WORK / group / "driver.log")
        failures = run_group(group, scenarios, time_limit, exe, driver, wanted)
    except ScenarioFailure as error:
        failures.append("set-up")
        print(f"FAIL {group} set-up: {error}", flush=True)
    finally:
        if driver:
            driver.close()
        # Lets this prefix's Wine server end with its last process before the
        # display goes, so the next run starts a desktop on its own display.
        try:
            subprocess.run(["/usr/lib/wine/wineserver", "-w"], timeout=60)
        except subprocess.TimeoutExpired:
            print("note: the scenarios' Wine server is still running", flush=True)
        display.close()
    if failures:
        print(f"{group}: {len(failures)} failed: {', '.join(failures)}", flush=True)
        sys.exit(1)
    print(f"{group}: all passed", flush=True)
