// What counts as an image: a regular file only, refused without blocking
// otherwise; and the image is exactly the bytes measured at the length step,
// however the file changes while it is written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "update/sha256.h"
#include "update_rig.h"

namespace tzv {
namespace {

using testing::Padded;
using testing::ProgressEvent;
using testing::TempDir;
using testing::UpdateRig;

const std::string kAbortLine = "Error: Updating abort!!!\r\n";

std::string OpenLine(UpdateTarget target) {
  return target == TargetLoader ? "Error: Can't open boot loader file!!!\r\n"
                                : "Error: Can't open application file!!!\r\n";
}

TEST(ImageKinds, AnythingButARegularFileWithBytesIsRefusedAtOnce) {
  TempDir dir;
  const std::string fifo = (dir.path() / "image.fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(dir.path() / "folder");
  const std::string folder = (dir.path() / "folder").string();
  const std::string missing = (dir.path() / "missing.bin").string();
  // No bytes to write: the device would be told a length of 0 and the update
  // would end as a success.
  const std::string empty = dir.WriteImage("empty.bin", 0);
  struct Case {
    std::string path;
    std::string reasonLine;
  };
  const std::vector<Case> cases = {
      {fifo, "Error: Can't open " + fifo + ": not a regular file!!!\r\n"},
      {"/dev/zero", "Error: Can't open /dev/zero: not a regular file!!!\r\n"},
      {"/dev/urandom", "Error: Can't open /dev/urandom: not a regular file!!!\r\n"},
      {folder, "Error: Can't open " + folder + ": not a regular file!!!\r\n"},
      {missing, "Error: Can't open " + missing + ": No such file or directory!!!\r\n"},
      {"", "Error: No image file was given!!!\r\n"},
      {empty, "Error: Can't open " + empty + ": the file is empty!!!\r\n"},
  };
  for (const UpdateTarget target : {TargetLoader, TargetApp}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "target " << target << ", path '" << c.path << "'");
      UpdateRig rig;
      const std::optional<bool> ended = rig.Run(target, c.path);
      // A worker stuck in open(2) on the FIFO is let go, so that a failure
      // shows as one and not as a hung test.
      const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) close(writer);
      ASSERT_EQ(ended, false);
      EXPECT_EQ(rig.owner.LastOutcome(), UpdateOutcome::ImageError);
      EXPECT_EQ(rig.owner.Lines(),
                (std::vector<std::string>{OpenLine(target), c.reasonLine, kAbortLine}));
      EXPECT_TRUE(rig.device.Received().empty());
      EXPECT_TRUE(rig.owner.Progress().empty());
    }
  }
}

TEST(ImageKinds, ControlBytesInThePathCannotForgeALogLine) {
  TempDir dir;
  const std::string path = (dir.path() / "a\r\nUpdate Success.\r\n").string();
  UpdateRig rig;
  ASSERT_EQ(rig.Run(TargetApp, path), false);
  const std::vector<std::string> lines = rig.owner.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "Error: Can't open " + (dir.path() / "a").string() +
                          "\\x0D\\x0AUpdate Success.\\x0D\\x0A: No such file or directory!!!\r\n");
}

TEST(ImageKinds, ASymlinkToARegularFileIsAnImage) {
  TempDir dir;
  const std::string image = dir.WriteImage("image.bin", 300);
  const std::filesystem::path link = dir.path() / "link.bin";
  std::filesystem::create_symlink(image, link);
  UpdateRig rig;
  ASSERT_EQ(rig.Run(TargetApp, link.string()), true);
  EXPECT_EQ(rig.device.ReceivedImage(), Padded(testing::ReadFile(image)));
}

std::string Sha256Of(const std::vector<std::uint8_t>& bytes) {
  Sha256 hash;
  hash.Update(bytes);
  return hash.HexDigest();
}

// A file whose reported size lags its content (every /proc file says 0):
// the device gets exactly the bytes that were read, and the digest the owner
// is told is theirs.
TEST(ImageKinds, AFileWhoseSizeLagsItsContentIsWrittenAsRead) {
  const std::vector<std::uint8_t> content = testing::ReadFile("/proc/version");
  ASSERT_FALSE(content.empty());
  ASSERT_EQ(std::filesystem::file_size("/proc/version"), 0u);
  UpdateRig rig;
  ASSERT_EQ(rig.Run(TargetApp, "/proc/version"), true);
  EXPECT_EQ(rig.device.ReceivedImage(), Padded(content));
  EXPECT_EQ(rig.owner.Digest(), (ImageDigest{content.size(), Sha256Of(content)}));
}

