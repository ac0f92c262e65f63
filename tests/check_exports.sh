#!/bin/sh
# check_exports.sh LIBRARY LIST: the dynamic symbols that LIBRARY defines must be
# exactly the names in LIST (one per line).
set -e
lib=$1 list=$2
actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v '^$' | sort -u)
extra=$(printf '%s\n' "$actual" | comm -23 - "$list")
missing=$(printf '%s\n' "$actual" | comm -13 - "$list")
status=0
if [ -n "$extra" ]; then echo "exported but not in $list:"; echo "$extra"; status=1; fi
if [ -n "$missing" ]; then
    echo "in $list but not exported:"; echo "$missing"; status=1
fi
exit $status
