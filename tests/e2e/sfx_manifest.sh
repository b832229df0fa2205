#!/usr/bin/env bash
# The manifest of the self-extractors that bixarc makes: the execution level
# it chose for the setup script (or was given with --elevation), set in place
# in the module's manifest, the other elements the module states, and a PE
# checksum that is right for the whole file. The made programs still run.
source "$(dirname "$0")/common.bash"
source "$(dirname "$0")/sfx_gui.bash"
pe="python3 $repo/tests/e2e/helpers/pe_manifest.py"

mkdir -p "$work/src"
echo "hello" > "$work/src/a.txt"
seq 1 2000 > "$work/src/b.txt"

# The manifest of the module as built, and its elements.
built=$($pe manifest "$module")
check "the module's manifest states asInvoker" contains "$built" 'level="asInvoker"'
for element in \
  '{e2011457-1546-43c5-a5fe-008deee3d3f0}' '{35138b9a-5d96-4fbd-8e2d-a2440225f93a}' \
  '{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}' '{1f676c76-80e1-4239-95bb-83d0f6d0da78}' \
  '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}' \
  '<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true</dpiAware>' \
  '>PerMonitorV2, System</dpiAwareness>' \
  '<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>' \
  'uiAccess="false"'; do
  check "the module's manifest has $element" contains "$built" "$element"
done
check "the module's own manifest asks for no common controls" test "$(grep -c Common-Controls <<< "$built")" = 0

# the_level FILE: the level its manifest states.
the_level() { $pe manifest "$1" | sed -n 's/.*requestedExecutionLevel level="\([A-Za-z]*\)".*/\1/p'; }

# checksum_right FILE: the stored PE checksum is the one computed over the file.
checksum_right() {
  local sums
  sums=$($pe checksum "$1") || return 1
  [ "${sums% *}" = "${sums#* }" ] && [ "${sums% *}" != 00000000 ]
}

# same_but_level FILE: the manifest is the module's, byte for byte, but for
# the level and its blanks; the program before the archive is the module's
# but for those bytes and the checksum.
same_but_level() {
  python3 - "$module" "$1" <<'PY'
import re, struct, sys
module, made = (bytearray(open(p, "rb").read()) for p in sys.argv[1:3])
made = made[:len(module)]
checksum = struct.unpack_from("<I", module, 60)[0] + 24 + 64
for data in module, made:
    data[checksum:checksum + 4] = bytes(4)
slot = lambda data: re.sub(rb'level="[A-Za-z]+" *', b"", data)
diff = [i for i in range(len(module)) if module[i] != made[i]]
sys.exit(0 if slot(module) == slot(made) and len(diff) <= 28 else 1)
PY
}

# Cases: name | setup script (printf format; empty: none) | --elevation | level | words of the reason.
while IFS='|' read -r name script elevation level reason; do
  [ -n "$name" ] || continue
  args=()
  if [ -n "$script" ]; then
    printf "$script" > "$work/$name.txt"
    args+=(--comment-file "$work/$name.txt")
  fi
  [ -z "$elevation" ] || args+=(--elevation "$elevation")
  out=$("$bixarc" create --sfx="$module" "${args[@]}" "$work/$name.exe" "$work/src/." 2>&1)
  check "$name: created" test -f "$work/$name.exe"
  check "$name: bixarc says $level ($reason)" contains "$out" "Execution level: $level ($reason"
  check "$name: the manifest states $level" test "$(the_level "$work/$name.exe")" = "$level"
  check "$name: only the level changed" same_but_level "$work/$name.exe"
  check "$name: the PE checksum is right" checksum_right "$work/$name.exe"
