// GoogleTest entry for the main window's tests: the program's own application object, so that
// what reaches its event loop is handled as in the program. No display needed.
#include <gtest/gtest.h>

#include "app/CloudApplication.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  vandrel::CloudApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
