# Shared by the archiver's end-to-end scripts (sourced after common.bash):
# the archiver under test (the script's first argument, else
# build/native/bixarc) and no password in the environment.
bixarc=${1:-$build/native/bixarc}
[ -x "$bixarc" ] || { echo "no archiver at $bixarc"; exit 1; }
unset BIXARC_PASSWORD
