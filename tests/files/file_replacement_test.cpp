// Files replaced whole: what a reader of the target sees before, during and
// after a replacement, and what is left beside it.
#include "files/file_replacement.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>

#include "files/whole_file.h"
#endif

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "update_rig.h"

namespace tzv::files {
namespace {

namespace fs = std::filesystem;
using tzv::testing::TempDir;

// The stream is a temporary, destroyed at the end of the statement, so the text is flushed and the
// file closed before the function returns. A failed open or write is not reported here; it shows
// up only in a later comparison.
void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Bare names, one level deep and in no promised order, so a comparison with a list holds only for
// a folder of at most one entry.
std::vector<fs::path> FolderEntries(const fs::path& folder) {
  std::vector<fs::path> entries;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    entries.push_back(entry.path().filename());
  return entries;
}

TEST(FileReplacement, AFileIsWrittenBesideItsTargetAndTakesItsPlaceWhole) {
  TempDir dir;
  const fs::path target = dir.path() / "out.bin";
  WriteText(target, "old");
  const FileReplacement place = PlanReplacement(target);
  EXPECT_FALSE(place.inPlace);
  EXPECT_EQ(place.target, target);
  EXPECT_EQ(place.writeTo.parent_path(), target.parent_path())
      << "beside: the rename stays on its volume";
  EXPECT_NE(place.writeTo, target);
  // The second plan is made while the first is still pending and nothing has been written, so the
  // names must differ without a file on disk to collide with.
  EXPECT_NE(PlanReplacement(target).writeTo, place.writeTo) << "two writers never share a name";

  WriteText(place.writeTo, "new");
  EXPECT_EQ(ReadText(target), "old") << "a reader sees the old file until the end";
  std::string error;
  ASSERT_TRUE(place.PutInPlace(error)) << error;
  EXPECT_EQ(ReadText(target), "new");
  // A single entry shows that the temporary name was renamed away, not copied and left behind.
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<fs::path>{"out.bin"});

  // One given up on leaves the target as it was, and nothing beside it.
  const FileReplacement dropped = PlanReplacement(target);
  WriteText(dropped.writeTo, "half");
  dropped.Discard();
  EXPECT_EQ(ReadText(target), "new");
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<fs::path>{"out.bin"});
}

TEST(FileReplacement, ARenameThatFailsNamesWhyAndLeavesNothingBeside) {
  TempDir dir;
  // A folder with something in it cannot be renamed over.
  const fs::path target = dir.path() / "taken";
  fs::create_directories(target / "inside");
  // Here the caller picks the temporary name, where PlanReplacement picks its own.
  const FileReplacement place = WrittenBeside(target, dir.path() / ".taken.part");
  WriteText(place.writeTo, "new");
  std::string error;
  EXPECT_FALSE(place.PutInPlace(error));
  EXPECT_FALSE(error.empty());
  // Discard is not called: the failed PutInPlace has to remove the written file itself.
  EXPECT_FALSE(fs::exists(place.writeTo));
  EXPECT_TRUE(fs::is_directory(target / "inside"));
}

TEST(FileReplacement, WhatIsNoRegularFileIsWrittenStraight) {
  TempDir dir;
  std::vector<fs::path> straight = {dir.path()};
#ifndef _WIN32
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  straight.push_back(fifo);
  straight.push_back("/dev/null");
#endif
  for (const fs::path& path : straight) {
    SCOPED_TRACE(path.string());
    const FileReplacement place = PlanReplacement(path);
    EXPECT_TRUE(place.inPlace);
    EXPECT_EQ(place.writeTo, path);
    std::string error;
    // With writeTo equal to the target there is nothing to rename, and a Discard that deleted
    // writeTo would delete the target itself.
    EXPECT_TRUE(place.PutInPlace(error));
    place.Discard();
    EXPECT_TRUE(fs::exists(path)) << "never removed";
  }
  // A file not there yet is made beside, as one that is.
  EXPECT_FALSE(PlanReplacement(dir.path() / "new.bin").inPlace);
}

#ifndef _WIN32
TEST(FileReplacement, ALinkStaysALinkAndTheFileItNamesIsReplaced) {
  TempDir dir;
  fs::create_directories(dir.path() / "kept");
  const fs::path file = dir.path() / "kept" / "out.bin";
  WriteText(file, "old");
  const fs::path link = dir.path() / "out.bin";
  fs::create_symlink(file, link);

  const FileReplacement place = PlanReplacement(link);
  // The link and its file lie in different folders, so the parent shows that the link was resolved
  // first. A rename onto the link's own path would replace the link and leave the old file in
  // "kept".
  EXPECT_EQ(place.writeTo.parent_path(), file.parent_path());
  WriteText(place.writeTo, "new");
  std::string error;
  ASSERT_TRUE(place.PutInPlace(error)) << error;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadText(file), "new");
}

TEST(ReplaceWholeFile, KeepsThePermissionsWhenAskedAndNothingAnEarlierCrashLeft) {
  struct Case {
    const char* name;
    bool keepPermissions;
  };
  for (const Case& c : {Case{"kept", true}, Case{"fresh", false}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path target = dir.path() / "settings.reg";
    WriteText(target, "old");
    // Mode 0600 differs from what a new file gets under a common umask, so kept and fresh
    // permissions can be told apart.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    // What a crash left under the name written to, and a link there that
    // must not be written through.
    const fs::path temporary = dir.path() / "settings.reg.tmp";
    const fs::path elsewhere = dir.path() / "elsewhere";
    WriteText(elsewhere, "untouched");
    fs::create_symlink(elsewhere, temporary);

    ASSERT_TRUE(ReplaceWholeFile(target, temporary, "new", c.keepPermissions));
    EXPECT_EQ(ReadText(target), "new");
    EXPECT_EQ(ReadText(elsewhere), "untouched");
    // symlink_status looks at the link itself; a plain exists would follow it to "elsewhere",
    // which is still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // The umask can be read only by setting it, so it is put back at once. It belongs to the whole
    // process: a file made by another thread in between would get the wrong mode.
    const mode_t umask = ::umask(0);
    ::umask(umask);
    // The mask drops the file type bits. With a umask of 022 the fresh case expects 0666 & ~022 =
    // 0644, the kept case 0600.
    EXPECT_EQ(info.st_mode & 07777, c.keepPermissions ? 0600u : (0666u & ~umask));
  }
}

TEST(ReplaceWholeFile, AFileThatCannotBeWrittenLeavesTheTargetAsItWas) {
  TempDir dir;
  const fs::path target = dir.path() / "settings.reg";
  WriteText(target, "old");
  // A folder where the new file would be made.
  const fs::path occupied = dir.path() / "settings.reg.tmp";
  // The folder is not empty, so neither a plain remove nor opening it for writing can clear the
  // way.
  fs::create_directories(occupied / "inside");
  EXPECT_FALSE(ReplaceWholeFile(target, occupied, "new", true));
  EXPECT_EQ(ReadText(target), "old");
}
#endif

}  // namespace
}  // namespace tzv::files
