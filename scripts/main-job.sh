#!/usr/bin/env bash
# The main job: build, publish the running build and the sample catalogue,
# serve them on 127.0.0.1:5173, start DAdude under Wine on a virtual display,
# wait until the main window shows the products, and save a screenshot to
# build/main-job.png.
#
#   scripts/main-job.sh          run it, then stop everything it started
#   scripts/main-job.sh --keep   leave the server, the display and DAdude running
#                                (their PIDs go to build/main-job/pids)
#   scripts/main-job.sh --stop   stop what an earlier --keep left running
#
# The exe that runs is the win64 build under the 64-bit Wine loader: the
# shipped win32 exe needs 32-bit Wine, which runs here only under qemu
# emulation, a minute or more per start (the test command's win32 smoke test
# runs it). DAdude runs in its own Wine prefix,
# build/wineprefix-main, made on first use.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)
job=$root/build/main-job
pids=$job/pids
export WINEPREFIX=$root/build/wineprefix-main
export WINEDEBUG=${WINEDEBUG:--all}

stop_started() {
  [ -f "$pids" ] || return 0
  while read -r name pid; do
    if [ "$name" = dadude ]; then
      # Ends DAdude and anything else of this prefix (its own Wine server only).
      /usr/lib/wine/wineserver -k 2>/dev/null || true
    fi
    kill "$pid" 2>/dev/null || true
  done < <(tac "$pids")  # DAdude first, the display last
  rm -f "$pids"
}

case "${1:-}" in
  --stop) stop_started; echo "main job: stopped"; exit 0 ;;
  --keep|"") ;;
  *) echo "usage: $0 [--keep|--stop]" >&2; exit 2 ;;
esac
keep=${1:-}
stop_started

scripts/deps.sh
echo "== build"
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc)" --target dadude-publish
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j "$(nproc)" --target DAdude dadude_driver
publish=$root/build/native/publish/dadude-publish
exe=$root/build/win64/DAdude.exe
driver=$root/build/win64/e2e/dadude_driver.exe

echo "== publish"
rm -rf "$job"
mkdir -p "$job/app" "$job/server"
cp "$exe" "$job/app/DAdude.exe"
"$publish" publish --exe "$exe" --out "$job/server"
cp e2e/sample-catalogue/listAll.html e2e/sample-catalogue/*.exe "$job/server/"
"$publish" check-catalogue --file "$job/server/listAll.html" --dir "$job/server"

started() { echo "$1 $2" >>"$pids"; }

echo "== serve on 127.0.0.1:5173"
# The end-to-end scenarios use the same port: wait for a running one to end.
exec 8>/tmp/dadude-port-5173.lock  # machine-wide, like the port
flock -w 900 8 || { echo "main job: the end-to-end scenarios hold port 5173" >&2; exit 1; }
for _ in $(seq 600); do (echo >/dev/tcp/127.0.0.1/5173) 2>/dev/null || break; sleep 0.2; done
"$publish" serve --dir "$job/server" --port 5173 --log "$job/server.log" >"$job/serve.out" 2>&1 &
started server $!
for _ in $(seq 50); do grep -q serving "$job/serve.out" 2>/dev/null && break; sleep 0.1; done
grep -q serving "$job/serve.out" || { cat "$job/serve.out"; stop_started; exit 1; }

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

echo "== start DAdude (Wine prefix $WINEPREFIX)"
scripts/wine-prefix >/dev/null
if [ ! -f "$WINEPREFIX/.dadude-frames" ]; then
  # No window manager runs on the virtual display: Wine draws frames and titles.
  /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || true
  /usr/lib/wine/wineserver -w || true
  touch "$WINEPREFIX/.dadude-frames"
fi
(cd "$job/app" && exec /usr/lib/wine/wine64 "$job/app/DAdude.exe" >"$job/dadude.log" 2>&1) &
started dadude $!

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
sleep 1  # let the list paint
import -window root "$root/build/main-job.png"
echo "main job: the main window shows ${rows:-?} products; screenshot: $root/build/main-job.png"

if [ "$keep" = --keep ]; then
  echo "main job: left running on DISPLAY=$DISPLAY (server, Xvfb, DAdude); stop with: $0 --stop"
else
  stop_started
  echo "main job: stopped the server, the display and DAdude"
fi
