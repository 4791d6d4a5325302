#!/usr/bin/env bash
# Starts the real program on a virtual X server (xvfb-run): the main page must come up as a
# 780 x 488 window; a second start must be refused with the second-instance notice (a small box
# of the second process and no page of it) while the first goes on; after the first has ended
# a new start comes up normally. The program's lock lies in a folder of this check's own, so a
# copy of the program running elsewhere on the machine changes nothing; the check fails where a
# tool it needs is missing.
set -u
program=${1:?usage: program_under_xvfb.sh PROGRAM}
. "$(dirname "$0")/under_x.sh"
if [ -z "${DOCM_UNDER_XVFB:-}" ]; then
  require_tools xvfb-run xwininfo xprop flock
  run_under_xvfb DOCM_UNDER_XVFB 1024x768 "$0" "$@"
fi

export QT_QPA_PLATFORM=xcb
private_tmpdir
shots=${DOCM_XVFB_SHOTS:-}

# Prints "<width>x<height>" of every mapped top-level window of process $1.
windows_of() {
  local pid=$1 id
  for id in $(xwininfo -root -children 2>/dev/null | awk '/^ +0x/ {print $1}'); do
    if xprop -id "$id" _NET_WM_PID 2>/dev/null | grep -q "= $pid\$" &&
       xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then
      xwininfo -id "$id" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}'
    fi
  done
}

# Waits until process $1 shows a window of size $2 (or, with "other", any window not of the
# page's size); fails when the process ends first.
wait_for_window() {
  local pid=$1 want=$2 start=$SECONDS sizes
  while ((SECONDS - start < watchdog)); do
    kill -0 "$pid" 2>/dev/null || { echo "process $pid ended early"; return 1; }
    sizes=$(windows_of "$pid")
    if [ "$want" = other ]; then
      grep -qv '^780x488$' <<<"$sizes" && [ -n "$sizes" ] && return 0
    else
      grep -qx "$want" <<<"$sizes" && return 0
    fi
    sleep 0.1
  done
  echo "process $pid showed no $want window in ${watchdog}s (windows: ${sizes:-none})"
  return 1
}

"$program" & first=$!
pids+=("$first")
wait_for_window "$first" 780x488 || fail "the main page did not come up"
echo "main page up (780x488)"
# The first instance holds the lock in this check's folder, not the machine's in /tmp.
flock -n "$DOCM_TEST_LOCK_DIR/$lock_name" true && fail "the program does not hold its lock in $DOCM_TEST_LOCK_DIR"
[ -n "$shots" ] && import -window root "$shots/first.png" 2>/dev/null

"$program" & second=$!
pids+=("$second")
wait_for_window "$second" other || fail "the second start showed no notice"
sizes=$(windows_of "$second")
grep -qx 780x488 <<<"$sizes" && fail "the second start opened a page"
echo "second start refused with a notice ($sizes)"
[ -n "$shots" ] && import -window root "$shots/second.png" 2>/dev/null
kill -0 "$first" 2>/dev/null || fail "the first instance ended"
grep -qx 780x488 <<<"$(windows_of "$first")" || fail "the first instance lost its main page"

# The notice waits for the user; end the second process, then the first.
kill "$second"; wait "$second" 2>/dev/null
kill "$first"; wait "$first" 2>/dev/null

"$program" & third=$!
pids+=("$third")
wait_for_window "$third" 780x488 || fail "a start after the last instance ended did not come up"
echo "a new start after the first ended comes up normally"
echo "1 passed, 0 failed"
