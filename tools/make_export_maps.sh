#!/bin/sh
# Regenerates codec/<build>.map (linker version scripts) from the export lists
# codec/exports-<build>.txt. Run from the repository root.
set -e
for build in melod101 kestrel; do
    {
        echo "/* Exported names of lib$build.so; everything else stays local. Generated from exports-$build.txt. */"
        echo "{"
        echo "  global:"
        sed 's/^/    /;s/$/;/' "codec/exports-$build.txt"
        echo "  local:"
        echo "    *;"
        echo "};"
    } > "codec/$build.map"
done
