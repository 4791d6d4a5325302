#!/usr/bin/env bash
# Starts the real program under a window manager (openbox on xvfb-run) and drives it with
# xdotool as a user would, right after start, before the page was ever moved:
#  - the Help menu drops down just below its button;
#  - the Close question opens over the page (answered No: the program goes on);
#  - a first drag of the banner by (+60, +48) moves the page by exactly that much;
#  - a quick click on the page does not leave it following the mouse.
# With DOCM_XVFB_SHOTS set to a folder, a picture of the screen is written there at each step.
# The program's lock lies in a folder of this check's own (a copy running elsewhere on the machine
# changes nothing); the check fails where a tool it needs is missing.
set -u
program=${1:?usage: program_under_openbox.sh PROGRAM}
. "$(dirname "$0")/under_x.sh"
if [ -z "${DOCM_UNDER_OPENBOX:-}" ]; then
  require_tools xvfb-run openbox xdotool xwininfo xprop
  run_under_xvfb DOCM_UNDER_OPENBOX 1280x1024 "$0" "$@"
fi

export QT_QPA_PLATFORM=xcb
private_tmpdir
export HOME=$TMPDIR XDG_CONFIG_HOME=$TMPDIR/config
shots=${DOCM_XVFB_SHOTS:-}
shot() { [ -n "$shots" ] && command -v import >/dev/null && import -window root "$shots/$1.png" 2>/dev/null; true; }

openbox >/dev/null 2>&1 & pids+=($!)
start=$SECONDS
while ((SECONDS - start < watchdog)); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' || fail "openbox did not start"

# "x y width height" of every mapped window of process $1 (client windows, not the frames).
windows_of() {
  local id
  for id in $(xdotool search --onlyvisible --pid "$1" '' 2>/dev/null); do
    xwininfo -id "$id" 2>/dev/null |
      awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} /Width:/ {w=$2} /Height:/ {h=$2}
           END {print x, y, w, h}'
  done
}

# Waits until process $1 has a mapped window of size $2 ("WxH") and prints "x y w h" of it;
# "other" takes the first window that is not the page. With $3 ("x y"), only a window at that
# place counts.
wait_for_window() {
  local pid=$1 want=$2 at=${3:-} start=$SECONDS line
  while ((SECONDS - start < watchdog)); do
    kill -0 "$pid" 2>/dev/null || return 1
    while read -r line; do
      [ -n "$line" ] || continue
      set -- $line
      if [ "$want" = other ]; then
        # Not the page, nor the root window or the tiny helper windows xdotool also lists.
        [ "$3x$4" != 780x488 ] && [ "$3" -gt 20 ] && [ "$3" -lt 1000 ] && { echo "$line"; return 0; }
      elif [ "$3x$4" = "$want" ] && { [ -z "$at" ] || [ "$1 $2" = "$at" ]; }; then
        echo "$line"; return 0
      fi
    done <<<"$(windows_of "$pid")"
    sleep 0.1
  done
  return 1
}

# Waits until process $1 shows no window but its page (a menu or a question has closed).
wait_for_gone() {
  local start=$SECONDS line others
  while ((SECONDS - start < watchdog)); do
    kill -0 "$1" 2>/dev/null || return 1
    others=0
    while read -r line; do
      [ -n "$line" ] || continue
      set -- "$1" $line
      [ "$4x$5" != 780x488 ] && [ "$4" -gt 20 ] && [ "$4" -lt 1000 ] && others=1
    done <<<"$(windows_of "$1")"
    [ "$others" -eq 0 ] && return 0
    sleep 0.1
  done
  return 1
}

"$program" & program_pid=$!
pids+=("$program_pid")
page=$(wait_for_window "$program_pid" 780x488) || fail "the main page did not come up"
read -r px py _ _ <<<"$page"
echo "main page at $px,$py"
shot openbox-start

# Help (5, 278, 55, 18 dialog units: 7..90 x 451..481 px): the menu's top left corner must lie
# at the button's bottom left corner.
xdotool mousemove $((px + 30)) $((py + 465)) click 1
menu=$(wait_for_window "$program_pid" other) || fail "the Help menu did not open"
read -r mx my _ _ <<<"$menu"
shot openbox-help-menu
echo "Help menu at $mx,$my (expected near $((px + 8)),$((py + 481)))"
((mx >= px + 4 && mx <= px + 12 && my >= py + 477 && my <= py + 485)) || fail "the Help menu is not below its button"
xdotool key Escape
wait_for_gone "$program_pid" || fail "Escape did not close the Help menu"

# Close (460, 278, 55, 18): the question must lie whole over the page.
xdotool mousemove $((px + 730)) $((py + 465)) click 1
box=$(wait_for_window "$program_pid" other) || fail "the Close question did not open"
read -r bx by bw bh <<<"$box"
shot openbox-close-question
echo "Close question at $bx,$by ${bw}x$bh"
((bx >= px && by >= py && bx + bw <= px + 780 && by + bh <= py + 488)) || fail "the Close question is not over the page"
xdotool key Escape # No
wait_for_gone "$program_pid" || fail "No did not close the Close question"
kill -0 "$program_pid" 2>/dev/null || fail "No ended the program"

# A first drag by (+60, +48) on the banner, in steps as a hand moves.
page=$(wait_for_window "$program_pid" 780x488) || fail "the page went away"
read -r px py _ _ <<<"$page"
xdotool mousemove $((px + 400)) $((py + 40)) mousedown 1
for step in 1 2 3 4; do
  sleep 0.1
  xdotool mousemove $((px + 400 + 15 * step)) $((py + 40 + 12 * step))
done
sleep 0.2
xdotool mouseup 1
# The page follows the motions one by one: wait until it has come to where the drag ends.
page=$(wait_for_window "$program_pid" 780x488 "$((px + 60)) $((py + 48))") ||
  page=$(wait_for_window "$program_pid" 780x488) || fail "the page went away"
read -r qx qy _ _ <<<"$page"
shot openbox-after-drag
echo "dragged by (+60, +48): the page moved by ($((qx - px)), $((qy - py)))"
((qx - px == 60 && qy - py == 48)) || fail "the first drag did not follow the mouse"

# A quick click (a tap) on an empty spot, then the mouse moves on: the page stays. Nothing is to
# happen here, so there is no event to wait for; the pauses give a page that wrongly follows the
# mouse the time to move.
xdotool mousemove $((qx + 400)) $((qy + 40)) click 1
sleep 0.3
xdotool mousemove $((qx + 500)) $((qy + 140))
sleep 0.5
page=$(wait_for_window "$program_pid" 780x488) || fail "the page went away"
read -r rx ry _ _ <<<"$page"
((rx == qx && ry == qy)) || fail "a click on the page left it following the mouse (now at $rx,$ry)"
echo "a quick click leaves the page where it is"
echo "1 passed, 0 failed"
