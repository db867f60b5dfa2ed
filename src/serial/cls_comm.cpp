#include "cls_comm.h"

#include <algorithm>
#include <cstring>

#include "cls_dev.h"

CMyComm::CMyComm(int port_number, pcomm_callback cb) : port(port_number), callback(cb) {}

CMyComm::~CMyComm() {
  if (port_open) pcomm_close(port);
}

int CMyComm::mode_word() const {
  // An index outside the table would read past it; it means "no parity".
  const int parity = (parity_index >= 0 && parity_index < 5) ? parity_codes[parity_index] : 0x00;
  return parity | data_bits_code;
}

int CMyComm::open() {
  int r = pcomm_open(port);
  if (r != 0) return r;
  r = pcomm_set_line(port, baud_code, mode_word());
  if (r == 0) r = pcomm_set_receive_callback(port, callback, 1);
  if (r != 0) {
    // A half-configured port would stay held until the program ends and be
    // busy for everyone else; give it back.
    pcomm_close(port);
    return r;
  }
  port_open = true;
  pcomm_set_timeouts(port, 500, 100);
  return 0;
}

int CMyComm::read(int port_number, uint8_t* buf, int size) {
  if (size > 0) std::memset(buf, 0, static_cast<size_t>(size));
  const int n = pcomm_read(port_number, reinterpret_cast<char*>(buf), size);
  pcomm_flush(port_number, 0);
  return n;
}

int CMyComm::write(const CDev& dev) {
  if (dev.address != 0) {
    const char byte = static_cast<char>(dev.address);
    return pcomm_write(port, &byte, 1);
  }
  const int n = static_cast<int>(std::min<size_t>(dev.request_text.size(), max_request));
  return pcomm_write(port, dev.request_text.data(), n);
}

int CMyComm::set_line(int port_number) const {
  return pcomm_set_line(port_number, baud_code, mode_word());
}
