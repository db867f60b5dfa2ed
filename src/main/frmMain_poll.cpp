#include "frmMain.h"

void receive_callback(int) {}
void Tfrm_main::poll_all() {}
void Tfrm_main::poll_port(int) {}
void Tfrm_main::on_request_sent(int, int) {}
void Tfrm_main::on_data_received(int) {}
void Tfrm_main::Timer1Timer() {}
void Tfrm_main::Timer2Timer() {}
void Tfrm_main::N3Click() {}
void Tfrm_main::N4Click() {}
void Tfrm_main::N7Click() {}
void Tfrm_main::N13Click() {}
void Tfrm_main::log_line(const std::string&) {}
