// A scratch folder of the fuzzing process, for the targets that need files.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace fuzz {

// The password the targets offer for encrypted archives (the seed
// generator encrypts with it).
constexpr const char* kPassword = "fuzz-Secret";

// This process's own folder below the system's temporary folder, removed
// when the process ends normally.
inline const std::filesystem::path& scratchRoot() {
  static const std::filesystem::path root = [] {
    std::random_device random;
    std::filesystem::path p =
        std::filesystem::temp_directory_path() / ("bixfuzz-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(p);
    return p;
  }();
  static const bool cleanupRegistered = [] {
    std::atexit([] {
      std::error_code error;
      std::filesystem::current_path(std::filesystem::temp_directory_path(), error);  // leave it before removing it
      std::filesystem::remove_all(scratchRoot(), error);
    });
    return true;
  }();
  (void)cleanupRegistered;
  return root;
}

// Writes bytes to a file of the scratch folder and returns its path.
inline std::string scratchFile(const char* name, const uint8_t* data, size_t size) {
  std::filesystem::path path = scratchRoot() / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  return path.string();
}

}  // namespace fuzz
