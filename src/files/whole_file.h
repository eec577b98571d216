// A small file written whole in one go and put in place on the disk (POSIX).
#pragma once

#include <filesystem>
#include <string_view>

#include "files/file_replacement.h"

namespace tzv::files {

// Replaces `target` with a file of `contents`, written as a new file at
// `writeTo` beside it (whatever an earlier crash left under that name is
// removed first; a symbolic link there is never followed), flushed to the
// disk, renamed onto the target, and the rename made durable. With
// `keepPermissions` the new file has the permission bits of the file it
// replaces, when there is one. False when any step failed; the target then
// stays as it was and nothing is left beside it.
bool ReplaceWholeFile(const std::filesystem::path& target, const std::filesystem::path& writeTo,
                      std::string_view contents, bool keepPermissions);

}  // namespace tzv::files
