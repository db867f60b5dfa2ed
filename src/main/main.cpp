// Program entry: the application object with its title, the main window, the
// message loop.
#include "frmMain.h"
#include "tgf_application.h"

int main(int argc, char** argv) {
  TgfApplication app(argc, argv);
  Tfrm_main window(QCoreApplication::applicationFilePath());
  window.show();
  app.exec();
  return 0;
}
