#!/usr/bin/env bash
# The main job: build, publish the running build and the sample catalogue,
# serve them on 127.0.0.1:5173 with nginx and the recommended configuration
# (publish/nginx/dadude.conf.in), start DAdude under Wine on a virtual
# display, wait until the main window shows the products, and save a
# screenshot to build/main-job.png. It prints the time of each stage
# (packages, builds, publish, server, first window, screenshot) as
# "== stage: N s" and the total at the end; it builds only the targets it runs.
#
#   scripts/main-job.sh           run it, then stop everything it started
#   scripts/main-job.sh --keep    leave nginx, the display and DAdude running
#                                 (what to stop goes to build/main-job/pids)
#   scripts/main-job.sh --stop    stop what an earlier --keep left running
#   scripts/main-job.sh --win64   run the win64 build instead (with --keep too)
#
# The exe that runs is the shipped one: the win32 build, under 32-bit Wine,
# which runs here under qemu emulation, set up as the test command's 32-bit
# tier sets up its own (scripts/win32-prefix), in the prefix
# build/wineprefix-main32. --win64 runs the win64 build under the 64-bit
# loader in build/wineprefix-main. Each prefix is made on first use.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)
job=$root/build/main-job
pids=$job/pids
export WINEDEBUG=${WINEDEBUG:--all}

stop_started() {
  [ -f "$pids" ] || return 0
  while read -r name what; do
    case "$name" in
      # Ends DAdude and anything else of its prefix (its own Wine server only).
      dadude) WINEPREFIX=$what /usr/lib/wine/wineserver -k 2>/dev/null || true ;;
      nginx) scripts/nginx-serve stop "$what" || true ;;
      wine32) scripts/wine32-setup off || true ;;
      *) kill "$what" 2>/dev/null || true ;;
    esac
  done < <(tac "$pids")  # DAdude first, the display last
  rm -f "$pids"
}

arch=win32
keep=""
for arg in "$@"; do
  case "$arg" in
    --stop) stop_started; echo "main job: stopped"; exit 0 ;;
    --keep) keep=--keep ;;
    --win64) arch=win64 ;;
    *) echo "usage: $0 [--keep] [--win64] | --stop" >&2; exit 2 ;;
  esac
done
stop_started

# Each stage's time, and the total at the end: "== stage: N s".
job_started=$(date +%s)
stage_started=$job_started
stage_done() {
  local now
  now=$(date +%s)
  echo "== $1: $((now - stage_started)) s"
  stage_started=$now
}

scripts/deps.sh
stage_done packages
echo "== build"
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc)" --target dadude-publish
# Only what the job runs: the driver always (a win64 program), the win64
# DAdude only when it is the build that runs.
win64_targets=(dadude_driver)
[ "$arch" = win64 ] && win64_targets+=(DAdude)
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j "$(nproc)" --target "${win64_targets[@]}"
if [ "$arch" = win32 ]; then
  cmake --preset win32 >/dev/null
  cmake --build --preset win32 -j "$(nproc)" --target DAdude
fi
stage_done builds
publish=$root/build/native/publish/dadude-publish
exe=$root/build/$arch/DAdude.exe
driver=$root/build/win64/e2e/dadude_driver.exe

echo "== publish the $arch build"
rm -rf "$job"
mkdir -p "$job/app" "$job/server"
cp "$exe" "$job/app/DAdude.exe"
"$publish" publish --exe "$exe" --out "$job/server"
cp e2e/sample-catalogue/listAll.html e2e/sample-catalogue/*.exe "$job/server/"
"$publish" check-catalogue --file "$job/server/listAll.html" --dir "$job/server"
stage_done publish

started() { echo "$1 $2" >>"$pids"; }

echo "== serve on 127.0.0.1:5173 with nginx"
# The end-to-end scenarios use the same port: wait for a running one to end.
exec 8>/tmp/dadude-port-5173.lock  # machine-wide, like the port
flock -w 900 8 || { echo "main job: the end-to-end scenarios hold port 5173" >&2; exit 1; }
for _ in $(seq 600); do (echo >/dev/tcp/127.0.0.1/5173) 2>/dev/null || break; sleep 0.2; done
stage_done "waiting for port 5173 (another run's scenarios; not the job's own time)"
started nginx "$job/nginx"
scripts/nginx-serve start "$job/server" "$job/nginx" 5173 || { stop_started; exit 1; }
stage_done server

echo "== display"
display=""
for n in $(seq 70 90); do
  [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] && continue
  Xvfb :$n -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  started xvfb $!
  display=:$n
  break
done
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

if [ "$arch" = win32 ]; then
  export WINEPREFIX=$root/build/wineprefix-main32
  started wine32 on
  scripts/win32-prefix "$WINEPREFIX" >/dev/null
  if [ -f "$WINEPREFIX/.dadude-qemu-env" ]; then export QEMU_SET_ENV=$(cat "$WINEPREFIX/.dadude-qemu-env"); fi
else
  export WINEPREFIX=$root/build/wineprefix-main
  scripts/wine-prefix >/dev/null
fi
echo "== start DAdude, $arch (Wine prefix $WINEPREFIX)"
if [ ! -f "$WINEPREFIX/.dadude-frames" ]; then
  # No window manager runs on the virtual display: Wine draws frames and titles.
  /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || true
  /usr/lib/wine/wineserver -w || true
  touch "$WINEPREFIX/.dadude-frames"
fi
# The 64-bit loader starts either build: a 32-bit exe goes on to Wine's
# 32-bit loader, emulated.
(cd "$job/app" && exec /usr/lib/wine/wine64 "$job/app/DAdude.exe" >"$job/dadude.log" 2>&1) &
started dadude "$WINEPREFIX"

# The driver waits for the main window and its products, as a person would look.
answers=$(printf '%s\n' \
  '{"cmd":"find_window","title":"DAdude","visible":true,"timeout":180000}' \
  '{"cmd":"quit"}' | /usr/lib/wine/wine64 "$driver")
echo "$answers" | grep -q '"hwnd"' || { echo "main job: the main window did not appear: $answers"; stop_started; exit 1; }
hwnd=$(echo "$answers" | sed -n 's/.*"hwnd":\([0-9]*\).*/\1/p' | head -n1)
rows=0
for _ in $(seq 120); do
  rows=$(printf '%s\n' "{\"cmd\":\"lv_info\",\"hwnd\":$hwnd,\"id\":1000}" '{"cmd":"quit"}' |
         /usr/lib/wine/wine64 "$driver" | sed -n 's/.*"rows":\([0-9]*\).*/\1/p' | head -n1)
  [ "${rows:-0}" -ge 3 ] && break
  sleep 0.5
done
stage_done "first window"
sleep 1  # let the list paint
import -window root "$root/build/main-job.png"
stage_done screenshot
echo "main job: the main window of the $arch build shows ${rows:-?} products; screenshot: $root/build/main-job.png"

if [ "$keep" = --keep ]; then
  echo "main job: left running on DISPLAY=$DISPLAY (nginx, Xvfb, DAdude); stop with: $0 --stop"
else
  stop_started
  echo "main job: stopped nginx, the display and DAdude"
fi
echo "== total: $(($(date +%s) - job_started)) s"
