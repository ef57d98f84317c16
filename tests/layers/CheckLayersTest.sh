#!/usr/bin/env bash
# Feeds the layer check one small source tree per case, with the layer table of this build, and
# checks its verdict and that a refusal names the file, the line and the include.
# Usage: CheckLayersTest.sh <check-layers.sh> <layers.txt>
set -uo pipefail
check=$1
table=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# file | its include lines (\n between) | expected: ok, or the text the refusal must hold
cases=(
  'storage/Fake.cpp|#include "pages/BrowserPage.h"|Fake.cpp:1: includes "pages/BrowserPage.h" of layer pages, which storage does not link'
  'storage/s3/Fake.cpp|#include "storage/HTTPSClient.h"\n#include "storage/azure/WinAzureNames.h"|s3/Fake.cpp:2: includes "storage/azure/WinAzureNames.h" of layer storage/azure'
  'pages/transfer/Fake.h|#include "pages/transfer/QueueItem.h"\n  #  include "pages/BaseForm.h"|Fake.h:2: includes "pages/BaseForm.h" of layer pages, which pages/transfer does not link'
  'store/Fake.cpp|#include "diag/FileLog.h"|store/Fake.cpp:1: includes "diag/FileLog.h" of layer diag, which store does not link'
  'lang/Fake.cpp|#include "widgets/Window.h"|lang/Fake.cpp:1: includes "widgets/Window.h" of layer lang/widgets'
  'storage/Fake.cpp|#include <QWidget>|Fake.cpp:1: includes <QWidget>, a Qt Widgets header, in layer storage'
  'pages/transfer/Fake.cpp|#include <string>\n#include <QtWidgets/QDialog>|Fake.cpp:2: includes <QtWidgets/QDialog>, a Qt Widgets header, in layer pages/transfer'
  'app/cli/Fake.cpp|#include <QMessageBox>|Fake.cpp:1: includes <QMessageBox>, a Qt Widgets header, in layer app/cli'
  'pages/Fake.cpp|#include "pages/transfer/QueueItem.h"\n#include "storage/s3/AWSS3DataStorage.h"\n#include <QWidget>|ok'
  'storage/azure/Fake.cpp|#include "storage/HTTPSClient.h"\n#include "diag/FileLog.h"\n#include "Local.h"\n#include <spdlog/spdlog.h>|ok'
  'app/Fake.cpp|#include "dialogs/ConnectionManager.h"\n#include "app/cli/Commands.h"|Fake.cpp:2: includes "app/cli/Commands.h" of layer app/cli, which app does not link'
)

failed=0
for entry in "${cases[@]}"; do
  IFS='|' read -r file includes expected <<<"$entry"
  tree=$work/src
  rm -rf "$tree"
  mkdir -p "$tree/$(dirname "$file")" "$tree/lang/widgets"
  touch "$tree/lang/widgets/Window.h"
  printf '%b\n' "$includes" >"$tree/$file"
  output=$(bash "$check" "$table" "$tree" 2>&1)
  status=$?
  if [[ $expected == ok ]]; then
    if ((status != 0)); then
      echo "FAIL $file: refused a permitted include:"; echo "$output"; failed=1
    fi
  elif ((status == 0)); then
    echo "FAIL $file: passed, expected a refusal holding: $expected"; failed=1
  elif [[ $output != *"$tree/"*"$expected"* ]]; then
    echo "FAIL $file: refusal does not hold: $expected"; echo "$output"; failed=1
  fi
done
exit $failed
