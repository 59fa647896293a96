# Sourced: start_xvfb starts a virtual X display for Wine's windows (unless
# DISPLAY already names one that answers) and stops it when the shell exits.
start_xvfb() {
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then return 0; fi
  local n
  for n in $(seq 91 120); do
    [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] && continue
    Xvfb :$n -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
    DADUDE_XVFB_PID=$!
    export DISPLAY=:$n
    trap 'kill $DADUDE_XVFB_PID 2>/dev/null || true' EXIT
    for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && return 0; sleep 0.1; done
  done
  echo "xvfb: could not start a display" >&2
  return 1
}
