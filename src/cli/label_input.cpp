#include "cli/label_input.h"

#include <istream>
#include <mutex>
#include <thread>
#include <utility>

namespace tzv::cli {

struct LabelInput::Shared {
  std::mutex mutex;
  EventQueue* events = nullptr;  // null once the station is over
  std::size_t run = 0;
};

ScannedLabel ParseLabelLine(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  ScannedLabel scanned;
  const std::size_t space = line.find(' ');
  if (line.size() > 1 && line.front() == '@' && space != std::string::npos && space > 1) {
    scanned.port = line.substr(1, space - 1);
    scanned.label = line.substr(space + 1);
  } else {
    scanned.label = std::move(line);
  }
  return scanned;
}

LabelInput::LabelInput(EventQueue& events, std::size_t run, std::istream& input)
    : shared_(std::make_shared<Shared>()) {
  shared_->events = &events;
  shared_->run = run;
  std::istream& from = input;
  // A read would flush the stream it is tied to (std::cout) from the
  // reading thread, while the station's own thread writes to it.
  from.tie(nullptr);
  std::thread([shared = shared_, &from] {
    std::string line;
    while (std::getline(from, line)) {
      std::lock_guard lock(shared->mutex);
      if (!shared->events) return;
      shared->events->PostLog(shared->run, line);
    }
  }).detach();
}

LabelInput::~LabelInput() {
  std::lock_guard lock(shared_->mutex);
  shared_->events = nullptr;
}

}  // namespace tzv::cli
