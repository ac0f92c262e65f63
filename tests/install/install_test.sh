#!/bin/sh
# install_test.sh BUILD SOURCE LIBDIR VERSION CC DEMO_CLIP
#
# Installs the build into a temporary prefix and checks what a packager and a
# user rely on: the files and their versioned names, no path into the build
# tree in any installed file, a small C program built against the prefix
# through pkg-config and through find_package(melod), and the installed
# programs working from a prefix moved elsewhere.
set -eu
build=$1 source=$2 libdir=$3 version=$4 cc=$5 demo_clip=$6
work=$(mktemp -d "${TMPDIR:-/tmp}/melod-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$prefix" > "$work/install.log"
major=${version%%.*}
for f in bin/trellic bin/melod-decode bin/melod-info \
         include/melod/codec.h include/melod/encode.h include/melod/file.h include/melod/ogg.h \
         include/melod/export.h include/melod/version.h \
         "$libdir/pkgconfig/melod101.pc" "$libdir/pkgconfig/kestrel.pc" \
         "$libdir/cmake/melod/melodConfig.cmake" "$libdir/cmake/melod/melodConfigVersion.cmake" \
         share/man/man1/trellic.1 share/man/man1/melod-decode.1 share/man/man1/melod-info.1; do
    [ -e "$prefix/$f" ] || fail "$f not installed"
done
for lib in melod101 kestrel; do
    real=$prefix/$libdir/lib$lib.so.$version
    [ -f "$real" ] || fail "lib$lib.so.$version not installed"
    [ "$(readlink "$prefix/$libdir/lib$lib.so.$major")" = "lib$lib.so.$version" ] || fail "lib$lib.so.$major link"
    [ "$(readlink "$prefix/$libdir/lib$lib.so")" = "lib$lib.so.$major" ] || fail "lib$lib.so link"
    readelf -d "$real" | grep -q "SONAME.*\[lib$lib.so.$major\]" || fail "lib$lib SONAME"
done
# Nothing installed may point into the build or source tree.
for f in $(find "$prefix" -type f); do
    if readelf -d "$f" 2>/dev/null | grep -E 'RPATH|RUNPATH' | grep -q -e "$build" -e "$source"; then
        fail "$f has a build-tree run path"
    fi
done
if grep -rl -e "$build" "$prefix"; then fail "installed files name the build folder"; fi

# A WAV file, encoded with the installed program by each build.
"$demo_clip" "$work/demo.wav" > /dev/null
for build_option in --use101 --usekestrel; do
    "$prefix/bin/trellic" -Q $build_option -o "$work/demo$build_option.ogg" "$work/demo.wav" 2> "$work/encode.err" \
        || fail "installed trellic $build_option: $(cat "$work/encode.err")"
    if grep -q 'not found' "$work/encode.err"; then
        fail "installed trellic $build_option: $(cat "$work/encode.err")"
    fi
done
ogg=$work/demo--use101.ogg
"$prefix/bin/melod-info" "$ogg" > "$work/info.txt" || { cat "$work/info.txt"; fail "installed melod-info: $ogg"; }
length=$(sed -n 's/^  Length: \([0-9]*\) samples.*/\1/p' "$work/info.txt")
[ -n "$length" ] || fail "installed melod-info reads no length"
expected="libmelod $version: 2 channels, 44100 Hz, $length frames"

# pkg-config, for each build.
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
for lib in melod101 kestrel; do
    [ "$(pkg-config --modversion $lib)" = "$version" ] || fail "$lib.pc version"
    # shellcheck disable=SC2046
    "$cc" -Wall -Werror -o "$work/decode-info-$lib" "$source/tests/install/consumer/decode_info.c" \
        $(pkg-config --cflags --libs $lib) -Wl,-rpath,"$(pkg-config --variable=libdir $lib)"
    got=$("$work/decode-info-$lib" "$ogg")
    [ "$got" = "$expected" ] || fail "pkg-config $lib program printed: $got (expected $expected)"
done

# find_package(melod).
cmake -S "$source/tests/install/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_C_COMPILER="$cc" -DCMAKE_BUILD_TYPE=Release > "$work/consumer.log" 2>&1 \
    || { cat "$work/consumer.log"; fail "find_package(melod) project does not configure"; }
cmake --build "$work/consumer" > "$work/consumer-build.log" 2>&1 \
    || { cat "$work/consumer-build.log"; fail "find_package(melod) project does not build"; }
for lib in 101 kestrel; do
    got=$("$work/consumer/decode-info-$lib" "$ogg")
    [ "$got" = "$expected" ] || fail "find_package program ($lib) printed: $got (expected $expected)"
done

# The installed programs need neither the build folder nor their first prefix.
mv "$prefix" "$work/moved"
"$work/moved/bin/trellic" -Q -q 6 -o "$work/moved.ogg" "$work/demo.wav" 2> "$work/encode.err" \
    || fail "moved trellic: $(cat "$work/encode.err")"
if grep -q 'not found' "$work/encode.err"; then fail "moved trellic: $(cat "$work/encode.err")"; fi
"$work/moved/bin/melod-decode" "$work/moved.ogg" "$work/moved.wav" || fail "moved melod-decode"
"$work/moved/bin/melod-info" "$work/moved.ogg" > /dev/null || fail "moved melod-info"
echo "installed, built against and ran from $prefix: $expected"
