#include <QApplication>
#include <QMainWindow>

#include "store/AppPaths.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  vandrel::DataFolder();
  QMainWindow window;
  window.setWindowTitle("Vandrel Cloud Explorer");
  window.resize(802, 504);
  window.show();
  return app.exec();
}
