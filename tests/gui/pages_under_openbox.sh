#!/usr/bin/env bash
# Walks the real program's pages under a window manager (openbox on xvfb-run) with xdotool, as
# a user would:
#  - minimize the main page, restore it from the window manager, Next, Back: the main page
#    comes back on the screen, not minimized;
#  - drag a page, then Back, and Home from a page that was dragged, minimized and restored: the
#    page shown appears where the user left the last one, not minimized;
#  - a notice with a 4,000-byte path (Search files twice over a folder with a package about
#    360 folders down: "<path>already exist in the list.") lies whole on the screen;
#  - a Standard recovery as root (or, for another user, as root of a user namespace of its
#    own), with nothing in the environment switching the web engine's sandbox off: the program
#    runs it to its end and goes on.
# With DOCM_XVFB_SHOTS set to a folder, a picture of the screen is written there at each step.
# Skips (77) where a tool is missing or an instance of the program is already running here.
set -u
program=${1:?usage: pages_under_openbox.sh PROGRAM}
. "$(dirname "$0")/under_x.sh"
if [ -z "${DOCM_UNDER_OPENBOX:-}" ]; then
  require_tools xvfb-run openbox xdotool xwininfo xprop
  [ -x /usr/bin/python3 ] || { echo "SKIPPED: python3 is not installed"; exit 77; }
  run_under_xvfb DOCM_UNDER_OPENBOX 1024x768 "$0" "$@"
fi

export QT_QPA_PLATFORM=xcb
unset QTWEBENGINE_DISABLE_SANDBOX
private_tmpdir
export HOME=$TMPDIR XDG_CONFIG_HOME=$TMPDIR/config
shots=${DOCM_XVFB_SHOTS:-}
shot() { [ -n "$shots" ] && command -v import >/dev/null && import -window root "$shots/$1.png" 2>/dev/null; true; }
screen_w=1024 screen_h=768

openbox >/dev/null 2>&1 & pids+=($!)
for ((i = 0; i < 100; i++)); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' || fail "openbox did not start"

# "id x y width height" of every window of process $1 that the window manager shows (the
# client windows it manages, not their frames; not the hidden or minimized ones).
windows_of() {
  local id
  for id in $(xprop -root _NET_CLIENT_LIST 2>/dev/null | sed -n 's/.*# //p' | tr -d ,); do
    xprop -id "$id" _NET_WM_PID 2>/dev/null | grep -q "= $1\$" || continue
    xwininfo -id "$id" 2>/dev/null |
      awk -v id="$id" '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} /Width:/ {w=$2} /Height:/ {h=$2}
           /Map State: IsViewable/ {shown=1} END {if (shown) print id, x, y, w, h}'
  done
}

