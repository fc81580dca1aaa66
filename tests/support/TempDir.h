#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it at the end.

#include <filesystem>
#include <string>

namespace lumbra::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The folder as text, ending in a path separator, as the service keeps its folders.
    std::string folder() const { return path_.string() + "/"; }

    // Writes raw bytes to a file below the folder, creating sub-folders.
    std::filesystem::path Write(const std::string& relative, const std::string& bytes) const;
    // Reads a whole file as raw bytes.
    static std::string Read(const std::filesystem::path& file);

private:
    std::filesystem::path path_;
};

}  // namespace lumbra::test