done <<'CASES'
no-script|||asInvoker|the archive has no setup script
relative-path|Path=Tools\\Viewer\r\n||highestAvailable|the setup script installs into the program files folder
variable-path|Path=%%ProgramFiles%%\\Viewer\r\n||highestAvailable|the setup script installs into the program files folder
literal-path|Path="c:\\program files (x86)\\Viewer"\r\n||highestAvailable|the setup script installs into the program files folder
windows-folder|path=%%SystemRoot%%\\Fonts\r\n||highestAvailable|the setup script installs into the Windows folder
current-folder|Path=.\\Viewer\r\nTitle=Viewer\r\n||asInvoker|the setup script installs outside
other-folder|Path=D:\\Tools\\Viewer\r\n||asInvoker|the setup script installs outside
steps-out|Path=Tools\\..\\..\\Users\\Public\r\n||asInvoker|the setup script installs outside
temporary|Path=Tools\\Viewer\r\nTempMode\r\n||asInvoker|the setup script installs outside
setup|Path=.\\x\r\nSetup=viewer.exe /register\r\n||highestAvailable|the setup script runs a Setup program
presetup|Presetup=prepare.cmd\r\n||highestAvailable|the setup script runs a Presetup program
setup-in-text|Text\r\n{\r\nSetup=viewer.exe\r\n}\r\n||highestAvailable|the setup script runs a Setup program
not-a-command|Path = Tools\r\nSetup =x.exe\r\n||asInvoker|the setup script installs outside
asked-lower|Path=Tools\\Viewer\r\n|asInvoker|asInvoker|as --elevation asks
asked-admin||requireAdministrator|requireAdministrator|as --elevation asks
asked-highest|Title=Viewer\r\n|highestAvailable|highestAvailable|as --elevation asks
CASES

# A volume set: the first volume is the program, with its level and checksum.
printf 'Path=Tools\\Viewer\r\n' > "$work/volumes.txt"
head -c 300000 /dev/urandom > "$work/src/random.bin"
"$bixarc" create --sfx="$module" --comment-file "$work/volumes.txt" --level 0 --volume-size 200k \
  "$work/set.bix" "$work/src/." > "$work/set.log" 2>&1
check "volume set: the first volume is a program" test -f "$work/set.part1.exe"
check "volume set: its level is highestAvailable" test "$(the_level "$work/set.part1.exe")" = highestAvailable
check "volume set: its PE checksum is right" checksum_right "$work/set.part1.exe"
rm "$work/src/random.bin"

# Refusals: an unknown level, --elevation without --sfx, and a module whose
# manifest leaves no room for the level (accepted only when no level is asked).
check "an unknown level is refused" test "$(code_of "$bixarc" create --sfx="$module" --elevation admin "$work/x.exe" "$work/src/.")" = 2
check "the refusal names the levels" grep -q 'asInvoker, highestAvailable or requireAdministrator' "$work/err.txt"
check "--elevation needs --sfx" test "$(code_of "$bixarc" create --elevation asInvoker "$work/x.bix" "$work/src/.")" = 2
sed 's/level="asInvoker"            uiAccess/level="asInvoker" uiAccess           /' "$module" > "$work/tight.exe"
check "a module without room: refused when a level is asked" \
  test "$(code_of "$bixarc" create --sfx="$work/tight.exe" --elevation asInvoker "$work/y.exe" "$work/src/.")" = 2
check "a module without room: nothing was written" test ! -e "$work/y.exe"
check "a module without room: made with a warning when none is asked" \
  test "$(code_of "$bixarc" create --sfx="$work/tight.exe" "$work/y.exe" "$work/src/.")" = 0
check "a module without room: the warning says so" grep -q 'no room to set the execution level' "$work/err.txt"
check "a module without room: its checksum is still right" checksum_right "$work/y.exe"

# The 64-bit module states the same with its own processor.
if [ -f "$build/win64/bixsfx.exe" ]; then
  "$bixarc" create --sfx="$build/win64/bixsfx.exe" --comment-file "$work/presetup.txt" "$work/x64.exe" "$work/src/." > /dev/null 2>&1
  check "64-bit: the manifest names amd64" contains "$($pe manifest "$work/x64.exe")" 'processorArchitecture="amd64"'
  check "64-bit: the level is highestAvailable" test "$(the_level "$work/x64.exe")" = highestAvailable
  check "64-bit: the PE checksum is right" checksum_right "$work/x64.exe"
else
  echo "note: no 64-bit module in $build/win64: its manifest is not checked"
fi

# Each level runs and extracts silently.
for name in no-script asked-highest asked-admin; do
  mkdir "$work/run-$name"
  check "$name: a silent run exits 0" test "$(cd "$work/run-$name" && exit_code_of "$work/$name.exe" /s)" = 0
  check "$name: a silent run extracts every file" diff -r "$work/src" "$work/run-$name"
done

finish
