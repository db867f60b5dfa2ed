#include "frmMain.h"

void Tfrm_main::load_settings() {}
void Tfrm_main::btn_saveClick() {}
