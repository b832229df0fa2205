#!/usr/bin/env bash
# bixarc as installed, not as built: cmake --install into a scratch DESTDIR
# lays out the expected files; the installed bixarc, run from elsewhere,
# makes a self-extractor with the installed module (then one under
# BIXARC_MODULE_DIR, and names every place searched when there is none) and
# tests it; the manual renders without warnings and lists the same commands,
# options and exit codes as --help; the bash completion offers them. Last,
# scripts/package builds the Debian package, whose contents, version and
# dependencies are checked and whose bixarc works the same way.
# Needs build/native and the module of build/win32 or build/win64 (or both).
# Usage: install_package.sh
source "$(dirname "$0")/common.bash"
source "$(dirname "$0")/archiver.bash"
unset BIXARC_MODULE_DIR

flavours=()
for flavour in win32 win64; do
  [ -f "$build/$flavour/bixsfx.exe" ] && flavours+=("$flavour")
done
if [ ${#flavours[@]} -eq 0 ]; then
  echo "FAILED: no self-extractor module built (scripts/build win32 or win64)"
  exit 1
fi
for tool in cmake man dpkg-deb cpack; do
  command -v "$tool" > /dev/null || { echo "FAILED: $tool is not installed (scripts/install-deps)"; exit 1; }
done
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/native/CMakeCache.txt")

# The files of an install under PREFIX (a package's are under /usr).
expected_files() {
  local prefix=$1 flavour
  {
    echo "$prefix/bin/bixarc"
    for flavour in "${flavours[@]}"; do echo "$prefix/share/bixarc/$flavour/bixsfx.exe"; done
    echo "$prefix/share/man/man1/bixarc.1"
    echo "$prefix/share/bash-completion/completions/bixarc"
    echo "$prefix/share/doc/bixarc/README.md"
    echo "$prefix/share/doc/bixarc/copyright"
  } | sort
}

# uses_installed_module ROOT FLAVOUR: ROOT/usr/bin/bixarc, run from another
# folder, makes a self-extractor with ROOT's module and tests it.
payload=$work/payload
mkdir -p "$payload/docs" "$work/elsewhere"
printf 'read me\n' > "$payload/readme.txt"
seq 1 5000 > "$payload/docs/numbers.txt"
# leads MODULE FILE: FILE starts with MODULE's bytes, apart from the PE
# checksum, which bixarc computes over the whole self-extractor.
leads() {
  python3 - "$1" "$2" <<'PY'
import struct, sys
module, made = (bytearray(open(p, "rb").read()) for p in sys.argv[1:3])
at = struct.unpack_from("<I", module, 60)[0] + 24 + 64
made = made[:len(module)]
for data in module, made:
    data[at:at + 4] = bytes(4)
sys.exit(0 if module == made else 1)
PY
}
uses_installed_module() {
  local root=$1 flavour=$2 module label="$1 $2"
  module=$root/usr/share/bixarc/$flavour/bixsfx.exe
  rm -f "$work/elsewhere/setup.exe"
  check "$label: create --sfx=$flavour from another folder" \
    bash -c "cd '$work/elsewhere' && '$root/usr/bin/bixarc' create -q --sfx=$flavour setup.exe '$payload' < /dev/null"
  check "$label: the installed module leads the self-extractor" \
    leads "$module" "$work/elsewhere/setup.exe"
  check "$label: bixarc test accepts it" "$root/usr/bin/bixarc" test -q "$work/elsewhere/setup.exe"
}

# --- cmake --install into a DESTDIR
root=$work/root
DESTDIR=$root cmake --install "$build/native" --prefix /usr > "$work/install.log" 2>&1
check "cmake --install succeeds" [ $? = 0 ]
check "the installed files" diff <(expected_files "$root/usr") <(find "$root" -type f | sort)
check "--version prints the project's version $version" \
  [ "$("$root/usr/bin/bixarc" --version)" = "bixarc $version" ]
for flavour in "${flavours[@]}"; do uses_installed_module "$root" "$flavour"; done

# Without the installed modules: every place is named, then BIXARC_MODULE_DIR.
mv "$root/usr/share/bixarc" "$work/modules"
code=0
(cd "$work/elsewhere" && "$root/usr/bin/bixarc" create --sfx=${flavours[0]} none.exe "$payload") \
  > /dev/null 2> "$work/err.txt" < /dev/null || code=$?
check "no module anywhere: code 6" [ "$code" = 6 ]
for place in "$root/usr/share/bixarc/${flavours[0]}/bixsfx.exe" "$root/usr/bin/bixsfx.exe" \
             "$root/usr/${flavours[0]}/bixsfx.exe" "BIXARC_MODULE_DIR/${flavours[0]}/bixsfx.exe"; do
  check "no module anywhere: names $place" grep -qF "$place" "$work/err.txt"
done
check "BIXARC_MODULE_DIR is searched" \
  bash -c "cd '$work/elsewhere' && BIXARC_MODULE_DIR='$work/modules' '$root/usr/bin/bixarc' create -q --sfx=${flavours[0]} env.exe '$payload' < /dev/null"
check "BIXARC_MODULE_DIR's module leads the self-extractor" \
  leads "$work/modules/${flavours[0]}/bixsfx.exe" "$work/elsewhere/env.exe"
mv "$work/modules" "$root/usr/share/bixarc"

# --- The manual: renders without a warning, and says what --help says.
installed=$root/usr/bin/bixarc
page=$root/usr/share/man/man1/bixarc.1
MANWIDTH=80 man --warnings -l "$page" > "$work/man.txt" 2> "$work/man-warnings.txt"
check "man -l renders the page" grep -q '^EXIT STATUS' "$work/man.txt"
check "man -l gives no warning" [ ! -s "$work/man-warnings.txt" ]
check "the manual carries the version" grep -q "bixarc $version" "$work/man.txt"

# Option names in a text, one a line, sorted.
option_names() { tr ' []|=,' '\n\n\n\n\n\n' | grep -oE '^--?[a-z][a-z-]*$' | sort -u; }
# The manual's items per section: "SECTION<TAB>tag line" for each .TP item.
sed 's/\\-/-/g' "$page" | awk '/^\.SH/ { section = "" } /^\.SS/ { section = $2 }
  tag { print section "\t" $0; tag = 0 } /^\.TP/ { tag = 1 }' > "$work/man-items.txt"
man_options() { awk -F'\t' -v s="$1" '$1 == s || $1 == "Options" { print $2 }' "$work/man-items.txt" | option_names; }
help_options() {
  { "$installed" "$1" --help; "$installed" --help | grep -E '^  bixarc (\[COMMAND\]|--version)'; } | option_names
}
commands=$("$installed" --help | awk '$1 == "bixarc" && $2 ~ /^[a-z]+$/ { print $2 }')
check "the manual has a section for each command" \
  diff <(echo "$commands" | sort) <(grep '^\.SS' "$page" | awk '$2 != "Options" { print $2 }' | sort)
for command in $commands; do
  check "$command: the manual's options are those of --help" diff <(help_options "$command") <(man_options "$command")
done
# Exit codes, one "CODE meaning" a line, from --help and from the manual.
"$installed" --help | sed -n '/^Exit codes/,$p' | tail -n +2 |
  awk '/^ +[0-9]+  / { if (line) print line; line = $0; next } { line = line " " $0 } END { print line }' |
  tr -s ' ' | sed 's/^ //' > "$work/help-codes.txt"
sed -n '/^\.SH EXIT STATUS/,/^\.SH/p' "$page" | sed 's/\\-/-/g' |
  awk '/^\.TP/ { if (line) print line; line = ""; next } /^\.B / && line == "" { line = $2; next }
       line != "" && !/^\./ { line = line " " $0 } END { print line }' > "$work/man-codes.txt"
check "the manual's exit codes are those of --help" diff "$work/help-codes.txt" "$work/man-codes.txt"
check "nine exit codes compared" [ "$(wc -l < "$work/help-codes.txt")" = 9 ]

# Every option --help names is one the command takes (a made-up one is not).
cd "$work/elsewhere"
for command in $commands; do
  operands=(nothing.bix)
  [ "$command" = create ] && operands+=(nothing)
  for option in $(help_options "$command" | grep -vxE -- '--help|-h|--version'); do
    "$installed" "$command" "${operands[@]}" "$option" > /dev/null 2> "$work/err.txt" < /dev/null
    check "$command $option is taken" bash -c "! grep -q 'unknown option' '$work/err.txt'"
  done
  "$installed" "$command" "${operands[@]}" --made-up > /dev/null 2> "$work/err.txt" < /dev/null
  check "$command --made-up is refused" grep -q 'unknown option --made-up' "$work/err.txt"
done
cd "$work"

# --- Bash completion: words on the line -> the words offered for the last
# (bash splits a word at '=').
completion_rows=(
  "ex|extract"
  "--v|--version"
  "create --me|--messages --method"
  "create --method p|ppmd"
  "create --volume-naming |new old"
  "create --elevation h|highestAvailable"
  "create --level |0 1 2 3 4 5"
  "create --sfx = w|win32 win64"
  "create --sfx =|win32 win64 $(cd "$work" && ls | paste -sd ' ')"
  "extract --s|--skip-existing"
  "list -|--help --password-file -q -v"
  "comment -|--help --password-file -q"
)
for row in "${completion_rows[@]}"; do
  IFS='|' read -r line want <<< "$row"
  got=$(bash -c 'source "$1"; read -ra words <<< "$2"; [[ $2 == *" " ]] && words+=("")
                 COMP_WORDS=("$3" "${words[@]}"); COMP_CWORD=${#words[@]}; _bixarc
                 printf "%s\n" "${COMPREPLY[@]}" | sort | paste -sd " "' \
        _ "$root/usr/share/bash-completion/completions/bixarc" "$line" "$installed")
  check "completion of 'bixarc $line': $want (got $got)" [ "$got" = "$(tr ' ' '\n' <<< "$want" | sort | paste -sd ' ')" ]
done

# --- The Debian package
"$repo/scripts/package" --no-build "$work/package" > "$work/package.log" 2>&1
check "scripts/package succeeds" [ $? = 0 ]
deb=$work/package/bixarc_${version}_$(dpkg --print-architecture).deb
check "the package is $(basename "$deb")" [ -f "$deb" ]
check "the package's files" \
  diff <(expected_files /usr) <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print substr($6, 2) }' | sort)
check "the package's version" [ "$(dpkg-deb -f "$deb" Version)" = "$version" ]
check "the package depends on libc alone" \
  bash -c "dpkg-deb -f '$deb' Depends | tr ',' '\n' | sed 's/ *(.*//; s/^ *//' | sort | xargs | grep -qx 'libc6'"
dpkg-deb -x "$deb" "$work/unpacked"
check "the packaged bixarc prints the version" [ "$("$work/unpacked/usr/bin/bixarc" --version)" = "bixarc $version" ]
for flavour in "${flavours[@]}"; do uses_installed_module "$work/unpacked" "$flavour"; done
finish
