#include "update_rig.h"

#include <fstream>
#include <random>

namespace tzv::testing {

TempDir::TempDir() {
  std::random_device random;
  path_ = std::filesystem::temp_directory_path() / ("tzv-test-" + std::to_string(random()));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::WriteImage(const std::string& name, std::size_t length) const {
  const std::string file = (path_ / name).string();
  std::ofstream out(file, std::ios::binary);
  for (std::size_t i = 0; i < length; ++i) {
    out.put(static_cast<char>((i * 7 + i / 256) & 0xFF));
  }
  return file;
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<bool> UpdateRig::Run(UpdateTarget target, const std::string& image) {
  owner.SetImagePath(image);
  if (session.engine.StartUpdate(target) != UpdateEngine::StartResult::Started) return std::nullopt;
  return owner.WaitForEnd(++updates);
}

bool UpdateRig::StartAndAwaitReports(UpdateTarget target, const std::string& image,
                                     std::size_t reports) {
  session.SetReplyTimeout(std::chrono::minutes(5));
  owner.SetImagePath(image);
  if (session.engine.StartUpdate(target) != UpdateEngine::StartResult::Started) return false;
  return device.WaitForReports(reports, std::chrono::seconds(30));
}

}  // namespace tzv::testing
