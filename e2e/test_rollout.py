"""Staged rollout, halt, pull and channels, end to end, in a build made with a
vendor key: twenty PCs (twenty machine numbers in one prefix, each PC its own
folder and its own copy of the exe) against one server. A bad build staged
at 25 % reaches exactly the PCs whose slice is in the rollout; a halt stops
it reaching more while the PCs that took it keep it; a pull puts the good
build back, re-stamped above the bad one, on every PC that took the bad one;
a PC on the beta channel takes the beta build and no other PC does. The
server's folder is written by dadude-publish alone (publish, --rollout,
halt, pull, --channel). The test computes who is in the slice itself, with the hash written out below. Run
against the keyed DAdude.exe that test_signed_update.py takes."""

import hashlib
import shutil
import struct
import subprocess
import time
from pathlib import Path

from harness import MAIN_TITLE, ScenarioFailure, check, check_equal, find_publish_tool, run_scenarios, windows_path
from test_signed_update import fresh_key, running_release, serve_catalogue, wine_console, with_release

MACHINE_KEY = "HKEY_LOCAL_MACHINE\\Software\\DAdude"
USER_KEY = "HKEY_CURRENT_USER\\Software\\DAdude"
PCS = 20
PERCENT = 25
RELEASE_TAG = b"DAdude build release "


def slice_of(machine, release):
    """The PC's slice of a release: SHA-256 of the machine number and the
    release, each as 8 bytes least significant first; the digest's first 8
    bytes as a number, most significant first, modulo 10,000."""
    digest = hashlib.sha256(machine.to_bytes(8, "little") + release.to_bytes(8, "little")).digest()
    return int.from_bytes(digest[:8], "big") % 10000


def in_rollout(machine, release, percent):
    return slice_of(machine, release) < percent * 100


def machine_numbers(release):
    """Twenty 64-bit machine numbers of which five are in the 25 % slice of
    release: a slice of 4 to 6 keeps the scenario short."""
    inside, outside = [], []
    candidate = 0x5DEECE66D
    while len(inside) < 5 or len(outside) < PCS - 5:
        candidate = (candidate * 6364136223846793005 + 1442695040888963407) % 2**64
        (inside if in_rollout(candidate, release, PERCENT) else outside).append(candidate)
    numbers = inside[:5] + outside[:PCS - 5]
    return sorted(numbers)


def pe_checksum(data, at):
    """The PE checksum of data whose checksum field is at offset at, as the
    linker computes it: the file's 16-bit words (the field counted as 0)
    summed with their carries folded back, plus the file's length."""
    total = 0
    padded = data + b"\0" * (len(data) % 2)
    for i in range(0, len(padded), 2):
        if i in (at, at + 2):
            continue
        total = total + (padded[i] | padded[i + 1] << 8)
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def restamped(exe, destination, release):
    """What a pull publishes: the same build under another release number,
    the digits after the release marker changed and the PE checksum
    computed again over the new bytes."""
    data = bytearray(Path(exe).read_bytes())
    start = data.find(RELEASE_TAG) + len(RELEASE_TAG)
    data[start:start + 20] = b"%020d" % release
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    field = pe + 24 + 64
    if struct.unpack_from("<I", data, field)[0] != 0:
        struct.pack_into("<I", data, field, pe_checksum(bytes(data), field))
    Path(destination).write_bytes(bytes(data))
    return Path(destination)


