// Program entry: the application object and the main window.
#include <QApplication>

#include "frmMain.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Tfrm_main window(QCoreApplication::applicationFilePath());
  window.show();
  return app.exec();
}
