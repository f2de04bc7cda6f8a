#!/bin/sh
# Usage: check_signatures.sh PROGRAM NAME=VERSION...
# Passes when `strings` finds, for every NAME=VERSION, the library's
# identification string in PROGRAM, in the form
#   VORN_SIG,name=NAME,type=LIB,version=VERSION,date=dd/mm/yy,author=...,build=...
set -u
program=$1
shift
if [ ! -r "$program" ]; then
    echo "check_signatures: cannot read $program" >&2
    exit 1
fi
if ! command -v strings >/dev/null 2>&1; then
    echo "check_signatures: the strings program (binutils) is missing" >&2
    exit 1
fi
found=$(strings -a "$program" | grep '^VORN_SIG,')
status=0
for pair in "$@"; do
    name=${pair%%=*}
    version=${pair#*=}
    version_re=$(printf '%s' "$version" | sed 's/\./\\./g')
    pattern="^VORN_SIG,name=$name,type=LIB,version=$version_re,date=[0-3][0-9]/[01][0-9]/[0-9][0-9],author=[^,]+,build=[^,]*\$"
    line=$(printf '%s\n' "$found" | grep -E "$pattern")
    if [ -n "$line" ]; then
        echo "found: $line"
    else
        echo "check_signatures: no identification string for $name $version in $program" >&2
        status=1
    fi
done
exit $status