class ServerLayout:
    """The server's folder, written only by the publishing tool with one copy
    of the test vendor key (so its record of the releases signed holds every
    build published here, as a pull needs)."""

    def __init__(self, s):
        self.s = s
        self.root = s.server_dir
        self.key = fresh_key(s)

    def tool(self, *args):
        result = subprocess.run([str(find_publish_tool()), *args, "--out", str(self.root), "--key", str(self.key)],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        check(result.returncode == 0, f"dadude-publish {' '.join(args)} failed: {result.stdout}")
        return result.stdout

    def version(self, folder=""):
        return (self.root / folder / "launcherversion.html").read_text("ascii")

    def publish(self, exe, channel=""):
        self.tool("publish", "--exe", str(exe), *(["--channel", channel] if channel else []))

    def stage(self, exe, percent):
        self.tool("publish", "--exe", str(exe), "--rollout", str(percent))

    def halt(self):
        self.tool("halt")

    def pull(self, previous):
        self.tool("pull", "--exe", str(previous))


def qword(value):
    return "hex(b):" + ",".join(f"{b:02x}" for b in value.to_bytes(8, "little"))


def parse_qword(value):
    check(value.startswith("hex(b):"), f"a REG_QWORD: {value}")
    return int.from_bytes(bytes(int(b, 16) for b in value[len("hex(b):"):].split(",")), "little")


def parse_string(value):
    check(len(value) >= 2 and value[0] == value[-1] == '"', f"a REG_SZ: {value}")
    return value[1:-1]


class PC:
    """One PC: its folder and exe, and what its registry holds between its
    starts (the machine's values; the user's key is emptied before each
    start, so the machine's record is the floor)."""

    def __init__(self, s, index, machine, exe, release):
        self.index = index
        self.machine = machine
        self.dir = s.dir / f"pc{index:02d}"
        self.dir.mkdir()
        shutil.copyfile(exe, self.dir / "DAdude.exe")
        self.record = (release, "")  # the release it took and the base it took it from
        self.channel = None

    def exe(self):
        return (self.dir / "DAdude.exe").read_bytes()

    def log(self):
        log = self.dir / "DAdude.exe.log"
        return log.read_text("ascii", "replace") if log.exists() else ""


def load_registry(s, pc):
    """The PC's machine values under HKLM, nothing under HKCU."""
    lines = ["REGEDIT4", "", f"[-{MACHINE_KEY}]", f"[-{USER_KEY}]", "", f"[{MACHINE_KEY}]",
             f'"MachineNumber"={qword(pc.machine)}']
    release, taken = pc.record
    if release is not None:
        lines.append(f'"AcceptedRelease"={qword(release)}')
    if taken is not None:
        lines.append(f'"AcceptedFrom"="{taken}"')
    if pc.channel is not None:
        lines.append(f'"Channel"="{pc.channel}"')
    reg = s.dir / "pc.reg"
    reg.write_text("\r\n".join(lines) + "\r\n", "ascii")
    code, output = wine_console("reg", "import", windows_path(reg))
    check(code == 0, f"reg import: {output}")


def save_registry(s, pc):
    """Keeps what the PC's run left under HKLM for its next start."""
    exported = s.dir / "pc-export.reg"
    # Wine's reg.exe now and then ends without a word and without the file
    # on a loaded machine; a second and third try read the same values.
    for attempt in range(3):
        exported.unlink(missing_ok=True)
        code, output = wine_console("reg", "export", MACHINE_KEY, windows_path(exported), "/y")
        if code == 0 and exported.exists():
            break
        time.sleep(1)
    check(code == 0 and exported.exists(), f"reg export: exit code {code}, {output!r}, 3 attempts")
    raw = exported.read_bytes()
    text = raw.decode("utf-16") if raw.startswith(b"\xff\xfe") else raw.decode("utf-8", "replace")
    values = {}
    for line in text.splitlines():
        if line.startswith('"') and '"=' in line:
            name, value = line[1:].split('"=', 1)
            values[name] = value
    check_equal(parse_qword(values.get("MachineNumber", "")), pc.machine, f"PC {pc.index}'s machine number")
    check_equal(parse_string(values["Channel"]) if "Channel" in values else None, pc.channel,
                f"PC {pc.index}'s channel")
    pc.record = (parse_qword(values["AcceptedRelease"]) if "AcceptedRelease" in values else None,
                 parse_string(values["AcceptedFrom"]) if "AcceptedFrom" in values else None)


def start_pc(s, pc, server, expected_exe, what):
    """One start of the PC, until its outcome is certain: the main window
    shown with expected_exe in place (a PC that updates shows it from the
    restarted build). Returns the paths the server was asked for."""
    load_registry(s, pc)
    before = len(server.paths())
    app = s.start(pc.dir / "DAdude.exe")
    try:
        main = s.driver.find_window(MAIN_TITLE, visible=True, timeout=40000)
    except Exception as error:
        raise ScenarioFailure(f"PC {pc.index} ({what}): no main window: {error}; log {pc.log()!r}") from error
    check_equal(pc.exe(), Path(expected_exe).read_bytes(), f"PC {pc.index} ({what}) runs")
    s.driver.call("watch", pid=main["pid"])
    s.driver.call("close", hwnd=main["hwnd"])
    check_equal(s.driver.call("wait_exit", pid=main["pid"], timeout=15000)["exit_code"], 0,
                f"PC {pc.index}'s exit code")
    check(app.wait(15) is not None, f"PC {pc.index}'s first process ends")
    save_registry(s, pc)
    return server.paths()[before:]


def layout_version_of(exe):
    return hashlib.md5(Path(exe).read_bytes()).hexdigest()


def under(paths, folder):
    return [p for p in paths if p.startswith(folder)]


def phases(s):
    release = running_release(s)
    good = with_release(s.source_exe, s.dir / "good.exe", release + 1, "good")
    bad = with_release(s.source_exe, s.dir / "bad.exe", release + 2, "bad")
    pulled = restamped(good, s.dir / "good-again.exe", release + 3)
    beta = with_release(s.source_exe, s.dir / "beta.exe", release + 4, "beta")

    layout = ServerLayout(s)
    layout.publish(good)
    layout.stage(bad, PERCENT)
    check_equal(layout.version(), layout_version_of(good), "the current files stay the good build's")
    serve_catalogue(s)
    server = s.server()

    numbers = machine_numbers(release + 2)
    # Every PC took the good build from the default channel.
    pcs = [PC(s, i, machine, good, release + 1) for i, machine in enumerate(numbers)]
    in_slice = [pc for pc in pcs if in_rollout(pc.machine, release + 2, PERCENT)]
    check(4 <= len(in_slice) <= 6, f"{len(in_slice)} PCs in the slice")
    late = in_slice[-1]  # starts only after the halt

    print(f"  (a) {PERCENT} %: PCs {[pc.index for pc in in_slice]} are in the slice", flush=True)
    for pc in pcs:
        if pc is late:
            continue
        taking = pc in in_slice
        paths = start_pc(s, pc, server, bad if taking else good, "staged at 25 %")
        check("/launcherrollout.html" in paths, f"PC {pc.index} reads the rollout statement: {paths}")
        if taking:
            check("/staged/launchersign.html" in paths and under(paths, "/staged/files/"),
                  f"PC {pc.index} takes the staged build from the staged folder: {paths}")
            check_equal(pc.record, (release + 2, "/staged"), f"PC {pc.index}'s record")
        else:
            check_equal(under(paths, "/staged/"), [], f"PC {pc.index}, out of the slice, asks nothing below /staged")
            check_equal(pc.record, (release + 1, ""), f"PC {pc.index}'s record")
        check_equal(pc.log(), "", f"PC {pc.index} logs nothing")

    print("  (b) halt", flush=True)
    layout.halt()
    paths = start_pc(s, late, server, good, "in the slice, started after the halt")
    check_equal(under(paths, "/staged/"), [], "the late PC asks nothing below /staged")
    took_bad = [pc for pc in in_slice if pc is not late]
    for pc in took_bad[:2]:
        paths = start_pc(s, pc, server, bad, "took the staged build before the halt")
        check("/staged/launchersign.html" in paths, f"PC {pc.index} is current below /staged: {paths}")
        check_equal(pc.log(), "", f"PC {pc.index} logs nothing")

    print("  (c) pull", flush=True)
    layout.pull(good)
    check(not (s.server_dir / "launcherrollout.html").exists() and not (s.server_dir / "staged").exists(),
          "the pull removes the rollout statement and the staged folder")
    for pc in took_bad:
        paths = start_pc(s, pc, server, pulled, "took the bad build, after the pull")
        check_equal(pc.record, (release + 3, ""), f"PC {pc.index}'s record after the pull")
        check_equal(pc.log(), "", f"PC {pc.index} logs nothing")

    print("  (d) beta", flush=True)
    layout.publish(beta, channel="beta")
    on_beta, other = took_bad[0], took_bad[1]
    on_beta.channel = "beta"
    paths = start_pc(s, on_beta, server, beta, "on beta")
    check("/beta/launcherrollout.html" in paths and "/beta/launchersign.html" in paths and
          under(paths, "/beta/files/"), f"PC {on_beta.index} reads below /beta: {paths}")
    check_equal(on_beta.record, (release + 4, "/beta"), "the beta PC's record")
    paths = start_pc(s, other, server, pulled, "on the default channel")
    check_equal(under(paths, "/beta/"), [], f"PC {other.index} asks nothing below /beta")

    # A name that is no channel: ignored with a line in the log.
    other.channel = "../beta"
    paths = start_pc(s, other, server, pulled, "a channel that is no name")
    check_equal(under(paths, "/beta/"), [], f"PC {other.index} asks nothing below /beta")
    check("names no channel" in other.log(), f"the log says the channel was ignored: {other.log()!r}")

    # Back from beta to the default channel, whose release is lower: the PC
    # waits quietly for one above the beta release it took.
    on_beta.channel = None
    start_pc(s, on_beta, server, beta, "left beta")
    check("waiting for a release above it" in on_beta.log(), f"the log says why: {on_beta.log()!r}")
    check_equal(on_beta.record, (release + 4, "/beta"), "the record stays")


def clean_registry():
    for key in (MACHINE_KEY, USER_KEY):
        wine_console("reg", "delete", key, "/f")


def rollout_halt_pull_and_channels(s):
    try:
        phases(s)
    finally:
        clean_registry()


if __name__ == "__main__":
    run_scenarios([rollout_halt_pull_and_channels], time_limit=420)
