#!/usr/bin/env bash
# shellcheck disable=SC2317 # the stage functions are called through `stage`
# Checks the README's two commands on a freshly installed Debian 12, as a new user meets them:
# builds a minimal Debian 12 root with debootstrap from the Debian mirror and with the apt
# configuration this machine uses, installs only git and ca-certificates, clones the project
# (its checked-out commit; uncommitted changes are not included) with ../shared beside it, and
# runs ./test.sh there twice, each time in a root of its own: as root, and as a normal user who
# has sudo. Before that user is given sudo, it checks that the set-up script tells a user without
# it what to run as root. Prints how long each stage took; exits 1 when a stage failed.
#
#   sudo scripts/fresh-check.sh [work-folder]     (default /var/tmp/docm-fresh-check)
#
# Needs root (debootstrap, chroot, mounts), some 15 GB in the work folder and an hour or so. The
# test runs use the processors listed in FRESH_CHECK_CPUS (taskset form, default 0-2: three, so
# the check leaves room on a shared machine; test.sh sizes its jobs by them). FRESH_CHECK_RUNS
# names the runs to make: "root user" (the default), "root" or "user".
# The mounts live in a mount namespace of their own and vanish when the script ends. A previous
# run's work folder is removed first. Not part of CI.
set -euo pipefail

suite=bookworm
user=tester
cpus="${FRESH_CHECK_CPUS:-0-2}"
runs="${FRESH_CHECK_RUNS:-root user}"

die() {
  echo "fresh-check: $*" >&2
  exit 2
}

[ "$(id -u)" -eq 0 ] || die "run it as root: sudo $0 $*"

if [ "${1:-}" != --in-namespace ]; then
  # Everything below mounts; a private mount namespace keeps the mounts away from this machine.
  exec /usr/bin/unshare --mount --propagation private "$0" --in-namespace "$@"
fi
shift

script_dir="$(cd "$(dirname "$0")" && pwd)"
repo="$(/usr/bin/git -C "$script_dir" rev-parse --show-toplevel)"
# ../shared stands beside the main checkout (worktrees share its .git).
common_dir="$(cd "$repo" && cd "$(/usr/bin/git rev-parse --git-common-dir)" && pwd)"
shared="${SHARED:-$(dirname "$common_dir")/../shared}"
[ -d "$shared" ] || die "no shared folder at $shared (set SHARED=...)"
shared="$(cd "$shared" && pwd)"
work="${1:-/var/tmp/docm-fresh-check}"
commit="$(/usr/bin/git -C "$repo" rev-parse HEAD)"

# The Debian mirror of this machine: the first URI of its main Debian suite.
mirror=""
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  mirror="$(/usr/bin/awk -v suite="$suite" '
    /^deb / && $3 == suite { print $2; exit }
    /^URIs:/ { uri = $2 }
    /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == suite && uri != "") { print uri; exit } }
    /^$/ { uri = "" }' "$f")"
  [ -n "$mirror" ] && break
done
[ -n "$mirror" ] || die "no Debian $suite mirror found in /etc/apt/sources.list*"
command -v debootstrap >/dev/null || die "debootstrap is missing: apt-get install debootstrap"

if [ -e "$work" ]; then
  [ -f "$work/.fresh-check" ] || die "$work exists and is not a fresh-check folder; not removing it"
  /usr/bin/rm -rf --one-file-system "$work"
fi
mkdir -p "$work"
touch "$work/.fresh-check"
log="$work/fresh-check.log"
exec > >(/usr/bin/tee "$log") 2>&1
echo "fresh-check of $commit, mirror $mirror, shared $shared, in $work"

names=()
seconds=()
results=()
failed=0
# stage NAME COMMAND...: runs the command in a subshell that stops at its first failing command,
# and records its time and outcome; a failed stage does not end the check.
stage() {
  local name="$1" start=$SECONDS rc=0
  shift
  echo
  echo "=== $name"
  set +e
  (
    set -e
    "$@"
  )
  rc=$?
  set -e
  names+=("$name")
  seconds+=($((SECONDS - start)))
  if [ "$rc" -eq 0 ]; then results+=(ok); else results+=("FAILED ($rc)"); failed=1; fi
  echo "=== $name: ${results[-1]} after $((SECONDS - start)) s"
  return 0
}

summary() {
  echo
  echo "fresh-check of $commit:"
  for i in "${!names[@]}"; do
    printf '  %-55s %6d s  %s\n' "${names[$i]}" "${seconds[$i]}" "${results[$i]}"
  done
  echo "log: $log"
}

base="$work/base"

