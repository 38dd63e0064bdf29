// TlsFiles: the certificate and key files of a listener, loaded and reloaded.
#include <sys/stat.h>

#include "twerrors/try.h"
#include "web/internal/tls_context.h"
#include "web/tls.h"

namespace tidewren::web {

TlsFiles::TlsFiles(std::string cert_file, std::string key_file)
    : cert_file_(std::move(cert_file)), key_file_(std::move(key_file)),
      tickets_(std::make_shared<internal::TicketKeys>()) {}

TlsFiles::~TlsFiles() = default;

twerrors::Result<std::unique_ptr<TlsFiles>> TlsFiles::Load(std::string cert_file, std::string key_file) {
  std::unique_ptr<TlsFiles> files(new TlsFiles(std::move(cert_file), std::move(key_file)));
  TW_TRY(files->Reload());
  return files;
}

twerrors::Status TlsFiles::Reload() {
  // Noted before loading: a file that changes while it is read is seen as changed again.
  cert_seen_ = Stat(cert_file_);
  key_seen_ = Stat(key_file_);
  TW_ASSIGN(current_, internal::MakeTlsContext(cert_file_, key_file_, tickets_));
  return {};
}

bool TlsFiles::Changed() const { return Stat(cert_file_) != cert_seen_ || Stat(key_file_) != key_seen_; }

TlsFiles::Identity TlsFiles::Stat(const std::string& path) const {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {st.st_dev, st.st_ino, st.st_size, static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

}  // namespace tidewren::web
