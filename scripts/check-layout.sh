#!/usr/bin/env bash
# Checks the one-way folder rule of src/: a folder includes only itself and
# the folders below it (core <- net, otel <- http <- export, capture <- main;
# bpf is the kernel program's folder, under capture). Two views of the rule:
# the includes in the sources, and the DEPENDS of each folder's
# quarlin_library() call, which sets what the compiler lets it include.
# Prints every include or dependency that points the wrong way and exits 1 if
# there is one.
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

# A relative path would step around the include roots the build gives.
while IFS= read -r hit; do
  echo "check-layout: ${hit%%:*} includes by a relative path (write \"<folder>/name.h\")"
  bad=1
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include "\.\./' src || true)

# The folders a library links, from its quarlin_library(<folder> DEPENDS ...)
# call: the words after DEPENDS up to the next keyword or the closing paren.
for lists in src/*/CMakeLists.txt; do
  folder=$(basename "$(dirname "$lists")")
  ok=" $(allowed "$folder") "
  depends=$(tr '\n' ' ' <"$lists" | sed -nE 's/.*quarlin_library\([a-z_]+ ([^)]*)\).*/\1/p' |
            sed -nE 's/.*DEPENDS (([a-z_]+ *)*).*/\1/p')
  for target in $depends; do
    if [[ "$ok" != *" $target "* ]]; then
      echo "check-layout: $lists: quarlin_$folder depends on $target (src/$folder may include: $(allowed "$folder"))"
      bad=1
    fi
  done
done
[ "$bad" -eq 0 ] && echo "check-layout: every include and library dependency in src/ points down the folder order"
exit "$bad"
