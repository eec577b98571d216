// tzv-flash's command line: any words a script or a person can type. The
// input is split into arguments at NUL bytes.
#include "cli/cli_options.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  if (size > 0) args.emplace_back();
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(data[i]);
    }
  }
  const tzv::cli::ParseResult result = tzv::cli::ParseCommandLine(args);
  // Either a run to make or a reason to refuse, never both or neither.
  TZV_FUZZ_CHECK(result.options.has_value() == result.error.empty());
  if (result.options && result.options->mode == tzv::cli::Mode::Flash) {
    // A flash run always knows what it writes.
    TZV_FUZZ_CHECK(result.options->target == tzv::TargetLoader ||
                   result.options->target == tzv::TargetApp);
    TZV_FUZZ_CHECK(result.options->timeout.count() >= 0);
  }
  return 0;
}
