# shellcheck shell=bash
# Wine: which programs this machine runs, the environment every Wine run
# gets, and paths as Windows programs see them (sourced, not run).

za_wine_dir=/usr/lib/wine

# za_runs_32bit: true where this machine runs 32-bit Windows programs (the
# kernel runs 32-bit code and the 32-bit Wine loader is installed). Asked
# once; the answer is kept in ZA_RUNS_32BIT (1 or 0) for the scripts that
# this one starts.
za_runs_32bit() {
  if [ -z "${ZA_RUNS_32BIT:-}" ]; then
    ZA_RUNS_32BIT=0
    "$za_wine_dir/wine" --version >/dev/null 2>&1 && ZA_RUNS_32BIT=1
    export ZA_RUNS_32BIT
  fi
  [ "$ZA_RUNS_32BIT" = 1 ]
}

# za_windows_arch: the bitness the product is built and tested with here:
# i686 where 32-bit programs run (what a plant runs), else x86_64.
za_windows_arch() {
  if za_runs_32bit; then echo i686; else echo x86_64; fi
}

# za_wine_loader i686|x86_64|win32|win64: the Wine loader for that bitness.
za_wine_loader() {
  case "$1" in
    i686|win32) echo "$za_wine_dir/wine" ;;
    x86_64|win64) echo "$za_wine_dir/wine64" ;;
    *) echo "unknown Windows architecture '$1'" >&2; return 2 ;;
  esac
}

# za_winearch i686|x86_64: Wine's name of the prefix architecture.
za_winearch() {
  case "$1" in
    i686) echo win32 ;;
    x86_64) echo win64 ;;
    *) echo "unknown Windows architecture '$1'" >&2; return 2 ;;
  esac
}

# za_abspath PATH: PATH made absolute against the current directory (it
# need not exist yet).
za_abspath() {
  [ -d "$1" ] && { (cd "$1" && pwd); return; }
  case "$1" in
    /*) echo "$1" ;;
    *) echo "$PWD/${1#./}" ;;
  esac
}

# za_wine_env PREFIX: the environment of every Wine run: the prefix as an
# absolute path (Wine refuses a relative one), quiet debug channels unless
# WINEDEBUG says otherwise, and no Mono or Gecko installer.
za_wine_env() {
  WINEPREFIX=$(za_abspath "$1")
  WINEDEBUG=${WINEDEBUG:--all}
  WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
  export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
}

# za_prefix_winearch PREFIX: win32 or win64, as the prefix was made.
za_prefix_winearch() {
  if grep -q '^#arch=win32$' "$1/system.reg" 2>/dev/null; then echo win32; else echo win64; fi
}

# za_winpath PATH: an absolute Linux path as Windows programs under Wine
# see it (Z: is the Linux root).
za_winpath() {
  local p=${1//\//\\}
  echo "Z:$p"
}
