#pragma once
// A fresh folder of its own under /tmp (or `base`) for one test, removed with everything in it
// afterwards.
// The path stays short on purpose: helper programs put their sockets in such folders, and a Unix
// socket's path may not exceed 107 bytes.

#include <cstdlib>
#include <filesystem>
#include <string>

class TempFolder {
public:
    explicit TempFolder(const std::string& prefix = "tw-test-", const std::string& base = "/tmp") {
        std::string pattern = base + "/" + prefix + "XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        // A test may have taken its own rights away; a helper may be removing its socket meanwhile.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};
