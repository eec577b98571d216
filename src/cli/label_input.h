// Labels scanned with a barcode reader, which types each as a line and
// Enter: standard input's lines, read on a thread of their own and posted
// to the station's queue as log lines of one run number.
#pragma once

#include <cstddef>
#include <istream>
#include <memory>
#include <string>

#include "update/event_queue.h"

namespace tzv::cli {

struct ScannedLabel {
  std::string label;
  std::string port;  // empty: the next board, wherever it is
};

// A line as scanned: "LABEL", or "@PORT LABEL" for the board on PORT. A
// line end's "\r" is dropped.
ScannedLabel ParseLabelLine(std::string line);

class LabelInput {
 public:
  // Reads `input` (standard input by default) until its end.
  LabelInput(EventQueue& events, std::size_t run, std::istream& input);
  // No line is posted once this returns. A read that waits for a line is
  // left to the end of the program: nothing can cut it short.
  ~LabelInput();
  LabelInput(const LabelInput&) = delete;
  LabelInput& operator=(const LabelInput&) = delete;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace tzv::cli
