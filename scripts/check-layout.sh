#!/usr/bin/env bash
# Checks the one-way folder rule of src/: a folder includes only itself and
# the folders below it (core <- net, otel <- http <- export, capture <- main).
# Prints every include that points the wrong way and exits 1 if there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

allowed() {
  case "$1" in
    core) echo "core" ;;
    net) echo "core net" ;;
    otel) echo "core otel" ;;
    http) echo "core net otel http" ;;
    export) echo "core net otel http export" ;;
    capture) echo "core net otel http capture bpf" ;;
    main) echo "core net otel http export capture bpf main" ;;
    *) echo "" ;;
  esac
}

bad=0
for dir in src/*/; do
  folder=$(basename "$dir")
  ok=" $(allowed "$folder") "
  while IFS= read -r hit; do
    file=${hit%%:*}
    target=$(sed -E 's/.*#include "([a-z_]+)\/.*/\1/' <<<"$hit")
    if [[ "$ok" != *" $target "* ]]; then
      echo "check-layout: $file includes $target/ (src/$folder may include: $(allowed "$folder"))"
      bad=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include "[a-z_]+/' "$dir" || true)
done
[ "$bad" -eq 0 ] && echo "check-layout: every include in src/ points down the folder order"
exit "$bad"
