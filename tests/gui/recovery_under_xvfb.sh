#!/usr/bin/env bash
# Recovers a package with the real program on a virtual X server with a window manager, in
# Standard and then in Advanced mode, as a user would (recovery_under_xvfb.py: xdotool, then the
# accessibility tree to read the page): main page -> path of the package -> Next -> mode ->
# Next, until "Repairing process completed successfully.". The package is a copy of a corpus file named .docm (the main page takes only
# such paths). Skips (77) where a tool or the corpus is missing, or where an instance of the
# program already runs on this machine. DOCM_XVFB_SHOTS=<folder> keeps a screenshot of each end.
set -u
program=${1:?usage: recovery_under_xvfb.sh PROGRAM CORPUS-FILE}
source_package=${2:?usage: recovery_under_xvfb.sh PROGRAM CORPUS-FILE}
lock_file='/tmp/Global_{BRENVOLYDOCMRECOVERYV2.0_EXE_RUNNING}'

if [ -z "${DOCM_UNDER_XVFB:-}" ]; then
  for tool in xvfb-run dbus-run-session /usr/libexec/at-spi-bus-launcher openbox xdotool; do
    command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed"; exit 77; }
  done
  /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "SKIPPED: python3-pyatspi is not installed"; exit 77; }
  [ -f "$source_package" ] || { echo "SKIPPED: $source_package is absent"; exit 77; }
  if [ -e "$lock_file" ] && command -v flock >/dev/null && ! flock -n "$lock_file" true; then
    echo "SKIPPED: an instance of the program is already running on this machine"
    exit 77
  fi
  exec env DOCM_UNDER_XVFB=1 xvfb-run -a -s "-screen 0 1024x768x24" dbus-run-session -- "$0" "$@"
fi

export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QTWEBENGINE_DISABLE_SANDBOX=1
TMPDIR=$(mktemp -d)
export TMPDIR
bus= wm=
cleanup() {
  [ -n "$bus" ] && kill "$bus" 2>/dev/null
  [ -n "$wm" ] && kill "$wm" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$TMPDIR"
}
trap cleanup EXIT

/usr/libexec/at-spi-bus-launcher --launch-immediately & bus=$!
openbox >/dev/null 2>&1 & wm=$!
package="$TMPDIR/recover me.docm"
cp "$source_package" "$package"
failed=0
for mode in ${DOCM_XVFB_MODES:-standard advanced}; do
  shot=
  [ -n "${DOCM_XVFB_SHOTS:-}" ] && shot="$DOCM_XVFB_SHOTS/$mode.png"
  /usr/bin/python3 "$(dirname "$0")/recovery_under_xvfb.py" "$program" "$package" "$mode" $shot || failed=1
done
[ -f "$package" ] || { echo "FAILED: the source package was touched"; failed=1; }
[ "$failed" -eq 0 ] && echo "2 passed, 0 failed"
exit "$failed"
