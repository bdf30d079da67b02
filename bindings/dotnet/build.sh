#!/usr/bin/env bash
# Builds the .NET binding with Mono's C# compiler into OUTPUT (default
# build/dotnet): Ostra.dll, the binding a host references, with its
# documentation Ostra.xml; and, for the simulated machine of libostra.so,
# Ostra.Simulation.dll and the NUnit tests Ostra.Tests.dll with their runner
# run-tests.exe. pack.sh makes the package; the sample host is built from
# the package (scripts/test).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
out=${1:-$here/../../build/dotnet}
mkdir -p "$out"

csc() {
  mcs -nologo -debug -optimize+ -warn:4 -warnaserror+ "$@"
}

# The library's version, as ostra.h sets it for every part of the build.
version_part() {
  sed -n "s/^#define OSTRA_VERSION_$1 \\([0-9][0-9]*\\)\$/\\1/p" "$here/../../include/ostra/ostra.h"
}
version="$(version_part MAJOR).$(version_part MINOR).$(version_part PATCH)"
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "build.sh: no version in ostra.h" >&2; exit 1; }
cat >"$out/Version.cs" <<EOF
// Written by build.sh from ostra.h.
using System.Reflection;
[assembly: AssemblyVersion("$version.0")]
[assembly: AssemblyFileVersion("$version.0")]
[assembly: AssemblyInformationalVersion("$version")]
EOF
echo "$version" >"$out/version"

nunit=/usr/lib/cli
# With the XML documentation file that IDEs show; a public member without
# its documentation fails the build (warning 1591).
csc -target:library -out:"$out/Ostra.dll" -doc:"$out/Ostra.xml" "$here"/src/*.cs "$out/Version.cs"
csc -target:library -out:"$out/Ostra.Simulation.dll" -r:"$out/Ostra.dll" "$here"/simulation/*.cs
csc -target:library -out:"$out/Ostra.Tests.dll" -r:"$out/Ostra.dll" \
  -r:"$out/Ostra.Simulation.dll" -r:"$nunit/nunit.framework-2.6.3/nunit.framework.dll" \
  "$here"/tests/*.cs
csc -target:exe -out:"$out/run-tests.exe" -r:"$out/Ostra.Simulation.dll" \
  -r:"$nunit/nunit-console-runner-2.6.3/nunit-console-runner.dll" "$here"/tests/runner/*.cs
