#!/usr/bin/env bash
# Packs the binding into OUTPUT/Veltrix.Ostra.VERSION.nupkg with Debian's
# nuget: Ostra.dll and Ostra.xml of BINDING (bindings/dotnet/build.sh's
# output) under lib/net45/, and the Windows DLL under
# runtimes/win-x86/native/. The version is ostra.h's, as build.sh wrote it.
#   bindings/dotnet/pack.sh build/dotnet build/mingw/ostra.dll build/nuget
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if (($# != 3)); then
  echo "usage: pack.sh BINDING WINDOWS-DLL OUTPUT" >&2
  exit 2
fi
binding=$1 dll=$2 out=$3
version=$(cat "$binding/version")
staging="$out/staging"
rm -rf "$staging"
mkdir -p "$staging/lib/net45" "$staging/runtimes/win-x86/native"
cp "$binding/Ostra.dll" "$binding/Ostra.xml" "$staging/lib/net45/"
cp "$dll" "$staging/runtimes/win-x86/native/ostra.dll"
cp "$here/Ostra.nuspec" "$staging/"
rm -f "$out"/Veltrix.Ostra.*.nupkg
# nuget keeps its settings under HOME; the build's own stays out of the user's.
HOME="$out/home" nuget pack "$staging/Ostra.nuspec" -BasePath "$staging" -OutputDirectory "$out" \
  -Properties version="$version" -NoPackageAnalysis -NonInteractive >"$out/pack.log" 2>&1 || {
  cat "$out/pack.log" >&2
  exit 1
}
echo "$out/Veltrix.Ostra.$version.nupkg"
