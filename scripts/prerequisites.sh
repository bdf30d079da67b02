# Installs what the project's commands need on Debian 12, once: sourced by
# scripts/test and scripts/demo. Packages already present are not touched,
# and apt is not called at all when nothing is missing.

# Package groups, by what needs them. The tests read ostra-sim's JSON with
# python3's json module.
# shellcheck disable=SC2034  # used by the scripts that source this file
OSTRA_PACKAGES_BUILD=(cmake ninja-build g++ googletest libgtest-dev libgmock-dev python3)
# libclang-rt-dev holds libFuzzer and clang's sanitizer run-times; clang only
# recommends it.
OSTRA_PACKAGES_TOOLS=(libbenchmark-dev clang libclang-rt-dev)
OSTRA_PACKAGES_WINDOWS=(g++-mingw-w64-i686 wine wine32:i386)
# The .NET binding (bindings/dotnet): Mono's C# compiler and run-time, NUnit
# and its console runner, and nuget, which packs the binding's package.
OSTRA_PACKAGES_DOTNET=(mono-mcs nunit-console libnunit-cil-dev nuget)

ostra_installed() {
  [[ "$(dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null)" == ii* ]]
}

# ostra_install PACKAGE...: installs the missing ones quietly; prints apt's
# output only when it fails.
ostra_install() {
  local missing=() package
  for package in "$@"; do
    ostra_installed "$package" || missing+=("$package")
  done
  ((${#missing[@]} == 0)) && return 0

  if ((EUID != 0)); then
    echo "missing packages: ${missing[*]}; run as root to have them installed" >&2
    return 1
  fi
  echo "installing: ${missing[*]}"
  local log
  log=$(mktemp)
  if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  if ! { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
           --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "installing ${missing[*]} failed" >&2
    return 1
  fi
  rm -f "$log"
}
