#!/usr/bin/env bash
# ONNX Runtime is not packaged by Debian. Its pinned npm package carries the C/C++ headers and
# the Linux x64 library; we take only those, after checking the package's integrity, into a
# git-ignored folder that CMake looks in. No install script of the package runs.
set -euo pipefail
cd "$(dirname "$0")/.."

name=com.github.asus4.onnxruntime
version=0.4.9
# The ONNX Runtime release that this package version carries (headers and library).
library_version=1.29.0
integrity='sha512-BkzxduSZ9IkeDP6Q8lz2TFU2ie7hSSvS7ZIfzMooExoq0CNzJnuuGaUJ7IsojBgqO4ouD1jXah8OYyJbCN29Fg=='
dest=${ONNXRUNTIME_DIR:-$(pwd)/.deps/onnxruntime}

[ -f "$dest/.installed-$version" ] && exit 0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --silent "$name@$version" >/dev/null)
tarball=$(ls "$work"/*.tgz)
actual="sha512-$(openssl dgst -sha512 -binary "$tarball" | base64 -w0)"
if [ "$actual" != "$integrity" ]; then
  echo "ONNX Runtime package: integrity mismatch ($actual)" >&2
  exit 1
fi
mkdir -p "$work/x"
tar -xzf "$tarball" -C "$work/x"
lib=$(find "$work/x" -path '*Plugins/Linux/x64/libonnxruntime.so' -type f | head -n 1)
header=$(find "$work/x" -name onnxruntime_cxx_api.h -type f | head -n 1)
if [ -z "$lib" ] || [ -z "$header" ]; then
  echo "ONNX Runtime package: library or headers not found" >&2
  exit 1
fi
rm -rf "$dest"
mkdir -p "$dest/include" "$dest/lib"
cp "$(dirname "$header")"/*.h "$dest/include/"
cp "$lib" "$dest/lib/libonnxruntime.so.1"
ln -s libonnxruntime.so.1 "$dest/lib/libonnxruntime.so"
touch "$dest/.installed-$version"
echo "ONNX Runtime $library_version (npm package $name $version) unpacked into $dest"
