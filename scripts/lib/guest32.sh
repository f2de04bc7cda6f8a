#!/usr/bin/env bash
# An emulated machine that runs 32-bit Windows programs, for hosts whose
# kernel runs no 32-bit code (no IA-32 emulation, no /dev/kvm): QEMU's TCG
# emulates a whole x86-64 PC with Debian 12 and 32-bit Wine (wine32:i386)
# inside. Made once from Debian's packages and cached outside the clone.
#
#   guest32.sh make                 makes the guest (or finishes an
#                                   interrupted make); prints its directory
#   guest32.sh ready                exits 0 and prints the directory when the
#                                   guest is made and checked; makes nothing
#   guest32.sh start-make LOG       makes it in the background at the lowest
#                                   CPU and disk priority; prints the process
#                                   group to end when the caller gives up
#   guest32.sh run [--share DIR]... [--timeout S] [--] COMMAND [ARG]...
#                                   runs COMMAND (with bash, as root) in the
#                                   guest and exits with its exit code
#   guest32.sh factor               prints the emulation's time factor
#   guest32.sh key                  prints the recipe's cache key
#
# run: each shared DIR appears in the guest at the same absolute path,
# read-write, so paths on the command line and in build trees mean the same
# inside. The working directory is the caller's when it is shared, else /.
# The command's standard output and error come back as it writes them. The
# guest starts from the cached image each time and its changes are dropped
# (QEMU's -snapshot). Inside: Wine's 32-bit prefix made at the make
# (WINEPREFIX, win32, null graphics driver; ZA_WINE_PREFIX_TEMPLATE names it
# too, for scripts/windows/prefix.sh), a wineserver kept running for it,
# ZA_RUNS_32BIT=1, and ZA_TIME_FACTOR set to the emulation factor (see
# docs/windows.md). Exit codes: the command's; 124 when --timeout (default
# 3600 s) ran out and the guest was stopped; 125 when the guest did not
# start or did not say how the command ended.
#
# The cache: ${ZA_GUEST_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zembrot-guest}/
#   <key>/         image.raw, vmlinuz, initrd.img, .complete (the sums
#                  checked before each use); key = hash of the recipe below
#   build-<key>/   an unfinished make, resumed from its last finished step
# Messages go to standard error, each starting with "guest32:".
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cache=${ZA_GUEST_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zembrot-guest}

say() { echo "guest32: $*" >&2; }
die() { echo "guest32: $*" >&2; exit "${2:-1}"; }

# How much slower a program runs in the guest than on a host that runs it
# natively: 32-bit test programs measured 5 to 9 times slower than 64-bit
# Wine on the host, and a Wine process start takes about 5 s instead of 0.5.
# Time bounds of tests are multiplied by it there, and only there.
time_factor=10

# --- the recipe: everything that decides the image --------------------------
recipe_version=1
packages=(
  linux-image-amd64 initramfs-tools kmod procps util-linux
  wine wine32:i386 fonts-wine
  xvfb xauth xdotool xclip x11-apps imagemagick unzip binutils-mingw-w64-i686
  binutils cmake
)
# PID 1 of the guest: the least needed to mount the shares and hand over to
# the job the host wrote into the control share. Whatever else a job does
# lives on the host, so changing it needs no new image.
init_script='#!/bin/sh
PATH=/usr/sbin:/usr/bin:/sbin:/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev 2>/dev/null
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /dev/shm
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /tmp
modprobe -q 9pnet_virtio; modprobe -q 9p
mkdir -p /za/ctl
if mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 zactl /za/ctl; then
  /bin/bash /za/ctl/job.sh </dev/null >/dev/console 2>&1
