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
  // One a process: the handlers write to this object's pipe.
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
