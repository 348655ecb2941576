#include "platform/update/https_get.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "platform/update/curl_functions.h"
#include "platform/update/messages.h"

namespace zupdate {
namespace {

struct EasyFree {
  decltype(&curl_easy_cleanup) cleanup;
  void operator()(CURL* curl) const { cleanup(curl); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};

// OpenSSL writes to the socket with write(), so a server that closes early raises SIGPIPE, which
// would end the process. It is blocked on this thread for the transfer and any it raised here is
// taken afterwards; one pending before belongs to someone else and stays.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_only_);
    sigaddset(&pipe_only_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only_, &old_mask_);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeBlock() {
    if (!was_pending_) {
      const timespec now{};
      while (sigtimedwait(&pipe_only_, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t pipe_only_;
  sigset_t old_mask_;
  bool was_pending_ = false;
};

struct Transfer {
  const CurlFunctions* api = nullptr;
  CURL* curl = nullptr;
  const HttpsGetOptions* options = nullptr;
  const std::function<zb::Status(std::span<const uint8_t>)>* sink = nullptr;
  uint64_t got = 0;
  std::optional<zb::Error> sink_error;
  bool too_large = false;
  long bad_status = 0;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  long status = 0;
  t.api->curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    t.bad_status = status;
    return CURL_WRITEFUNC_ERROR;
  }
  // The announced length is checked by CURLOPT_MAXFILESIZE_LARGE; this holds without one.
  if (n > t.options->max_bytes - t.got) {
    t.too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t.got += n;
  zb::Status written = (*t.sink)({reinterpret_cast<const uint8_t*>(data), n});
  if (!written.ok()) {
    t.sink_error = std::move(written).error();
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

// Runs after libcurl has set up its own authorities: adds the build's extra one, or makes it the
// only one when the trust table says so.
CURLcode OnSslContext(CURL*, void* ssl_ctx, void* user) {
  const auto& trust = *static_cast<const zsig::TrustTable*>(user);
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  if (!trust.system_authorities) {
    store = X509_STORE_new();
    if (store == nullptr) return CURLE_SSL_CACERT_BADFILE;
    SSL_CTX_set_cert_store(ctx, store);  // takes the store
  }
  if (trust.update_ca_pem.empty()) return CURLE_OK;
  std::unique_ptr<BIO, BioFree> bio(
      BIO_new_mem_buf(trust.update_ca_pem.data(), static_cast<int>(trust.update_ca_pem.size())));
  if (!bio) return CURLE_SSL_CACERT_BADFILE;
  while (true) {
    std::unique_ptr<X509, X509Free> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) break;
    X509_STORE_add_cert(store, cert.get());  // takes its own reference; a duplicate is harmless
  }
  return CURLE_OK;
}

}  // namespace

zb::Status HttpsGet(const std::string& url, const HttpsGetOptions& options,
                    const std::function<zb::Status(std::span<const uint8_t>)>& sink) {
  auto loaded = LoadCurl();
  if (!loaded.ok()) return zb::MakeError(zb::ErrorKind::kUnavailable, loaded.error().message);
  const CurlFunctions& api = *loaded.value();
  std::unique_ptr<CURL, EasyFree> curl(api.curl_easy_init(), EasyFree{api.curl_easy_cleanup});
  if (!curl) return zb::MakeError(zb::ErrorKind::kInternal, "curl_easy_init failed");
  Transfer t;
  t.api = &api;
  t.curl = curl.get();
  t.options = &options;
  t.sink = &sink;
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  api.curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  api.curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  api.curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  api.curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  api.curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  api.curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  api.curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  api.curl_easy_setopt(c, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  if (!options.trust->system_authorities) {
    // Nothing of the system's is loaded; the context callback supplies the one authority.
    api.curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
    api.curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  api.curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, OnSslContext);
  api.curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, options.trust);
  api.curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT,
                       static_cast<long>(options.connect_timeout.count()));
  api.curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_limit);
  api.curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
                       static_cast<long>(options.low_speed_time.count()));
  api.curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
  api.curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // other threads run; no SIGALRM for name lookups
  api.curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  api.curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  api.curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);

  CURLcode code = CURLE_OK;
  {
    SigpipeBlock no_sigpipe;
    code = api.curl_easy_perform(c);
  }
  if (t.sink_error) return std::move(*t.sink_error);
  auto fail = [](std::string detail) {
    return zb::MakeError(zb::ErrorKind::kUnavailable, std::move(detail));
  };
  if (t.too_large || code == CURLE_FILESIZE_EXCEEDED) return fail(msg::TooLarge(options.max_bytes));
  if (t.bad_status != 0) return fail(msg::HttpStatus(t.bad_status));
  if (code != CURLE_OK) {
    return fail(error_text[0] != '\0' ? std::string(error_text) : api.curl_easy_strerror(code));
  }
  long status = 0;
  api.curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return fail(msg::HttpStatus(status));
  return zb::Ok();
}

}  // namespace zupdate
