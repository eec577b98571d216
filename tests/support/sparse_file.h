// Files of gigabytes that take no room: the images and recordings the size
// limits must refuse without reading them.
#pragma once

#include <cstdint>
#include <filesystem>

namespace tzv::testing {

// Makes PATH (created if missing, its content kept) SIZE bytes long without
// writing them. On Windows the file is marked sparse first: there
// std::filesystem::resize_file (mingw's ftruncate64) refuses any size beyond
// the volume's free room, sparse or not. Throws std::system_error on failure.
void MakeSparseFile(const std::filesystem::path& path, std::uint64_t size);

}  // namespace tzv::testing
