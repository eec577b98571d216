// tzv-flash's look at the image before any device is touched.
#include "cli/image_check.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "sparse_file.h"
#include "update/sha256.h"
#include "update_rig.h"

namespace tzv::cli {
namespace {

using tzv::testing::TempDir;

// What the system calls a path that names nothing, in its own words.
std::string NoSuchFileReason() {
  return std::make_error_code(std::errc::no_such_file_or_directory).message();
}

// Only a regular file is an image, and the look never waits on a FIFO.
TEST(CheckImage, OnlyARegularFile) {
  TempDir dir;
  const std::string image = dir.WriteImage("a.bin", 1000);
  struct Case {
    std::string path;
    ImageVerdict verdict;
    std::string reason;
  };
  std::vector<Case> cases = {
      {image, ImageVerdict::Usable, ""},
      {dir.path().string(), ImageVerdict::Refused, "not a regular file"},
      {(dir.path() / "missing").string(), ImageVerdict::Refused, NoSuchFileReason()},
      {(dir.path() / "no-folder" / "missing").string(), ImageVerdict::Refused, NoSuchFileReason()},
      {"", ImageVerdict::Refused, NoSuchFileReason()},
      {dir.WriteImage("empty.bin", 0), ImageVerdict::Refused, "the file is empty"},
  };
#ifdef _WIN32
  // A device name is no image, whatever reason the system gives for it.
  EXPECT_FALSE(CheckImage("NUL").usable());
  EXPECT_FALSE(CheckImage("CON").usable());
#else
  const std::string fifo = (dir.path() / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  cases.push_back({fifo, ImageVerdict::Refused, "not a regular file"});
  cases.push_back({"/dev/zero", ImageVerdict::Refused, "not a regular file"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const ImageFacts facts = CheckImage(c.path, nullptr);
    EXPECT_EQ(facts.verdict, c.verdict);
    EXPECT_EQ(facts.reason, c.reason);
    if (c.verdict == ImageVerdict::Usable) {
      EXPECT_EQ(facts.bytes, 1000u);
      EXPECT_EQ(facts.sha256.size(), 64u);
    }
  }
  // The digest is the whole file's, as the update hashes what it sends.
  Sha256 digest;
  digest.Update(tzv::testing::ReadFile(image));
  EXPECT_EQ(CheckImage(image).sha256, digest.HexDigest());
}

// The verdicts beside usable and refused, each with what it leaves known: a
// file too large for a length has its size and no digest; a look stopped
// before its end knows neither, and says so rather than that the file is bad.
TEST(CheckImage, TooLargeAndInterruptedAreVerdictsOfTheirOwn) {
  TempDir dir;
  const std::string large = (dir.path() / "large.bin").string();
  constexpr std::uint64_t kLarge = 5ull << 30;
  tzv::testing::MakeSparseFile(large, kLarge);
  const std::string image = dir.WriteImage("a.bin", 1000);
  Interruption stopped;
  stopped.Happen();
  const ImageFacts tooLarge = CheckImage(large, nullptr);
  EXPECT_EQ(tooLarge.verdict, ImageVerdict::TooLarge);
  EXPECT_FALSE(tooLarge.usable());
  EXPECT_TRUE(tooLarge.sizeKnown());
  EXPECT_EQ(tooLarge.bytes, kLarge);
  EXPECT_EQ(tooLarge.sha256, "");
  EXPECT_EQ(tooLarge.reason, "");

  const ImageFacts interrupted = CheckImage(image, &stopped);
  EXPECT_EQ(interrupted.verdict, ImageVerdict::Interrupted);
  EXPECT_FALSE(interrupted.sizeKnown());
  EXPECT_EQ(interrupted.sha256, "");
  EXPECT_EQ(interrupted.reason, "");
  EXPECT_FALSE(ImageFacts{}.sizeKnown());
}

}  // namespace
}  // namespace tzv::cli
