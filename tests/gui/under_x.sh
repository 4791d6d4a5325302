# Shared set-up of the scripts that start the real program on a virtual X server; sourced, not
# run. The scripts call the system's tools (xvfb-run, xwininfo, xdotool, ...), not whichever
# comes first on the PATH.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin

# Every wait of these checks ends on its event (a window shown, moved or gone), however slow a
# busy machine makes it; this many seconds only keep a hang from going on for ever.
watchdog=600

# The lock file of the program's single-instance lock, named after its mutex.
lock_name='Global_{BRENVOLYDOCMRECOVERYV2.0_EXE_RUNNING}'

# run_under_xvfb MARKER SCREEN COMMAND...: outside the virtual server, runs COMMAND (the script
# itself, maybe through a wrapper) under xvfb-run with MARKER set in its environment, which the
# script tests so that it calls this only once.
run_under_xvfb() {
  local marker=$1 screen=$2
  shift 2
  exec env "$marker=1" xvfb-run -a -s "-screen 0 ${screen}x24" "$@"
}

# require_tools TOOL...: fails when one of them is not installed (./test.sh installs them all): a
# check that cannot run is a failure, not a pass.
require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps.sh installs it)"
  done
}

# private_tmpdir: on the virtual server, gives the program a TMPDIR of its own, and its
# single-instance lock file too (the program's test hook DOCM_TEST_LOCK_DIR): a copy of the
# program running elsewhere on the machine holds the lock in /tmp, which these checks then
# neither see nor take. On exit the processes listed in pids are ended and the folder is removed.
pids=()
private_tmpdir() {
  TMPDIR=$(mktemp -d)
  DOCM_TEST_LOCK_DIR=$TMPDIR
  export TMPDIR DOCM_TEST_LOCK_DIR
  trap cleanup EXIT
}
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$TMPDIR"
}

fail() { echo "FAILED: $*"; exit 1; }
