"""End-to-end scenario harness: DAdude.exe under Wine, driven like a person.

Scenario files import what they use from here. The parts: base (folders,
port, texts, checks), wine (prefix, display, program starts, proxy settings
in the registry), driver (the driver program), servers (publish and serve,
nginx, squid, the delaying proxy, the cutting relay), scenario (the runner,
work folders, screenshots, deadlines).

A scenario file (e2e/test_*.py) defines functions that take a Scenario and
calls run_scenarios() with them. Every scenario starts from a clean state: a
fresh work folder below build/e2e-work/<file>/<scenario>/ holding its own copy
of the program and its own server folder. It bounds its own time, and at the
end kills the processes it started (by PID, never by name) and stops its
server; the Wine server that other tests use is left alone.

The programs it needs come from the environment (e2e/CMakeLists.txt sets
them for ctest):
  DADUDE_EXE      the win64 DAdude.exe
  DADUDE_DRIVER   the driver (e2e/driver/driver_win.cpp)
  DADUDE_FIXTURE  the driver's fixture window (only its own scenario)
  DADUDE_PUBLISH  the native dadude-publish; when unset, build/native's
  DADUDE_ICON     the .ico the build drew; when unset, the one in the generated
                  folder beside DADUDE_EXE
  DISPLAY         an X display; when unset or dead, a private Xvfb is started
  DADUDE_E2E_SCREEN  a private display of this size (WxHxDepth) even when DISPLAY works
They run in their own Wine prefix, build/wineprefix-e2e (made on first use).

Only one scenario runs at a time on this machine (the lock /tmp/dadude-port-5173.lock):
they share port 5173, the named single-instance event of the shared Wine
prefix, and the display.

Screenshots go to build/e2e-artifacts/.
"""

from .base import (ARTIFACTS, BUILD, MAIN_TITLE, PORT, RETRY_ID, ROOT, STATUS_ID, UPDATE_TITLE, WORK, ScenarioFailure,
                   check, check_equal, find_publish_tool, required_file, windows_path)
from .driver import Driver, DriverError
from .servers import (CuttingRelay, NginxServer, ProxiedServer, ScriptServer, Server, SquidProxy, _DelayProxy,
                      _wait_port_free, free_port, new_build, publish)
from .scenario import Scenario, ScenarioTimeout, program_icon, run_group, run_scenarios
from .wine import (MACHINE_SETTINGS, PREFIX, PROXY_AUTO_CONFIG, PROXY_AUTO_DETECT, PROXY_DIRECT, PROXY_NAMED,
                   PROXY_SETTINGS_MARK, USER_SETTINGS, WINE64_RUN, App, Display, clear_proxy_settings,
                   machine_winhttp_settings, set_machine_proxy, set_user_proxy, user_connection_settings)
