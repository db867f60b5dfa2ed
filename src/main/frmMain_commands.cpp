#include "frmMain.h"

void Tfrm_main::N6Click() {}
void Tfrm_main::N9Click() { close(); }
void Tfrm_main::N10Click() {}
void Tfrm_main::N12Click() {}
bool Tfrm_main::FormCloseQuery() { return true; }