make_base() {
  /usr/sbin/debootstrap --variant=minbase "$suite" "$base" "$mirror"
  # The apt configuration of this machine, so the root fetches from the same places the same way.
  rm -f "$base/etc/apt/sources.list"
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources /etc/apt/apt.conf.d/*; do
    [ -f "$f" ] && cp "$f" "$base$f"
  done
  cp /etc/resolv.conf "$base/etc/resolv.conf"
}

# Mounts what a running system provides into the root `$1`.
mount_system() {
  mount -t proc proc "$1/proc"
  mount --rbind /sys "$1/sys"
  mount --rbind /dev "$1/dev"
}

# A command that the two test runs are started through (the processor limit), else nothing.
limit=()

in_root() { # in_root ROOT COMMAND...: as root in ROOT, with a plain login environment
  local root="$1"
  shift
  "${limit[@]}" /usr/sbin/chroot "$root" /usr/bin/env -i HOME=/root USER=root LOGNAME=root LANG=C.UTF-8 TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}

as_user() { # as_user ROOT COMMAND-LINE: as the normal user in ROOT, through a login shell
  "${limit[@]}" /usr/sbin/chroot "$1" /usr/bin/env -i LANG=C.UTF-8 TERM=dumb /usr/sbin/runuser -l "$user" -c "$2"
}

install_git() {
  mount_system "$base"
  in_root "$base" apt-get update -qq
  in_root "$base" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends git ca-certificates
  in_root "$base" useradd --create-home --shell /bin/bash "$user"
  umount -R "$base/proc" "$base/sys" "$base/dev"
  # The project, as a repository to clone from.
  /usr/bin/git clone -q --bare --no-local "$repo" "$base/srv/docm.git"
  /usr/bin/git -C "$base/srv/docm.git" update-ref HEAD "$commit"
}

# clone_into ROOT HOME OWNER: the project at HOME/src/docm, ../shared beside it.
clone_into() {
  local root="$1" home="$2" owner="$3"
  cp -a "$shared" "$root$home/src-shared"
  if [ "$owner" = root ]; then
    mkdir -p "$root$home/src"
    in_root "$root" git clone -q /srv/docm.git "$home/src/docm"
  else
    # The user's own copy to clone from: git refuses a repository of another owner.
    in_root "$root" chown -R "$owner:" /srv/docm.git
    as_user "$root" "mkdir -p ~/src && git clone -q /srv/docm.git ~/src/docm"
  fi
  mv "$root$home/src-shared" "$root$home/src/shared"
}

root_as_root="$work/as-root"
root_as_user="$work/as-user"

copy_roots() {
  cp -a "$base" "$root_as_root"
  cp -a "$base" "$root_as_user"
}

test_as_root() {
  limit=(/usr/bin/taskset -c "$cpus")
  in_root "$root_as_root" bash -c 'cd /root/src/docm && ./test.sh'
}

# Without sudo the set-up script must fail, saying in one line which apt-get line to run as root.
setup_without_sudo() {
  local out rc=0
  out="$(as_user "$root_as_user" 'cd ~/src/docm && scripts/install-deps.sh --tests' 2>&1)" || rc=$?
  echo "$out"
  echo "(exit status $rc)"
  [ "$rc" -ne 0 ] && echo "$out" | /usr/bin/grep -q 'apt-get install' && ! echo "$out" | /usr/bin/grep -q 'command not found'
}

give_sudo() {
  in_root "$root_as_user" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends sudo
  echo "$user ALL=(ALL) NOPASSWD: ALL" >"$root_as_user/etc/sudoers.d/$user"
  chmod 0440 "$root_as_user/etc/sudoers.d/$user"
}

test_as_user() {
  limit=(/usr/bin/taskset -c "$cpus")
  as_user "$root_as_user" 'cd ~/src/docm && ./test.sh'
}

stage "debootstrap: minimal Debian 12 root" make_base
stage "git and ca-certificates" install_git
stage "copy the root for each run" copy_roots
mount_system "$root_as_root"
mount_system "$root_as_user"
if [[ " $runs " == *" root "* ]]; then
  stage "clone, ../shared beside it (root)" clone_into "$root_as_root" /root root
  stage "./test.sh as root" test_as_root
fi
if [[ " $runs " == *" user "* ]]; then
  stage "clone, ../shared beside it (user)" clone_into "$root_as_user" "/home/$user" "$user"
  stage "user without sudo: set-up says what to run as root" setup_without_sudo
  stage "give the user sudo" give_sudo
  stage "./test.sh as a normal user with sudo" test_as_user
fi
summary
exit "$failed"
