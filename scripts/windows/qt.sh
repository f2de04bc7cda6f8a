#!/usr/bin/env bash
# Builds Qt 5 (Core, Gui, Widgets, Test and the Windows platform plug-in) for
# MinGW-w64 from Debian's own source package, once, into a cache outside the
# clone, and prints the installed prefix on its last line of standard output.
#
#   scripts/windows/qt.sh [--cached] [x86_64|i686]   (default: $ZA_WINDOWS_ARCH or x86_64)
#
# --cached only asks: it prints the prefix and exits 0 when that Qt is in the
# cache, and exits 1 without building anything when it is not.
#
# The cache: ${ZA_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zembrot-qt}/
#   <version>-<triple>-<hash of the configure options>/  the installed Qt
#   src/                                                the checked source package
#   build-<key>/                                        objects of an unfinished build
# A build is installed into a staging directory and renamed into place only
# when it is complete, so an interrupted run leaves no half Qt behind; the
# next run resumes the build (make is incremental) or starts it afresh when
# configure had not finished. A second run with a finished cache returns at
# once. Qt's DLLs and the project's programs share MinGW's C++ runtime DLLs
# (libstdc++-6, libgcc_s, libwinpthread) with the posix thread model: one C++
# runtime per process. Messages go to standard error.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

cached_only=0
[ "${1:-}" = --cached ] && { cached_only=1; shift; }
arch=${1:-${ZA_WINDOWS_ARCH:-x86_64}}
case "$arch" in
  x86_64|i686) ;;
  *) echo "qt-windows: unknown architecture '$arch' (x86_64 or i686)" >&2; exit 2 ;;
esac
triple=$arch-w64-mingw32
qt_version=5.15.8
src_package=qtbase-opensource-src
jobs=${ZA_JOBS:-$(nproc)}
cache=${ZA_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zembrot-qt}

say() { echo "qt-windows: $*" >&2; }
die() { echo "qt-windows: $*" >&2; exit 1; }

# What the product uses: Core, Gui, Widgets, Test, the Windows platform
# plug-in (and offscreen for the tests). Everything else is off.
# Tablet events need src/3rdparty/wintab, which Debian's tarball leaves out.
configure_options=(
  -xplatform win32-g++ -device-option "CROSS_COMPILE=$triple-"
  -opensource -confirm-license -release -shared -strip
  -nomake examples -nomake tests
  -no-opengl -no-direct2d -no-dbus -no-icu -no-fontconfig -no-vulkan
  -qt-zlib -qt-libpng -no-libjpeg -no-gif -qt-freetype -qt-pcre -qt-harfbuzz
  -no-sql-sqlite -no-sql-odbc
  -no-feature-network -no-feature-sql -no-feature-xml -no-feature-concurrent
  -no-feature-tabletevent -no-feature-printer -no-feature-pdf
)
key=$qt_version-$triple-$(printf '%s\n' "${configure_options[@]}" | sha256sum | cut -c1-12)
prefix=$cache/$key

if [ -f "$prefix/.complete" ]; then
  say "Qt $qt_version for $triple is cached in $prefix"
  echo "$prefix"
  exit 0
fi
[ $cached_only -eq 0 ] || exit 1

# --- what the build needs -----------------------------------------------------
"$root/scripts/install-deps.sh" qt-windows >&2

mkdir -p "$cache"
exec 9>"$cache/.lock-$key"
if ! flock -n 9; then
  say "another build of $key is running; waiting for it (up to 2 h)"
  flock -w 7200 9 || die "gave up waiting for the other build of $key"
fi
if [ -f "$prefix/.complete" ]; then
  say "Qt $qt_version for $triple is cached in $prefix"
  echo "$prefix"
  exit 0
fi

# --- the source package, checked ----------------------------------------------
srcdir=$cache/src
# grep -q would leave apt-cache writing into a closed pipe, and pipefail then
# reports the version missing: the list is read whole first.
source_offered() {
  local versions
  versions=$(apt-cache showsrc "$src_package" 2>/dev/null | awk '/^Version:/ { print $2 }')
  grep -q "^$qt_version" <<<"$versions"
}
ensure_deb_src() {
  source_offered && return 0
  local list=/etc/apt/sources.list.d/zembrot-deb-src.sources uri
  uri=$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
  [ -n "$uri" ] || uri=$(awk '$1 == "deb" && $0 ~ / bookworm / { print $2; exit }' /etc/apt/sources.list 2>/dev/null || true)
  [ -n "$uri" ] || die "cannot tell which Debian archive this machine uses (no URIs in /etc/apt/sources.list.d/debian.sources)"
  say "adding a source entry for $uri bookworm main ($list)"
  local sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  printf 'Types: deb-src\nURIs: %s\nSuites: bookworm\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' "$uri" \
    | $sudo tee "$list" >/dev/null
  $sudo apt-get update -q -o DPkg::Lock::Timeout=600 >/dev/null
  source_offered || die "Debian's archive offers no $src_package $qt_version"
}

