#include "core/http.h"

#include <curl/curl.h>

#include <array>
#include <mutex>

namespace varko {
namespace {

// One process-wide share; curl asks for a lock per kind of shared data.
class Share {
 public:
  static Share& instance() {
    static Share share;
    return share;
  }
  CURLSH* handle() const { return share_; }

 private:
  Share() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Share*>(self)->mutexes_[static_cast<std::size_t>(data) % kLocks].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Share*>(self)->mutexes_[static_cast<std::size_t>(data) % kLocks].unlock();
  }

  static constexpr std::size_t kLocks = CURL_LOCK_DATA_LAST;
  CURLSH* share_ = nullptr;
  std::array<std::mutex, kLocks> mutexes_;
};

struct Exchange {
  std::string* body = nullptr;
  bool headersDone = false;
  long status = 0;
  CURL* curl = nullptr;
  const std::function<bool(long)>* onStatus = nullptr;
  const std::function<bool(std::string_view)>* onData = nullptr;
  bool stoppedByCaller = false;
};

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  // The blank line ends a header block; an interim 1xx block is followed by another.
  if (n <= 2 && (n == 0 || data[0] == '\r' || data[0] == '\n')) {
    long code = 0;
    curl_easy_getinfo(ex->curl, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200 || code == 0) {
      ex->headersDone = true;
      ex->status = code;
      if (ex->onStatus && *ex->onStatus && !(*ex->onStatus)(code)) {
        ex->stoppedByCaller = true;
        return 0;
      }
    }
  }
  return n;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  if (ex->onData) {
    if (!(*ex->onData)(std::string_view(data, n))) {
      ex->stoppedByCaller = true;
      return CURL_WRITEFUNC_ERROR;
    }
    return n;
  }
  ex->body->append(data, n);
  return n;
}

// Runs one transfer to its end, or until stop is requested. The thread sleeps in the
// kernel between arrivals and a stop request wakes it at once, so an idle stream costs
// no wake-ups (curl's progress callback would poll once a second).
CURLcode performUntilStopped(CURL* curl, std::stop_token stop) {
  if (!stop.stop_possible()) return curl_easy_perform(curl);
  struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
  };
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!multi || curl_multi_add_handle(multi.get(), curl) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  // Made while the process is out of descriptors, the handle has no wake-up: a stop
  // request is then seen only when a wait ends, so the waits are kept short. (The probe
  // only makes the first wait return at once.)
  const bool wakes = curl_multi_wakeup(multi.get()) == CURLM_OK;
  CURLcode code = CURLE_ABORTED_BY_CALLBACK;
  {
    std::stop_callback wake(stop, [m = multi.get()] { curl_multi_wakeup(m); });
    while (!stop.stop_requested()) {
      int running = 0;
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
        code = CURLE_RECV_ERROR;
        break;
      }
      if (running == 0) {
        int left = 0;
        CURLMsg* msg = curl_multi_info_read(multi.get(), &left);
        code = msg && msg->msg == CURLMSG_DONE ? msg->data.result : CURLE_RECV_ERROR;
        break;
      }
      // Waits for the socket, curl's own timers or the wake-up; the bound is only a backstop.
      if (curl_multi_poll(multi.get(), nullptr, 0, wakes ? 10 * 60 * 1000 : 250, nullptr) != CURLM_OK) {
        code = CURLE_RECV_ERROR;
        break;
      }
    }
  }  // no wake-up can reach the multi handle after this
  curl_multi_remove_handle(multi.get(), curl);
  return code;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};

// Sets up an easy handle for one exchange; the header list must outlive the transfer.
std::unique_ptr<CURL, CurlDeleter> prepare(const HttpRequest& request, std::chrono::milliseconds timeout,
                                           Exchange& ex, std::unique_ptr<curl_slist, SlistDeleter>& headers,
                                           char* errorBuffer) {
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  CURL* c = curl.get();
  ex.curl = c;
  curl_easy_setopt(c, CURLOPT_SHARE, Share::instance().handle());
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
  // gzip only: it is cheap for the server to produce, unlike brotli at its default level.
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  if (timeout.count() > 0) {
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
  }
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  if (request.body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }
  curl_slist* list = nullptr;
  for (const auto& [name, value] : request.headers) {
    list = curl_slist_append(list, (name + ": " + value).c_str());
  }
  // curl adds these on its own for bodies; the service expects neither.
  list = curl_slist_append(list, "Expect:");
  if (!request.body) list = curl_slist_append(list, "Content-Type:");
  headers.reset(list);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  return curl;
}

Error transportError(CURLcode code, const char* errorBuffer, const std::string& url) {
  std::string detail = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
  return Error::transport(detail);
}

}  // namespace

Status validateUrl(const std::string& url) {
  CURLU* u = curl_url();
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
  std::string complaint;
  if (rc != CURLUE_OK) {
    complaint = curl_url_strerror(rc);
  } else {
    char* scheme = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
      std::string s = scheme;
      if (s != "http" && s != "https") complaint = "unsupported scheme \"" + s + "\"";
      curl_free(scheme);
    }
  }
  curl_url_cleanup(u);
  if (complaint.empty()) return okStatus();
  return Error::transport("invalid address: " + complaint);
}

HttpClient::HttpClient(std::chrono::milliseconds timeout) : timeout_(timeout) { Share::instance(); }
HttpClient::~HttpClient() = default;

Result<HttpResponse> HttpClient::send(const HttpRequest& request) const {
  if (Status valid = validateUrl(request.url); !valid) return valid.error();
  HttpResponse response;
  Exchange ex;
  ex.body = &response.body;
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto curl = prepare(request, timeout_, ex, headers, errorBuffer);
  const CURLcode code = curl_easy_perform(curl.get());
  if (code != CURLE_OK && !ex.headersDone) return transportError(code, errorBuffer, request.url);
  response.status = ex.status;
  return response;
}

Result<long> HttpClient::stream(const HttpRequest& request, const std::function<bool(long)>& onStatus,
                                const std::function<bool(std::string_view)>& onData,
                                std::stop_token stop) const {
  if (Status valid = validateUrl(request.url); !valid) return valid.error();
  Exchange ex;
  ex.onStatus = &onStatus;
  ex.onData = &onData;
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto curl = prepare(request, timeout_, ex, headers, errorBuffer);
  curl_easy_setopt(curl.get(), CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(curl.get(), CURLOPT_TCP_KEEPINTVL, 10L);
  const CURLcode code = performUntilStopped(curl.get(), stop);
  if (code != CURLE_OK && !ex.headersDone && !ex.stoppedByCaller && !stop.stop_requested()) {
    return transportError(code, errorBuffer, request.url);
  }
  return ex.status;
}

}  // namespace varko
