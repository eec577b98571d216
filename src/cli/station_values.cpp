#include "cli/station_values.h"

#include <utility>
#include <vector>

#include "station/marks_file.h"
#include "station/patch_values.h"
#include "update/image_file.h"

namespace tzv::cli {
namespace {

// The most a values file may hold: a million values of a few dozen bytes.
constexpr std::uint64_t kMaxValuesFile = 64ull << 20;

}  // namespace

bool PrepareValues(const CliOptions& options, const ImageBytes& image, PreparedValues& prepared,
                   std::string& error) {
  prepared = {};
  if (!options.patchOffset) return true;
  const bool counter = options.patchCounter.has_value();
  const std::string marksPath = counter ? options.log + ".counter" : options.patchValues + ".used";
  prepared.marksName = ShownImagePath(marksPath);
  std::vector<std::string> lines;
  if (!counter) {
    std::string reason;
    const ImageBytes contents = ReadImageIntoMemory(options.patchValues, kMaxValuesFile, reason);
    if (!contents) {
      error = "cannot read --patch-values " + ShownImagePath(options.patchValues) + ": " + reason;
      return false;
    }
    const std::string_view text(reinterpret_cast<const char*>(contents->data()), contents->size());
    if (!station::ParseValueLines(text, options.patchText, lines, reason)) {
      error = "--patch-values " + ShownImagePath(options.patchValues) + ": " + reason;
      return false;
    }
  }
  std::optional<std::vector<std::uint8_t>> expect;
  if (!options.patchExpect.empty()) expect = station::HexBytes(options.patchExpect);
  const std::size_t width =
      counter ? station::CounterValue(options.patchCounterLe ? station::CounterForm::Le32
                                                             : station::CounterForm::Decimal,
                                      0, options.patchCounterWidth)
                    .bytes.size()
              : station::ListValue(lines.front(), options.patchText).bytes.size();
  const std::string refusal = station::PatchRefusal(*image, *options.patchOffset, width, expect);
  if (!refusal.empty()) {
    error = "--patch-offset " + std::to_string(*options.patchOffset) + ": " + refusal;
    return false;
  }
  std::string reason;
  std::unique_ptr<station::MarksFile> marks = station::MarksFile::Open(marksPath, reason);
  if (!marks) {
    error = "cannot open " + prepared.marksName + ", where taken values are marked: " + reason;
    return false;
  }
  prepared.offset = *options.patchOffset;
  prepared.source =
      counter
          ? station::ValueSource::Counter(
                options.patchCounterLe ? station::CounterForm::Le32 : station::CounterForm::Decimal,
                *options.patchCounter, options.patchCounterWidth, std::move(marks))
          : station::ValueSource::FromList(std::move(lines), options.patchText, std::move(marks));
  return true;
}

}  // namespace tzv::cli
