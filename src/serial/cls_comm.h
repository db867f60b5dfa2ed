// CMyComm: the one wrapper over the serial driver, shared by all ports. It holds
// one port number at a time in `port`; whoever uses it for a port stores the
// number there first. Reads take the port number as an argument instead.
#pragma once

#include <cstdint>

#include "pcomm.h"

class CDev;

class CMyComm {
 public:
  explicit CMyComm(int port, pcomm_callback callback = nullptr);
  virtual ~CMyComm();
  CMyComm(const CMyComm&) = delete;
  CMyComm& operator=(const CMyComm&) = delete;

  // Opens `port`, sets its line, arms the receive callback and the timeouts.
  // Returns the driver's first non-zero result unchanged, or 0.
  int open();
  // Clears `size` bytes of buf, reads what is waiting, drops what is left over.
  int read(int port, uint8_t* buf, int size);
  // Writes the device's request to `port`: its address byte when that is not 0,
  // else at most the first 64 bytes of its request text.
  int write(const CDev& dev);
  // Applies the current line settings to an open port (the settings save).
  int set_line(int port) const;
  // parity_codes[parity_index] | data_bits_code.
  int mode_word() const;

  int port;
  int baud_code = 12;      // 9600 baud
  int parity_index = 0;    // NONE
  int data_bits_code = 3;  // 8 data bits
  bool port_open = false;  // an open sequence has completed once
  int parity_codes[5] = {0x00, 0x18, 0x08, 0x38, 0x28};
  pcomm_callback callback;

  static constexpr int max_request = 64;
};
