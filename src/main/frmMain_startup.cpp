// Start-up and shutdown of the main window. (Being filled in; minimal for now.)
#include "cls_comm.h"
#include "cls_dev.h"
#include "cls_display.h"
#include "frmMain.h"

void Tfrm_main::FormCreate() {
  comm = std::make_unique<CMyComm>(0, receive_callback);
  display = std::make_unique<CTxtDisplay>(this, Panel1);
  display->template_labels[0] = lb_title;
  display->template_labels[1] = lb_curr;
  display->template_labels[2] = lb_dw;
  display->template_labels[3] = lb_total;
  open_count = 0;
  for (int n = 0; n < 256; ++n) {
    devs[n] = std::make_unique<CTgfDev>();
    devs[n]->port = n;
  }
}

void Tfrm_main::FormDestroy() {
  comm.reset();
  display.reset();
  for (auto& d : devs) d.reset();
}

void Tfrm_main::mark_ports(const std::string&, char, uint8_t) {}
bool Tfrm_main::parse_port_range(const std::string&, int&, int&) { return false; }
void Tfrm_main::install_led_font() {}
