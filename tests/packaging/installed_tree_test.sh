#!/usr/bin/env bash
# `cmake --install` lays out the program, its desktop entry and its icon below a prefix, and the
# CPack package holds exactly that tree with no top-level folder (the form the updater unpacks).
set -euo pipefail
build_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
expected=(bin/tesserin share/applications/tesserin.desktop share/icons/hicolor/512x512/apps/tesserin.png)
for file in "${expected[@]}"; do
  [ -f "$work/prefix/$file" ] || { echo "missing from the installed tree: $file"; exit 1; }
done
[ -x "$work/prefix/bin/tesserin" ] || { echo "bin/tesserin is not executable"; exit 1; }
grep -qx 'Exec=tesserin' "$work/prefix/share/applications/tesserin.desktop" || { echo "desktop entry lacks Exec"; exit 1; }
grep -qx 'Icon=tesserin' "$work/prefix/share/applications/tesserin.desktop" || { echo "desktop entry lacks Icon"; exit 1; }
# PNG signature, then the IHDR chunk with width and height 512.
head_bytes=$(od -An -tx1 -N24 "$work/prefix/share/icons/hicolor/512x512/apps/tesserin.png" | tr -d ' \n')
[ "$head_bytes" = 89504e470d0a1a0a0000000d494844520000020000000200 ] || { echo "icon is not a 512x512 PNG"; exit 1; }

(cd "$build_dir" && cpack -B "$work/packages" >/dev/null)
packages=("$work"/packages/tesserin-*-linux-*.tar.gz)
[ -f "${packages[0]}" ] || { echo "cpack made no tarball"; exit 1; }
installed=$(cd "$work/prefix" && find . -type f | sed 's|^\./||' | sort)
packed=$(tar -tzvf "${packages[0]}" | awk '$1 ~ /^-/ {print $NF}' | sed 's|^\./||' | sort)
if [ "$installed" != "$packed" ]; then
  printf 'installed tree:\n%s\npackage:\n%s\n' "$installed" "$packed"
  exit 1
fi
if tar -tzvf "${packages[0]}" | awk '$1 !~ /^[-d]/' | grep -q .; then
  echo "the package holds entries that are neither files nor folders"
  exit 1
fi
echo "installed tree and package agree: ${installed//$'\n'/ }"
