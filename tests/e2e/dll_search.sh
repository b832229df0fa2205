#!/usr/bin/env bash
# bixsfx.exe loads the rich edit and common-control libraries from the system
# folder only. A canary library planted under their names beside the program
# (and in the current folder) records being loaded by leaving a marker file;
# Wine is told to prefer a library found on the search path over its own
# (name=n,b), so a load by bare name would really pick the canary up.
source "$(dirname "$0")/common.bash"

names=(riched20 riched32 comctl32)
overrides=$(printf '%s=n,b;' "${names[@]}")
app=$work/app
cwd=$work/cwd
mkdir -p "$app" "$cwd" "$work/payload"
# A real self-extractor, so that the silent run extracts and ends by itself.
echo "payload" > "$work/payload/installed.txt"
"$build/native/bixarc" create --sfx="$win_build/bixsfx.exe" "$app/setup.exe" "$work/payload/." > /dev/null
cp "$win_build/e2e/bare_loader.exe" "$app/"
for name in "${names[@]}"; do
  cp "$win_build/e2e/riched20.dll" "$app/$name.dll"
  cp "$win_build/e2e/riched20.dll" "$cwd/$name.dll"
done

# Control: the unsafe way, a load by bare name, does pick the canary up.
status=$(cd "$cwd" && WINEDLLOVERRIDES=$overrides exit_code_of "$app/bare_loader.exe" riched20.dll)
check "control: a bare-name load finds the canary (exit $status)" test -e "$app/canary-loaded"
rm -f "$app/canary-loaded" "$cwd/canary-loaded"

status=$(cd "$cwd" && WINEDLLOVERRIDES=$overrides exit_code_of "$app/setup.exe" /s)
check "setup.exe /s with planted libraries exits 0 (exit $status)" test "$status" = 0
check "no planted library was loaded from the program's folder" test ! -e "$app/canary-loaded"
check "no planted library was loaded from the current folder" test ! -e "$cwd/canary-loaded"
check "the silent run extracted its file" test -f "$cwd/installed.txt"

finish
