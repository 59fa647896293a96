"""Which failures of a 32-bit smoke attempt are worth another attempt.

32-bit Wine runs emulated here, and the emulation has been seen to crash or
stall a start now and then without the program being at fault: the program
gone before its window appeared, a window that never came, a download that
never ended. Those, and only those, come and go. A fault that would repeat
the same way on every attempt is reported at once instead: a library the
loader cannot find, a loader that cannot start, an exe that cannot be read,
or any wrong result.
"""

import re

# Lines by which Wine says that a program cannot start at all.
REPEATING_LOG_LINE = re.compile(
    r"could not load \S+, status [0-9a-f]{8}"   # the loader: kernel32 or ntdll missing
    r"|err:module:\S+ .*not found"              # an imported library missing
    r"|wine: cannot find "                      # no such exe
    r"|Bad EXE format"                          # an exe Wine cannot read
    r"|could not exec the wine loader"
    r"|wine: failed to open"
    r"|version mismatch",                       # a wineserver of another Wine
    re.IGNORECASE)

# Lines by which the emulation's own crashes show in a program's output:
# qemu's own word; glibc's, from Wine's 32-bit Unix side (a thread's end
# makes glibc load libgcc_s, and under qemu 7.2 that load fails now and then,
# the process then aborting with exit code 3; a stack check failing in code
# that is not the program's); Wine's, for instructions the emulator got wrong.
EMULATION_CRASH = re.compile(
    r"qemu: uncaught target signal"
    r"|libgcc_s\.so\.1 must be installed for pthread_exit to work"
    r"|\*\*\* stack smashing detected \*\*\*"
    r"|Unhandled illegal instruction"
    r"|Unhandled exception 0xc000001d"
    r"|Unhandled exception: illegal instruction")

# Failures seen to come and go under the emulation: a start or a transfer it
# stalled, a program it ended.
TRANSIENT_FAILURE = re.compile(
    r"the program ended before its window"
    r"|no window .* within \d+ s"
    r"|the window still exists"
    r"|still running"
    r"|driver gave no answer within"
    r"|timed out")


def repeating_fault(message, logs, program_running):
    """Why this failure would repeat, or None when another attempt may pass.

    message: the failure as the scenario reported it; logs: the program's
    output, as text; program_running: whether the program under test still
    ran when the failure was noticed."""
    for line in logs.splitlines():
        if REPEATING_LOG_LINE.search(line):
            return f"Wine could not start the program: {line.strip()}"
    if EMULATION_CRASH.search(logs) or TRANSIENT_FAILURE.search(message):
        return None
    # A window or a list that could no longer be read because the program
    # was gone: the emulation ended it.
    if not program_running and ("driver " in message or "row count" in message):
        return None
    return "a wrong result, which another attempt would repeat"
