#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "secrets/secret_box.h"

namespace dravik::secrets {

namespace {

namespace fs = std::filesystem;

class FileKeyStore : public KeyStore {
 public:
  explicit FileKeyStore(fs::path file) : file_(std::move(file)) {}

  std::string name() const override { return "key file"; }

  Result<std::optional<MasterKey>> load() override {
    int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      if (errno == ENOENT) return std::optional<MasterKey>{};
      return internal_error("cannot read the key file " + file_.string() + ": " +
                            std::strerror(errno));
    }
    // Whoever wrote it, the key must stay private to the user from now on.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) ::fchmod(fd, 0600);
    MasterKey key;
    ssize_t n = ::read(fd, key.data(), key.size());
    char extra;
    ssize_t more = ::read(fd, &extra, 1);
    ::close(fd);
    if (n != static_cast<ssize_t>(key.size()) || more != 0) {
      sodium_memzero(key.data(), key.size());
      return internal_error("the key file " + file_.string() +
                            " is damaged; stored secrets cannot be read (move it aside and enter "
                            "the secrets again)");
    }
    return std::optional<MasterKey>{key};
  }

  Status save(const MasterKey& key) override {
    // Written under a temporary name and renamed, so a crash never leaves half a key.
    fs::path tmp = file_;
    tmp += ".tmp";
    ::unlink(tmp.c_str());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
      return internal_error("cannot create the key file " + file_.string() + ": " +
                            std::strerror(errno));
    bool ok =
        ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(tmp.c_str(), file_.c_str()) != 0) {
      ::unlink(tmp.c_str());
      return internal_error("cannot write the key file " + file_.string());
    }
    return {};
  }

 private:
  fs::path file_;
};

}  // namespace

std::unique_ptr<KeyStore> make_file_key_store(std::filesystem::path file) {
  return std::make_unique<FileKeyStore>(std::move(file));
}

}  // namespace dravik::secrets
