# Shared set-up of the scripts that start the real program on a virtual X server; sourced, not
# run. The scripts call the system's tools (xvfb-run, xwininfo, xdotool, ...), not whichever
# comes first on the PATH.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin

lock_file='/tmp/Global_{BRENVOLYDOCMRECOVERYV2.0_EXE_RUNNING}'

# run_under_xvfb MARKER SCREEN COMMAND...: outside the virtual server, skips (77) when an
# instance of the program already runs here, else runs COMMAND (the script itself, maybe through
# a wrapper) under xvfb-run with MARKER set in its environment, which the script tests so that
# it calls this only once.
run_under_xvfb() {
  local marker=$1 screen=$2
  shift 2
  if [ -e "$lock_file" ] && command -v flock >/dev/null && ! flock -n "$lock_file" true; then
    echo "SKIPPED: an instance of the program is already running on this machine"
    exit 77
  fi
  exec env "$marker=1" xvfb-run -a -s "-screen 0 ${screen}x24" "$@"
}

# require_tools TOOL...: skips (77) when one of them is not installed.
require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed"; exit 77; }
  done
}

# private_tmpdir: on the virtual server, gives the program a TMPDIR of its own; on exit the
# processes listed in pids are ended and the folder is removed.
pids=()
private_tmpdir() {
  TMPDIR=$(mktemp -d)
  export TMPDIR
  trap cleanup EXIT
}
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$TMPDIR"
}

fail() { echo "FAILED: $*"; exit 1; }
