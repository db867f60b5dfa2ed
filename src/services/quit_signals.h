// Ends the program in order on a signal: the handler only writes a byte to a
// pipe, and the event loop reads it and calls the given function on the
// thread that made this object. Shutdown (history, broker, ports) then runs as
// it does for the menu's exit, never inside a signal handler.
#pragma once

#include <QObject>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

class QSocketNotifier;

namespace tgf {

class QuitSignals : public QObject {
 public:
  // Catches the given signals (e.g. SIGTERM, SIGINT, SIGHUP) until destroyed.
  // `error` receives why the pipe could not be made (then nothing is caught).
  QuitSignals(std::initializer_list<int> which, std::function<void(int signal)> on_signal,
              std::string* error = nullptr);
  ~QuitSignals() override;
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

 private:
  std::function<void(int)> on_signal_;
  QSocketNotifier* notifier_ = nullptr;
  std::vector<int> signals_;
};

}  // namespace tgf
