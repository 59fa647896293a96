"""What every part of the scenario harness shares: the checkout's folders,
the port, the texts the program shows, and the checks a scenario makes."""

import hashlib
import os
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent.parent
BUILD = ROOT / "build"
WORK = BUILD / "e2e-work"
ARTIFACTS = BUILD / "e2e-artifacts"
PORT = 5173

# Texts the program shows, as Python strings (the driver speaks UTF-8).
UPDATE_TITLE = "检查更新"
MAIN_TITLE = "DAdude"
STATUS_ID = 101
RETRY_ID = 102


class ScenarioFailure(Exception):
    """A check of a scenario failed; the message says what was expected."""


def check(condition, message):
    if not condition:
        raise ScenarioFailure(message)


def _show(value):
    if isinstance(value, bytes) and len(value) > 48:
        return f"<{len(value)} bytes, MD5 {hashlib.md5(value).hexdigest()}>"
    return repr(value)


def check_equal(actual, expected, what):
    if actual != expected:
        raise ScenarioFailure(f"{what}: expected {_show(expected)}, got {_show(actual)}")


def windows_path(path):
    """The path of a Linux file as Wine's Z: drive shows it."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def find_publish_tool():
    tool = os.environ.get("DADUDE_PUBLISH")
    if tool and Path(tool).is_file():
        return Path(tool).resolve()
    candidate = BUILD / "native" / "publish" / "dadude-publish"
    if candidate.is_file():
        return candidate
    raise ScenarioFailure("dadude-publish not found: set DADUDE_PUBLISH or build the native preset first")


def required_file(variable):
    value = os.environ.get(variable)
    if not value or not Path(value).is_file():
        raise ScenarioFailure(f"{variable} does not name a file (got {value!r})")
    return Path(value).resolve()

