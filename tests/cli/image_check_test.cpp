// tzv-flash's look at the image before any device is touched.
#include "cli/image_check.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <string>
#include <system_error>
#include <vector>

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
    bool usable;
    std::string reason;
  };
  std::vector<Case> cases = {
      {image, true, ""},
      {dir.path().string(), false, "not a regular file"},
      {(dir.path() / "missing").string(), false, NoSuchFileReason()},
      {(dir.path() / "no-folder" / "missing").string(), false, NoSuchFileReason()},
      {"", false, NoSuchFileReason()},
      {dir.WriteImage("empty.bin", 0), false, "the file is empty"},
  };
#ifdef _WIN32
  // A device name is no image, whatever reason the system gives for it.
  EXPECT_FALSE(CheckImage("NUL").usable);
  EXPECT_FALSE(CheckImage("CON").usable);
#else
  const std::string fifo = (dir.path() / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  cases.push_back({fifo, false, "not a regular file"});
  cases.push_back({"/dev/zero", false, "not a regular file"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const ImageFacts facts = CheckImage(c.path, nullptr);
    EXPECT_EQ(facts.usable, c.usable);
    EXPECT_EQ(facts.reason, c.reason);
    if (c.usable) {
      EXPECT_EQ(facts.bytes, 1000u);
      EXPECT_EQ(facts.sha256.size(), 64u);
    }
  }
  // The digest is the whole file's, as the update hashes what it sends.
  Sha256 digest;
  digest.Update(tzv::testing::ReadFile(image));
  EXPECT_EQ(CheckImage(image).sha256, digest.HexDigest());
}

}  // namespace
}  // namespace tzv::cli
