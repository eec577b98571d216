// The device link, the update engine and the reply reader wired together, in
// the order they start and stop. The window and tzv-flash each own one.
#pragma once

#include "link/device_link.h"
#include "link/hid_backend.h"
#include "update/reply_reader.h"
#include "update/update_engine.h"
#include "update/update_owner.h"

namespace tzv {

class UpdateSession {
 public:
  UpdateSession(HidBackend& backend, UpdateOwner& owner)
      : link(backend), engine(link, owner), reader(link, engine) {}

  // Ends a running update and joins the worker and the reader: no thread of
  // the session outlives it or touches the owner afterwards.
  ~UpdateSession() { Shutdown(); }

  UpdateSession(const UpdateSession&) = delete;
  UpdateSession& operator=(const UpdateSession&) = delete;

  // Follows the device through `sink` and starts the reader.
  void Start(NoticeSink sink) {
    link.StartLink(std::move(sink));
    reader.StartReplyReader();
  }

  void SetReplyTimeout(std::chrono::milliseconds timeout) {
    engine.SetReplyTimeout(timeout);
    link.SetWriteTimeout(timeout);
  }

  void Shutdown() {
    engine.Shutdown();
    reader.Stop();
  }

  DeviceLink link;
  UpdateEngine engine;
  ReplyReader reader;
};

}  // namespace tzv