# Waits until process $1 shows a page (780 x 488) whose window is in the normal state (not
# minimized) and prints "id x y w h" of it; "other" takes the first window that is neither a
# page nor one of the tiny helper windows, $2 its least width.
wait_for() {
  local pid=$1 want=$2 least=${3:-20} i line
  for ((i = 0; i < 300; i++)); do
    kill -0 "$pid" 2>/dev/null || return 1
    while read -r line; do
      [ -n "$line" ] || continue
      set -- $line
      [ $# -eq 5 ] || continue
      if [ "$want" = other ]; then
        [ "$4x$5" != 780x488 ] && [ "$4x$5" != "${screen_w}x$screen_h" ] && [ "$4" -ge "$least" ] && [ "$5" -gt 20 ] &&
          { echo "$line"; return 0; }
      elif [ "$4x$5" = 780x488 ] && xprop -id "$1" WM_STATE 2>/dev/null | grep -q 'window state: Normal'; then
        echo "$line"; return 0
      fi
    done <<<"$(windows_of "$pid")"
    sleep 0.1
  done
  return 1
}

# The state the window manager gave window $1: Normal, Iconic or nothing.
wm_state() { xprop -id "$1" WM_STATE 2>/dev/null | awk '/window state:/ {print $3}'; }

# Waits until window $1 is in state $2.
wait_for_state() {
  local i
  for ((i = 0; i < 100; i++)); do
    [ "$(wm_state "$1")" = "$2" ] && return 0
    sleep 0.1
  done
  return 1
}

# Clicks at ($2, $3) on page "$1" ("id x y w h").
click_on() {
  local id x y
  read -r id x y _ <<<"$1"
  xdotool mousemove $((x + $2)) $((y + $3)) click 1
}

# Waits until page "$1" is gone and another page has taken its place; prints the new page.
wait_for_next_page() {
  local old_id=${1%% *} i page
  for ((i = 0; i < 100; i++)); do
    page=$(wait_for "$program_pid" page) || return 1
    [ "${page%% *}" != "$old_id" ] && { echo "$page"; return 0; }
    sleep 0.1
  done
  return 1
}

# Drags page "$1" by ($2, $3) on its banner, in steps as a hand moves; prints the page after.
drag() {
  local id x y step
  read -r id x y _ <<<"$1"
  xdotool mousemove $((x + 400)) $((y + 40)) mousedown 1
  for step in 1 2 3 4; do
    sleep 0.1
    xdotool mousemove $((x + 400 + $2 * step / 4)) $((y + 40 + $3 * step / 4))
  done
  sleep 0.2
  xdotool mouseup 1
  for ((step = 0; step < 50; step++)); do
    page=$(wait_for "$program_pid" page) || return 1
    read -r _ nx ny _ <<<"$page"
    ((nx == x + $2 && ny == y + $3)) && { echo "$page"; return 0; }
    sleep 0.1
  done
  return 1
}

# Minimizes page "$1" with its own minimize button, then restores it from the window manager
# as a taskbar would.
minimize_and_restore() {
  local id=${1%% *}
  click_on "$1" 738 11 # the minimize caption button (483, 0, 18, 14 dialog units)
  wait_for_state "$id" Iconic || fail "the minimize button did not minimize the page"
  xdotool windowactivate "$id"
  wait_for_state "$id" Normal || fail "the page was not restored"
}

# Where page "$2" lies must be where page "$1" was: "x y" of both.
same_place() {
  local ax ay bx by
  read -r _ ax ay _ <<<"$1"
  read -r _ bx by _ <<<"$2"
  ((ax == bx && ay == by))
}

start_program() {
  "$@" "$program" & program_pid=$!
  pids+=("$program_pid")
  page=$(wait_for "$program_pid" page) || fail "the main page did not come up"
}

end_program() {
  kill "$program_pid" 2>/dev/null
  wait "$program_pid" 2>/dev/null
}

# Points on a 780 x 488 page (dialog units x 1.5 across, x 1.625 down).
NEXT="641 466" BACK="551 466" HOME="140 466" MULTIPLE="70 323" SEARCH_FILES="168 104"

# --- minimize, restore, Next, Back ---
start_program
main=$page
minimize_and_restore "$main"
click_on "$main" $MULTIPLE
click_on "$main" $NEXT
mode=$(wait_for_next_page "$main") || fail "Next did not open the recovery-mode page"
click_on "$mode" $BACK
back=$(wait_for_next_page "$mode") || {
  shot pages-back-after-minimize-failed
  fail "after minimize, restore, Next and Back no page is on the screen (the main page is $(wm_state "${main%% *}"))"
}
same_place "$main" "$back" || fail "Back showed the main page elsewhere ($back, was $main)"
shot pages-back-after-minimize
echo "minimize, restore, Next, Back: the main page is back, not minimized"

# --- drag, then Back ---
click_on "$back" $NEXT
mode=$(wait_for_next_page "$back") || fail "Next did not open the recovery-mode page"
same_place "$back" "$mode" || fail "Next showed the recovery-mode page elsewhere"
mode=$(drag "$mode" 60 48) || fail "the recovery-mode page did not follow a drag"
click_on "$mode" $BACK
back=$(wait_for_next_page "$mode") || fail "Back showed no page"
shot pages-back-after-drag
same_place "$mode" "$back" || fail "after a drag Back showed the main page where it used to be ($back, not $mode)"
echo "drag, Back: the main page appears where the recovery-mode page was left"

# --- drag, minimize, restore, then Home ---
click_on "$back" $NEXT
mode=$(wait_for_next_page "$back") || fail "Next did not open the recovery-mode page"
click_on "$mode" $NEXT
list=$(wait_for_next_page "$mode") || fail "Next did not open the file-list page"
list=$(drag "$list" -80 -64) || fail "the file-list page did not follow a drag"
minimize_and_restore "$list"
click_on "$list" $HOME
home=$(wait_for_next_page "$list") || fail "Home showed no page"
shot pages-home-after-drag
same_place "$list" "$home" || fail "Home showed the main page elsewhere ($home, not $list)"
echo "drag, minimize, restore, Home: the main page appears where the file-list page was left"

# --- a notice with a 4,000-byte path ---
deep_root="$TMPDIR/deep"
path_bytes=$(/usr/bin/python3 - "$deep_root" <<'PY'
import os, sys
root = sys.argv[1]
os.makedirs(root)
fd = os.open(root, os.O_RDONLY)
length = len(root)
depth = 0
while length < 3960:  # folders made one below the other: the whole path is never opened
    name = "folder%04d" % depth
    os.mkdir(name, dir_fd=fd)
    child = os.open(name, os.O_RDONLY, dir_fd=fd)
    os.close(fd)
    fd, depth, length = child, depth + 1, length + len(name) + 1
package = os.open("deep file.docm", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
os.write(package, b"PK\x03\x04")
os.close(package)
print(length + len("/deep file.docm"))
PY
)
click_on "$home" $NEXT
mode=$(wait_for_next_page "$home") || fail "Next did not open the recovery-mode page"
click_on "$mode" $NEXT
list=$(wait_for_next_page "$mode") || fail "Next did not open the file-list page"
# Search files, the folder typed into the folder dialog; a second search over the same folder
# finds the package listed already.
for search in first second; do
  for ((try = 0; try < 20; try++)); do
    click_on "$list" $SEARCH_FILES
    dialog=$(wait_for "$program_pid" other) || fail "Search files opened nothing"
    read -r _ _ _ dw _ <<<"$dialog"
    ((dw >= 600)) && break
    xdotool key Return # "Please wait while process is running.": the first search still runs
    sleep 0.2
  done
  xdotool type --delay 1 "$deep_root"
  xdotool key Return
  for ((i = 0; i < 100; i++)); do # the dialog closes, the search starts
    [ -z "$(windows_of "$program_pid" | awk '$4 >= 600 && $4 != 780')" ] && break
    sleep 0.1
  done
done
notice=$(wait_for "$program_pid" other 100) || fail "the second search showed no notice"
sleep 0.3 # the window manager's frame
read -r notice_id _ _ _ _ <<<"$notice"
frame=$(xwininfo -id "$notice_id" -frame 2>/dev/null |
  awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}')
read -r fx fy fw fh <<<"$frame"
shot pages-long-path-notice
echo "the notice with a $path_bytes-byte path: ${fw}x$fh at $fx,$fy"
((fx >= 0 && fy >= 0 && fx + fw <= screen_w && fy + fh <= screen_h)) ||
  fail "the notice does not lie whole on the ${screen_w}x$screen_h screen"
xdotool key Return # OK
end_program

# --- a Standard recovery as root, the sandbox not switched off by the environment ---
as_root=()
if [ "$(id -u)" != 0 ]; then
  if unshare -r true 2>/dev/null; then
    as_root=(unshare -r)
  else
    echo "SKIPPED (this step): not root, and no user namespace can be made here"
    echo "1 passed, 0 failed"
    exit 0
  fi
fi
package="$TMPDIR/recover me.docm"
/usr/bin/python3 - "$package" <<'PY'
import sys, zipfile
body = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>'
        '<w:p><w:r><w:t>Recovered paragraph</w:t></w:r></w:p><w:sectPr/></w:body></w:document>')
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("word/document.xml", body)
PY
start_program "${as_root[@]}"
main=$page
xdotool windowactivate --sync "${main%% *}"
xdotool type --delay 1 "$package" # the path box has the focus
click_on "$main" $NEXT
mode=$(wait_for_next_page "$main") || fail "Next did not open the recovery-mode page"
click_on "$mode" $NEXT # Standard Mode is chosen
preview=$(wait_for_next_page "$mode") || fail "Next did not open the preview page"
# The run has ended when its folder in the work folder has come and gone (a quick run may
# come and go between two looks: then the program must still be there a while later).
seen=0
for ((i = 0; i < 600; i++)); do
  kill -0 "$program_pid" 2>/dev/null || break
  if compgen -G "$TMPDIR/*/sRecDocmTmp/*.docm" >/dev/null; then
    seen=1
  elif ((seen || i > 30)); then
    break
  fi
  sleep 0.1
done
shot pages-standard-as-root
kill -0 "$program_pid" 2>/dev/null || fail "a Standard recovery as root ended the program"
wait_for "$program_pid" page >/dev/null || fail "the preview page is gone"
echo "a Standard recovery as root runs to its end and the program goes on"
end_program
echo "1 passed, 0 failed"