fi
sync
echo o > /proc/sysrq-trigger
sleep 60
'
# No documentation, manual pages or translations: a smaller image.
mmdebstrap_options=(
  --variant=minbase "--architectures=amd64,i386"
  --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-exclude=/usr/share/man/*'
  --dpkgopt='path-exclude=/usr/share/locale/*' --dpkgopt='path-include=/usr/share/locale/locale.alias'
  --customize-hook='echo za-guest >"$1/etc/hostname"; : >"$1/etc/machine-id"'
)
recipe=$(printf '%s\n' "$recipe_version" "${packages[@]}" "$init_script" "${mmdebstrap_options[@]}")
key=bookworm-amd64-wine32-$(sha256sum <<<"$recipe" | cut -c1-12)
dir=$cache/$key

# --- checking a made guest ----------------------------------------------------
guest_ok() { # dir: true when the guest there is complete and unchanged
  local d=$1 f sum size
  [ -f "$d/.complete" ] || return 1
  for f in vmlinuz initrd.img; do
    sum=$(awk -v f="$f" '$1 == "sha256" && $2 == f { print $3 }' "$d/.complete")
    [ -n "$sum" ] && [ -f "$d/$f" ] || return 1
    [ "$(sha256sum <"$d/$f" | cut -d' ' -f1)" = "$sum" ] || return 1
  done
  # The image is only read by runs (-snapshot); its size and mtime stand for
  # a full sum, which would cost half a minute per run.
  size=$(awk '$1 == "image" { print $2 " " $3 }' "$d/.complete")
  [ -f "$d/image.raw" ] && [ "$(stat -c '%s %Y' "$d/image.raw")" = "$size" ]
}

# --- running a job --------------------------------------------------------------
qemu_run() { # image writable(0/1) ctl-dir timeout kernel initrd image shares...
  local writable=$1 ctl=$2 timeout=$3 kernel=$4 initrd=$5 image=$6
  shift 6
  # -cpu max less SMAP and AVX: QEMU 7.2's TCG reads the user stack with
  # supervisor rights under SMAP (every 32-bit program is killed at its
  # first return to user mode), and its AVX2 masked loads (VPMASKMOVD) fault
  # on the lanes that the mask leaves out, where a real processor does not:
  # Qt's AVX2 fill of a buffer that ends at a page boundary then crashes.
  # Without AVX, Qt takes its SSE paths, as on a plant's older processors.
  local args=(
    -machine q35 -cpu "max,smap=off,avx=off,avx2=off" -m 3072 -smp 2 -nographic -no-reboot -nic none
    -kernel "$kernel" -initrd "$initrd"
    -append "root=/dev/vda rw console=ttyS0 quiet loglevel=3 panic=1 init=/sbin/za-init"
    -drive "file=$image,format=raw,if=virtio,cache=unsafe"
    -virtfs "local,path=$ctl,mount_tag=zactl,security_model=none"
    -serial "file:$ctl/console.log" -monitor none
  )
  [ "$writable" = 1 ] || args+=(-snapshot)
  local i=0 d
  for d in "$@"; do
    args+=(-virtfs "local,path=$d,mount_tag=zash$i,security_model=none")
    i=$((i + 1))
  done
  # exec: the caller's $! is timeout itself, which passes a TERM on to QEMU.
  exec timeout --kill-after=20 "$timeout" qemu-system-x86_64 "${args[@]}" </dev/null >"$ctl/qemu.log" 2>&1
}

# job_script CWD SHARES... -- COMMAND...: the job the guest's PID 1 runs.
job_script() {
  local cwd=$1 i=0
  shift
  cat <<'EOF'
#!/bin/bash
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/root LANG=C.UTF-8
ctl=/za/ctl
date +%s.%N >"$ctl/booted"
EOF
  while [ "$1" != -- ]; do
    # cache=loose: Wine maps programs and DLLs into memory, and a mapping of
    # a file on a 9p share without the page cache (cache=none or mmap) reads
    # back wrong: a larger program crashes at its first import. The host
    # leaves the shares alone while the guest runs, and the job syncs
    # before it reports its end.
    printf 'mkdir -p %q && mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144,cache=loose zash%d %q || { echo "guest32: cannot mount %q in the guest" >&2; echo 125 >"$ctl/rc"; exit 0; }\n' \
      "$1" "$i" "$1" "$1"
    i=$((i + 1))
    shift
  done
  shift
  printf 'export ZA_TIME_FACTOR=%d ZA_RUNS_32BIT=1 ZA_IN_GUEST=1\n' "$time_factor"
  cat <<'EOF'
if [ -d /opt/za/wine32 ]; then
  # No debugger for a program that crashes: it would wait for a person
  # until the time limit; the crash ends the program instead.
  export WINEPREFIX=/opt/za/wine32 WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
  # Prefixes the scripts make start as copies of it.
  export ZA_WINE_PREFIX_TEMPLATE=/opt/za/wine32
  # One wineserver for the whole job: each program then starts in seconds.
  # Wine's background services (services.exe, explorer...) come up now,
  # detached from any output: started by the job's first program, they
  # would hold its output pipe open, and ctest would wait for them until
  # the test's time limit (as scripts/windows/server.sh does on the host).
  /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1
  /usr/lib/wine/wine cmd /c exit </dev/null >/dev/null 2>&1
fi
EOF
  printf 'cd %q 2>/dev/null || cd /\n' "$cwd"
  printf '%q ' "$@"
  printf '>"$ctl/stdout" 2>"$ctl/stderr"\n'
  cat <<'EOF'
echo $? >"$ctl/rc.tmp"
[ -z "${WINEPREFIX:-}" ] || /usr/lib/wine/wineserver -k 2>/dev/null
sync
mv "$ctl/rc.tmp" "$ctl/rc"
EOF
}

cmd_run() { # [--share DIR]... [--timeout S] [--writable] [--] COMMAND...
  local shares=() timeout=3600 writable=0
  while [ $# -gt 0 ]; do
    case "$1" in
      --share) [ $# -ge 2 ] || die "--share needs a directory" 2
        [ -d "$2" ] || die "cannot share $2: not a directory" 2
        shares+=("$(cd "$2" && pwd -P)"); shift 2 ;;
      --timeout) [ $# -ge 2 ] && [[ "$2" =~ ^[1-9][0-9]{0,5}$ ]] || die "--timeout needs a number of seconds (1 to 999999)" 2
        timeout=$2; shift 2 ;;
      --writable) writable=1; shift ;;  # for the make only: keeps the changes
      --) shift; break ;;
      -*) die "unknown option $1" 2 ;;
      *) break ;;
    esac
  done
  [ $# -gt 0 ] || die "run: no command given" 2
  local d=${guest_dir:-}
  if [ -z "$d" ]; then
    guest_ok "$dir" || die "the guest is not made (scripts/lib/guest32.sh make makes it, about 30 min)" 125
    d=$dir
  fi
  command -v qemu-system-x86_64 >/dev/null || die "qemu-system-x86_64 is missing (scripts/install-deps.sh guest)" 125
  local ctl cwd
  ctl=$(mktemp -d "${TMPDIR:-/tmp}/guest32.XXXXXX")
  chmod 700 "$ctl"
  cwd=$(pwd -P)
  job_script "$cwd" "${shares[@]}" -- "$@" >"$ctl/job.sh"
  : >"$ctl/stdout"
  : >"$ctl/stderr"
  # The command's output as it comes; tail ends with the guest.
  local started rc=0 tails=()
  started=$(date +%s)
  qemu_run "$writable" "$ctl" "$timeout" "$d/vmlinuz" "$d/initrd.img" "$d/image.raw" "${shares[@]}" &
  local qpid=$!
  # A caller that gives up stops the machine at once, not at its time limit.
  # shellcheck disable=SC2064 # the values are meant to be fixed now
  trap "kill -TERM $qpid 2>/dev/null; rm -rf '$ctl'" EXIT
  trap "exit 143" TERM INT HUP
  tail -n +1 -s 0.5 -f --pid=$qpid "$ctl/stdout" & tails+=($!)
  tail -n +1 -s 0.5 -f --pid=$qpid "$ctl/stderr" >&2 & tails+=($!)
  wait $qpid || rc=$?
  wait "${tails[@]}" 2>/dev/null || true
  local elapsed=$(( $(date +%s) - started ))
  if [ -f "$ctl/rc" ]; then
    rc=$(cat "$ctl/rc")
    [[ "$rc" =~ ^[0-9]{1,3}$ ]] || { say "the guest left an unreadable exit code"; rc=125; }
  elif [ "$rc" = 124 ] || [ "$rc" = 137 ]; then
    say "the guest did not finish within $timeout s and was stopped"
    rc=124
  else
    say "the guest ended without the command's exit code (QEMU's exit code $rc); its last lines:"
    tail -n 30 "$ctl/qemu.log" "$ctl/console.log" >&2 2>/dev/null || true
    rc=125
  fi
  local booted
  booted=$(cut -d. -f1 "$ctl/booted" 2>/dev/null || true)
  [[ ! "$booted" =~ ^[0-9]+$ ]] || say "guest run: $elapsed s, of which $((booted - started)) s to boot"
  rm -rf "$ctl"
  trap - EXIT TERM INT HUP
  return "$rc"
}

# --- making the guest -------------------------------------------------------------
apt_lines() { # the host's Debian archive, as one-line sources
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk '
      function flush() { if (types ~ /(^| )deb( |$)/ && uris != "") { n = split(uris, u, " "); m = split(suites, s, " ");
          for (i = 1; i <= n; i++) for (j = 1; j <= m; j++) print "deb " u[i] " " s[j] " " comps } types = uris = suites = comps = "" }
      /^[ \t]*$/ { flush(); next }
      /^Types:/ { $1 = ""; types = substr($0, 2) }
      /^URIs:/ { $1 = ""; uris = substr($0, 2) }
      /^Suites:/ { $1 = ""; suites = substr($0, 2) }
      /^Components:/ { $1 = ""; comps = substr($0, 2) }
      END { flush() }' "$f"
  done
  [ -f /etc/apt/sources.list ] && awk '$1 == "deb" && $0 ~ /bookworm/' /etc/apt/sources.list
  true
}

cmd_make() {
  if guest_ok "$dir"; then say "the guest is made: $dir"; echo "$dir"; return 0; fi
  "$root/scripts/install-deps.sh" guest >&2
  mkdir -p "$cache"
  exec 8>"$cache/.lock-$key"
  if ! flock -n 8; then
    say "another make of $key is running; waiting for it (up to 2 h)"
    flock -w 7200 8 || die "gave up waiting for the other make of $key"
  fi
  if guest_ok "$dir"; then say "the guest is made: $dir"; echo "$dir"; return 0; fi
  local build=$cache/build-$key started
  started=$(date +%s)
  mkdir -p "$build"
  # 1. The root file system, from Debian's packages.
  if [ ! -f "$build/.rootfs" ]; then
    rm -rf "$build/rootfs"
    local sources
    sources=$(apt_lines | sort -u)
    [ -n "$sources" ] || die "cannot tell which Debian archive this machine uses"
    say "the guest's root file system from Debian's packages (about 15 min); log: $build/mmdebstrap.log"
    # Debian's own tools first: mmdebstrap's helpers run through
    # "env python3", which a Python version manager's shims on PATH would
    # slow down by a shell script per package.
    printf '%s' "$init_script" >"$build/za-init"
    local include
    include=$(IFS=,; echo "${packages[*]}")
    printf '%s\n' "$sources" | PATH=/usr/sbin:/usr/bin:/sbin:/bin mmdebstrap "${mmdebstrap_options[@]}" --include="$include" \
      --customize-hook="upload $build/za-init /sbin/za-init" \
      --customize-hook='chmod 755 "$1/sbin/za-init"' \
      bookworm "$build/rootfs" - >"$build/mmdebstrap.log" 2>&1 \
      || { tail -n 30 "$build/mmdebstrap.log" >&2; die "mmdebstrap failed; the whole log is $build/mmdebstrap.log"; }
    touch "$build/.rootfs"
    say "root file system made in $(( $(date +%s) - started )) s"
  fi
  # 2. Kernel, initramfs and the disk image (mkfs.ext4 -d: no loop device).
  if [ ! -f "$build/.image" ]; then
    local k i mb
    k=$(ls "$build"/rootfs/boot/vmlinuz-* 2>/dev/null | sort -V | tail -n1)
    i=$(ls "$build"/rootfs/boot/initrd.img-* 2>/dev/null | sort -V | tail -n1)
    [ -n "$k" ] && [ -n "$i" ] || die "the root file system holds no kernel or initramfs"
    cp "$k" "$build/vmlinuz"
    cp "$i" "$build/initrd.img"
    # Room for the Wine prefix and what a job writes (dropped after each run).
    mb=$(( $(du -sm "$build/rootfs" | cut -f1) + 1536 ))
    rm -f "$build/image.raw"
    say "disk image of $mb MB"
    mkfs.ext4 -q -F -L zaguest -d "$build/rootfs" "$build/image.raw" "${mb}M" >"$build/mkfs.log" 2>&1 \
      || { cat "$build/mkfs.log" >&2; die "mkfs.ext4 failed"; }
    touch "$build/.image"
  fi
  # 3. Wine's 32-bit prefix, made once inside: it takes minutes there.
  if [ ! -f "$build/.prefix" ]; then
    say "Wine's 32-bit prefix inside the guest (about 5 min)"
    local prefix_job
    prefix_job='set -e
      # No debugger for a program that crashes: it would wait for a person
  # until the time limit; the crash ends the program instead.
  export WINEPREFIX=/opt/za/wine32 WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
  # Prefixes the scripts make start as copies of it.
  export ZA_WINE_PREFIX_TEMPLATE=/opt/za/wine32
      mkdir -p /opt/za
      DISPLAY= /usr/lib/wine/wine wineboot -i
      /usr/lib/wine/wineserver -w
      /usr/lib/wine/wine reg add "HKCU\\Software\\Wine\\Drivers" /v Graphics /d null /f
      /usr/lib/wine/wineserver -w
      echo "win32 null" >"$WINEPREFIX/.za-prefix"
      grep -q "^#arch=win32" "$WINEPREFIX/system.reg"
      echo prefix made'
    guest_dir=$build cmd_run --writable --timeout 1800 bash -c "$prefix_job" >&2 \
      || die "making Wine's prefix in the guest failed"
    touch "$build/.prefix"
  fi
  # 4. The cache entry, with what a run checks before it uses it.
  local seconds=$(( $(date +%s) - started ))
  {
    echo "guest: Debian 12 amd64 with 32-bit Wine; recipe $key"
    echo "made $(date -u +%FT%TZ) on $(nproc) processors; this make took $seconds s"
    echo "sha256 vmlinuz $(sha256sum <"$build/vmlinuz" | cut -d' ' -f1)"
    echo "sha256 initrd.img $(sha256sum <"$build/initrd.img" | cut -d' ' -f1)"
    echo "image $(stat -c '%s %Y' "$build/image.raw")"
  } >"$build/.complete.tmp"
  local stage=$cache/stage-$key
  rm -rf "$stage" "$build/rootfs"
  mkdir -p "$stage"
  mv "$build/vmlinuz" "$build/initrd.img" "$build/image.raw" "$stage/"
  mv "$build/.complete.tmp" "$stage/.complete"
  rm -rf "$dir"
  mv "$stage" "$dir"
  rm -rf "$build"
  guest_ok "$dir" || die "the guest just made in $dir does not check"
  say "the guest is made ($((seconds / 60)) min $((seconds % 60)) s, image $(du -sh --apparent-size "$dir/image.raw" | cut -f1) apparent, $(du -sh "$dir/image.raw" | cut -f1) on disk): $dir"
  echo "$dir"
}

cmd_start_make() { # log
  local log=$1
  # The idle scheduling class: below even nice 19, so that the make takes
  # only what the builds and tests beside it leave.
  setsid chrt --idle 0 nice -n 19 ionice -c 3 "$0" make </dev/null >"$log" 2>&1 &
  echo $!
}

# One command list, parsed whole before it runs: a make that runs for half
# an hour is not thrown off by an edit of this file meanwhile.
main() {
case "${1:-}" in
  make) shift; [ $# -eq 0 ] || die "usage: guest32.sh make" 2; cmd_make ;;
  ready) guest_ok "$dir" || exit 1; echo "$dir" ;;
  start-make) [ $# -eq 2 ] || die "usage: guest32.sh start-make LOG" 2; cmd_start_make "$2" ;;
  run) shift; cmd_run "$@" ;;
  key) echo "$key" ;;
  factor) echo "$time_factor" ;;
  *) die "usage: guest32.sh make|ready|start-make LOG|run [--share DIR]... [--timeout S] [--] COMMAND..." 2 ;;
esac
}
main "$@"; exit $?
