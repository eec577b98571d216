// SIGTERM, SIGINT and SIGHUP turned into a Qt signal on the window's thread
// (through a pipe the handler writes to), so that a station window told to
// end by the system ends as a close does: its boards recorded as interrupted.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace tzv {

class TerminationSignals : public QObject {
  Q_OBJECT

 public:
  // Holds the signals back from the start of the program (every thread made
  // from then on inherits it) until a TerminationSignals takes them: one that
  // comes early ends the program as a close does too, not by the default
  // action.
  static void HoldBack();

  // One a process: the handlers write to this object's pipe. The signals
  // held back are let through to this thread.
  explicit TerminationSignals(QObject* parent = nullptr);
  ~TerminationSignals() override;
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // The handlers are in place.
  bool watching() const { return notifier_ != nullptr; }

 signals:
  void received(int signal);

 private:
  void Drain();

  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace tzv