check_dsc() { # checks every file the .dsc names against its SHA-256
  local dsc=$1 n=0
  while read -r sum size name; do
    [ -f "$srcdir/$name" ] || die "$name, named in $(basename "$dsc"), is missing"
    [ "$(stat -c %s "$srcdir/$name")" = "$size" ] || die "$name has not the size $size that the .dsc gives"
    echo "$sum  $srcdir/$name" | sha256sum -c --quiet - >/dev/null || die "$name does not match its SHA-256 in the .dsc"
    n=$((n + 1))
  done < <(awk '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 } on && NF == 3 { print }' "$dsc")
  [ "$n" -gt 0 ] || die "$(basename "$dsc") lists no SHA-256 checksums"
}

dsc=$(ls "$srcdir"/${src_package}_$qt_version*.dsc 2>/dev/null | head -n1 || true)
if [ -z "$dsc" ]; then
  ensure_deb_src
  mkdir -p "$srcdir"
  say "fetching $src_package $qt_version from Debian's archive"
  (cd "$srcdir" && apt-get source --download-only -q "$src_package" >&2) \
    || die "apt-get source $src_package failed"
  dsc=$(ls "$srcdir"/${src_package}_$qt_version*.dsc 2>/dev/null | head -n1 || true)
  [ -n "$dsc" ] || die "no .dsc of $src_package $qt_version was fetched"
fi
check_dsc "$dsc"
orig=$(ls "$srcdir"/${src_package}_$qt_version*.orig.tar.* | head -n1)

# --- configure and build ------------------------------------------------------
build=$cache/build-$key
# The project's toolchain uses the posix thread model; so does Qt.
bindir=$build/compilers
if [ ! -f "$build/.configured" ]; then
  rm -rf "$build"
  mkdir -p "$build/obj" "$bindir"
  say "unpacking $(basename "$orig")"
  tar -xf "$orig" -C "$build"
  qtsrc=$(find "$build" -mindepth 1 -maxdepth 1 -type d -name 'qtbase*' | head -n1)
  [ -n "$qtsrc" ] || die "the tarball holds no qtbase directory"
  ln -s "$qtsrc" "$build/src"
fi
for tool in gcc g++; do
  real=$(command -v "$triple-$tool-posix") || die "$triple-$tool-posix is missing"
  ln -sf "$real" "$bindir/$triple-$tool"
done
export PATH=$bindir:$PATH

stage=$build/stage
started=$(date +%s)
cd "$build/obj"
if [ ! -f "$build/.configured" ]; then
  say "configuring Qt $qt_version for $triple (a few minutes)"
  "$build/src/configure" -prefix "$prefix" "${configure_options[@]}" >"$build/configure.log" 2>&1 \
    || { tail -n 40 "$build/configure.log" >&2; die "configure failed; the whole log is $build/configure.log"; }
  touch "$build/.configured"
  say "configured in $(( $(date +%s) - started )) s"
fi
# A build that was killed outright (make deletes what it was making only
# when it is itself told to stop) can leave an empty or cut-off object or
# library behind, which make takes as up to date and a later link fails on.
# So a resumed build first removes every output the binary tools cannot
# read; make then makes those again.
drop_unfinished_outputs() {
  local f n=0
  while IFS= read -r -d '' f; do
    case "$f" in
      *.a) ar t "$f" >/dev/null 2>&1 && continue ;;
      *) objdump -h "$f" >/dev/null 2>&1 && continue ;;
    esac
    rm -f "$f"
    n=$((n + 1))
  done < <(find "$build/obj" -type f \( -name '*.o' -o -name '*.a' -o -name '*.dll' -o -name '*.exe' \) -print0)
  [ $n -eq 0 ] || say "removed $n outputs that an interrupted build left unfinished"
}
[ ! -f "$build/make.log" ] || drop_unfinished_outputs
make_started=$(date +%s)
say "building Qt with $jobs jobs (about 20 min on two idle cores; longer on a busy machine); log: $build/make.log"
make -j"$jobs" >"$build/make.log" 2>&1 \
  || { tail -n 40 "$build/make.log" >&2; die "the Qt build failed; the whole log is $build/make.log"; }
make_seconds=$(( $(date +%s) - make_started ))
rm -rf "$stage"
make install INSTALL_ROOT="$stage" >"$build/install.log" 2>&1 \
  || { tail -n 20 "$build/install.log" >&2; die "installing Qt failed; see $build/install.log"; }
[ -f "$stage$prefix/plugins/platforms/qwindows.dll" ] || die "the build made no Windows platform plug-in (qwindows.dll)"
[ -f "$stage$prefix/bin/Qt5Widgets.dll" ] || die "the build made no Qt5Widgets.dll"
{
  echo "Qt $qt_version for $triple from Debian's $(basename "$dsc")"
  echo "configure: ${configure_options[*]}"
  echo "built $(date -u +%FT%TZ) on $(nproc) processors with $jobs jobs; make took $make_seconds s"
} > "$stage$prefix/.complete"
rm -rf "$prefix"
mv "$stage$prefix" "$prefix"
cd "$cache"
rm -rf "$build"
total=$(( $(date +%s) - started ))
say "Qt $qt_version for $triple is built ($((total / 60)) min $((total % 60)) s) and cached in $prefix"
echo "$prefix"