// Runs `change` on the image file as the length step has measured it.
void AtLengthStep(UpdateRig& rig, std::function<void()> change) {
  rig.owner.onProgress = [change = std::move(change)](const ProgressEvent& event) {
    if (event.kind == ProgressEvent::Range) change();
  };
}

TEST(ImageChanges, BytesAddedDuringTheUpdateAreNotSent) {
  // Within the last block (padding would carry them) and beyond it.
  for (const std::size_t length : {std::size_t{300}, std::size_t{512}}) {
    SCOPED_TRACE(length);
    TempDir dir;
    const std::string image = dir.WriteImage("image.bin", length);
    const std::vector<std::uint8_t> measured = testing::ReadFile(image);
    UpdateRig rig;
    AtLengthStep(rig, [&] {
      std::ofstream grow(image, std::ios::binary | std::ios::app);
      grow << std::string(1000, 'G');
    });
    ASSERT_EQ(rig.Run(TargetApp, image), true);
    EXPECT_EQ(rig.device.ReceivedImage(), Padded(measured));
  }
}

TEST(ImageChanges, AFileThatShrinksAbortsAndSaysSo) {
  struct Case {
    std::uint64_t shrinkTo;
    std::uint32_t chunksSent;  // the whole blocks that were still there
  };
  for (const Case& c : {Case{0, 0}, Case{300, 8}, Case{767, 16}}) {
    SCOPED_TRACE(c.shrinkTo);
    TempDir dir;
    const std::string image = dir.WriteImage("image.bin", 768);
    UpdateRig rig;
    AtLengthStep(rig, [&] { std::filesystem::resize_file(image, c.shrinkTo); });
    ASSERT_EQ(rig.Run(TargetLoader, image), false);
    EXPECT_EQ(rig.owner.LastOutcome(), UpdateOutcome::ImageChanged);
    const std::vector<std::string> lines = rig.owner.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2],
              "Error: " + image + " changed while it was being written!!!\r\n");
    EXPECT_EQ(lines.back(), kAbortLine);
    EXPECT_EQ(rig.device.dataChunks(), c.chunksSent);
  }
}

// A part changed after it was checked and put back after it was sent: the
// file ends as it began, but the device got the changed bytes. No success,
// and the digest the owner is told is that of what was sent.
TEST(ImageChanges, AChangeUndoneBeforeTheEndIsNoSuccess) {
  for (const UpdateTarget target : {TargetLoader, TargetApp}) {
    SCOPED_TRACE(target);
    TempDir dir;
    const std::string image = dir.WriteImage("image.bin", 40 * 256);
    const std::vector<std::uint8_t> original = testing::ReadFile(image);
    std::vector<std::uint8_t> changed = original;
    std::fill(changed.begin() + 20 * 256, changed.begin() + 21 * 256, 0x5A);
    const auto write = [&image](const std::vector<std::uint8_t>& bytes) {
      std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
      file.write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
    };
    UpdateRig rig;
    rig.owner.onProgress = [&](const ProgressEvent& event) {
      if (event.kind != ProgressEvent::Pos) return;
      if (event.value == 10) write(changed);   // before block 21 is read
      if (event.value == 30) write(original);  // after it was sent
    };
    ASSERT_EQ(rig.Run(target, image), false);
    EXPECT_EQ(rig.owner.LastOutcome(), UpdateOutcome::ImageChanged);
    const std::vector<std::string> lines = rig.owner.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2],
              "Error: " + image + " changed while it was being written!!!\r\n");
    EXPECT_EQ(lines.back(), kAbortLine);
    EXPECT_EQ(testing::ReadFile(image), original);
    EXPECT_EQ(rig.device.ReceivedImage(), Padded(changed));
    EXPECT_EQ(rig.owner.Digest(), (ImageDigest{changed.size(), Sha256Of(changed)}));
  }
}

TEST(ImageChanges, ReplacingThePathDoesNotChangeTheImage) {
  TempDir dir;
  const std::string image = dir.WriteImage("image.bin", 600);
  const std::vector<std::uint8_t> original = testing::ReadFile(image);
  const std::string other = dir.WriteImage("other.bin", 100);
  UpdateRig rig;
  AtLengthStep(rig, [&] { std::filesystem::rename(other, image); });
  ASSERT_EQ(rig.Run(TargetApp, image), true);
  EXPECT_EQ(rig.device.ReceivedImage(), Padded(original));
}

}  // namespace
}  // namespace tzv
