#!/usr/bin/env bash
# Fails when a source file includes a header above its own layer: a quoted include of a layer its
# target does not link, or a Qt Widgets header in a layer that does not link Qt Widgets.
# Usage: check-layers.sh <layers.txt written by the configure step> <source folder (src/)>
set -euo pipefail
table=$1
src=$(cd "$2" && pwd)
shown=${2%/}

declare -A allowed widgets
layers=()
widgets_headers=
while read -r kind name rest; do
  case $kind in
    widgets-headers) widgets_headers=$name ;;
    layer)
      layers+=("$name")
      widgets[$name]=${rest%% *}
      allowed[$name]=" ${rest#* } "
      ;;
  esac
done <"$table"

# Sets `found` to the layer of a path below src/: the longest layer folder it starts with (empty
# when none).
layer_of() {
  local layer
  found=
  for layer in "${layers[@]}"; do
    if [[ $1 == "$layer"/* && ${#layer} -gt ${#found} ]]; then found=$layer; fi
  done
}

is_widgets_header() {
  local name=$1
  [[ $name == QtWidgets || $name == QtWidgets/* ]] && return 0
  [[ -n $widgets_headers && $name == Q* && $name != */* && -f $widgets_headers/$name ]]
}

failures=0
while IFS= read -r hit; do
  rel=${hit#"$src"/}
  rel=${rel%%:*}
  hit=${hit#*:}
  line=${hit%%:*}
  text=${hit#*:}
  layer_of "$rel"
  layer=$found
  [[ -z $layer ]] && continue
  if [[ $text =~ \#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
    include=${BASH_REMATCH[1]}
    target=$include
    # A path that names a file next to the including one is relative to it.
    dir=${rel%/*}
    if [[ -e $src/$dir/$include ]]; then target=$(realpath -m --relative-to="$src" "$src/$dir/$include"); fi
    [[ $target == */* ]] || continue
    layer_of "$target"
    if [[ -n $found && ${allowed[$layer]} != *" $found "* ]]; then
      echo "$shown/$rel:$line: includes \"$include\" of layer $found, which $layer does not link (it may include:${allowed[$layer]% })"
      failures=$((failures + 1))
    fi
  elif [[ ${widgets[$layer]} == no-widgets && $text =~ \#[[:space:]]*include[[:space:]]*\<([^\>]+)\> ]]; then
    include=${BASH_REMATCH[1]}
    if is_widgets_header "$include"; then
      echo "$shown/$rel:$line: includes <$include>, a Qt Widgets header, in layer $layer, which does not link Qt Widgets"
      failures=$((failures + 1))
    fi
  fi
done < <(grep -rn -E --include='*.h' --include='*.hpp' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include' "$src" | sort -t: -k1,1 -k2,2n || true)

if ((failures > 0)); then
  echo "$failures include(s) above their layer; the layer order and links are in src/CMakeLists.txt" >&2
  exit 1
fi
