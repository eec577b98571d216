// The report descriptor comes from the device: any bytes at all.
#include "fuzz_input.h"
#include "link/linux/report_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> descriptor(data, size);
  const bool numbered = tzv::DescriptorUsesReportIds(descriptor);
  // The walk reads only the descriptor: the same bytes give the same answer.
  TZV_FUZZ_CHECK(tzv::DescriptorUsesReportIds(descriptor) == numbered);
  // A Report ID item that stands whole at the start is always found.
  std::vector<std::uint8_t> withId = {0x85, 0x01};
  withId.insert(withId.end(), data, data + size);
  TZV_FUZZ_CHECK(tzv::DescriptorUsesReportIds(withId));
  return 0;
}
