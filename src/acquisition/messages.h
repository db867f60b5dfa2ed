// The acquisition's messages: custom QEvent types with the numbers the poll
// cycle has always used. 1025 is sent synchronously while a pass writes, 1026 is
// posted from the driver's thread when a reply waits; 1027 and 1028 are unused.
#pragma once

#include <QEvent>

enum : int {
  WM_REQUEST_SENT = 1025,  // sent synchronously: wParam port, lParam bytes written
  WM_DATA_RECEIVED = 1026, // posted from the driver's thread: wParam port
  WM_UNUSED_1027 = 1027,
  WM_UNUSED_1028 = 1028,
};

// A message: the event type is the message number.
class WindowMessage : public QEvent {
 public:
  WindowMessage(int msg, int wparam, int lparam)
      : QEvent(static_cast<QEvent::Type>(msg)), wparam(wparam), lparam(lparam) {}
  int wparam;
  int lparam;
};
