"""A DLL beside the exe never runs in it. Windows looks for the DLLs a program
imports, or loads by bare name, in the program's own folder first (unless
they are KnownDLLs); DAdude runs elevated from wherever it was saved, so a
winhttp.dll that lands beside it in a Downloads folder would run inside it.

Wine prefers its own builtin DLLs, which hides that: WINEDLLOVERRIDES
"name=n,b" makes it take a native DLL wherever the search finds one first,
as Windows does. The planted DLLs (e2e/planted) leave a marker file when
loaded; a program that imports winhttp.dll (the probe) shows that the
set-up would catch the fault."""

import re
import shutil

from harness import check, check_equal, new_build, required_file, run_scenarios
from test_catalogue import LIST_ID, NOT_INSTALLED
from test_update import restarted_main_window, serve_catalogue, wait_for_update

# The DLLs outside the KnownDLLs that the program asks for by name in this
# scenario (the update check and the product list load winhttp.dll; the
# signature checks' wintrust.dll and bcrypt.dll are asked for only by a build
# with a vendor key or by the maintenance tools, so a copy planted under
# those names here would prove nothing). The scenario checks in Wine's
# loader trace that the program really loaded each of them, from System32:
# a name it never asks for fails the scenario instead of passing unseen.
# Not crypt32.dll and bcrypt.dll in any case: Wine's own winhttp.dll
# delay-loads crypt32.dll (which imports bcrypt.dll) through a search that
# ignores the process's default DLL directories, so under Wine planted
# copies of those two run whatever the program does (traced with
# WINEDEBUG=+loaddll: "Loaded ...\\app\\bcrypt.dll ... native" right after
# Wine's winhttp.dll). Windows' loader searches as SetDefaultDllDirectories
# says, delay-loads included.
PLANTED = ["winhttp.dll"]
SEARCH_AS_WINDOWS = {
    "WINEDLLOVERRIDES": "mscoree,mshtml=;" + ",".join(name[:-len(".dll")] for name in PLANTED) + "=n,b",
}
# The same, with the loader's trace of every DLL the program loads.
TRACED = {**SEARCH_AS_WINDOWS, "WINEDEBUG": "-all,+loaddll"}
LOADED = re.compile(r'trace:loaddll:\S* Loaded L"([^"]+)"')


def plant(folder):
    dll = required_file("DADUDE_PLANTED_DLL")
    for name in PLANTED:
        shutil.copyfile(dll, folder / name)


def loaded_dlls(app):
    """The DLL files (lower case Windows paths) that Wine's loader trace in
    app's log says were loaded."""
    text = app.log_path.read_text(encoding="utf-8", errors="replace")
    return {match.group(1).replace("\\\\", "\\").lower() for match in LOADED.finditer(text)}


def check_asked_from_system32(app, what):
    """Each planted name was loaded by app, and from System32."""
    loaded = loaded_dlls(app)
    for name in PLANTED:
        check(any(path.endswith("\\system32\\" + name) for path in loaded),
              f"{what} loaded {name} from System32 (the loader's trace shows {sorted(loaded)})")


def markers(folder):
    """The planted DLLs that were loaded (in lower case: the marker takes the
    letter case of the name the loader asked for), each with the programs
    that loaded it."""
    return {path.name.lower(): path.read_text(errors="replace").split() for path in sorted(folder.glob("*.loaded"))}


def a_dll_beside_the_exe_never_runs_through_an_update_and_the_product_list(s):
    s.install()
    plant(s.app_dir)
    # The set-up shows the fault where it exists: a program in the same
    # folder that imports winhttp.dll takes the planted one.
    probe = s.app_dir / "probe.exe"
    shutil.copyfile(required_file("DADUDE_PROBE"), probe)
    exit_code = s.start(probe, env=SEARCH_AS_WINDOWS).wait(60)
    check_equal(list(markers(s.app_dir)), ["winhttp.dll.loaded"],
                f"planted DLLs that the probe (exit code {exit_code}) loaded")
    for marker in s.app_dir.glob("*.loaded"):
        marker.unlink()
    probe.unlink()

    new = new_build(s.source_exe, s.dir / "new.exe", "beside-planted-dlls")
    s.publish(new)
    serve_catalogue(s)
    s.server()
    program = s.start(env=TRACED)
    window = s.update_window()
    check_equal(markers(s.app_dir), {}, "planted DLLs loaded by the program at its start")
    s.driver.call("watch", pid=window["pid"])
    try:
        wait_for_update(s, window)
    finally:
        # A planted winhttp.dll that was loaded also breaks the update (it
        # has none of the functions): that is the fault to name first.
        check_equal(markers(s.app_dir), {}, "planted DLLs loaded by the program through its update")
    exit_code = s.driver.call("wait_exit", pid=window["pid"], timeout=15000)["exit_code"]
    check_equal(exit_code, 0, "the old build's exit code")
    # The update went through winhttp.dll: the one from System32, not the
    # one beside the program.
    check_asked_from_system32(program, "the program")
    check_equal((s.app_dir / "DAdude.exe").read_bytes(), new.read_bytes(), "the exe is the new build")

    main = restarted_main_window(s, window)
    expected = [["测试产品", "test.exe", NOT_INSTALLED]]
    last = []

    def listed():
        last[:] = s.driver.call("lv_cells", hwnd=main["hwnd"], id=LIST_ID)["cells"]
        return last == expected
    s.wait_until(listed, 30, f"the restarted build's product list {expected} (last seen {last})")
    check_equal(markers(s.app_dir), {}, "planted DLLs loaded by the program through its update and restart")
    check(all((s.app_dir / name).exists() for name in PLANTED), "the planted DLLs are still there")


if __name__ == "__main__":
    run_scenarios([a_dll_beside_the_exe_never_runs_through_an_update_and_the_product_list])
