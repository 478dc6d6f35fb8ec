# Sourced by the headless transcriber scripts: a private home for one run of the program, removed at
# exit, with its models folder in $models, and `fail`.
work=$(mktemp -d "${TMPDIR:-/tmp}/dk-transcriber-headless-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config TMPDIR=$work/tmp
mkdir -p "$HOME" "$TMPDIR"
models=$XDG_DATA_HOME/zid.avedozidiri/models
mkdir -p "$models"
