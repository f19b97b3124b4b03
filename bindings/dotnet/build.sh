#!/usr/bin/env bash
# Builds Vorlix.Net with Mono's C# compiler and runs its NUnit tests against the native library
# and the simulator of a build tree:  bash bindings/dotnet/build.sh BUILD_DIR [OUT_DIR [--no-tests]]
# Writes OUT_DIR/Vorlix.Net.dll (+ .config, .xml) and OUT_DIR/TestResult.xml.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
out=${2:-$build/dotnet}
mkdir -p "$out"
nunit=/usr/lib/cli/nunit.framework-2.6.3/nunit.framework.dll

python3 "$here/generate_native.py"  --json "$out/signatures.json" || true; :  --json "$out/signatures.json"
mcs -target:library -langversion:7 -optimize+ -warnaserror+ -nowarn:1591 -r:System.dll \
  -doc:"$out/Vorlix.Net.xml" -out:"$out/Vorlix.Net.dll" "$here"/Vorlix.Net/*.cs
cp "$here/Vorlix.Net/Vorlix.Net.dll.config" "$out/"
# Only .NET Standard 2.0 types: each type the assembly refers to is one the netstandard facade
# forwards (the facade lists exactly that API's types).
standard=$(monodis --forward-decls /usr/lib/mono/4.5/Facades/netstandard.dll 2>/dev/null |
  sed -nE 's/^\.class extern forwarder ([A-Za-z0-9_.`]+)$/\1/p' | sort -u)
used=$(monodis --typeref "$out/Vorlix.Net.dll" | sed -nE 's/^[0-9]+: \[[^]]+\](.*)$/\1/p' | tr '/' '.' | sort -u)
outside=$(comm -23 <(echo "$used") <(echo "$standard"))
if [[ -n $outside ]]; then
  echo "Vorlix.Net uses types outside .NET Standard 2.0:" >&2
  echo "$outside" >&2
  exit 1
fi

[[ ${3:-} == --no-tests ]] && exit 0

mcs -target:library -langversion:7 -warnaserror+ -r:System.dll -r:System.Core.dll -r:"$nunit" \
  -r:"$out/Vorlix.Net.dll" -out:"$out/Vorlix.Net.Tests.dll" "$here"/tests/*.cs
cp "$nunit" "$out/"
cd "$out"
LD_LIBRARY_PATH=$build/src${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} \
  VORLIX_SIGNATURES=$out/signatures.json VORLIX_DEF_FILE=$root/src/vorlix.def \
  VORLIX_SIM=$build/sim/vorlix-sim VORLIX_HOST=$build/tools/vorlix/vorlix \
  nunit-console -nologo -noshadow -labels Vorlix.Net.Tests.dll -xml=TestResult.xml
