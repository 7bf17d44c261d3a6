/*
 * Fetches the release feed with libcurl and reduces the exchange to a FeedResponse or an English
 * failure text. fetch() drives one easy handle through a multi handle on the calling thread, while
 * curl passes header lines and body chunks to an Exchange that can end the transfer early. A
 * Transfers object, which several sources may share, keeps the running multi handles under a mutex
 * so that stop() can wake them from another thread. A handle must enter() before its loop and
 * leave() before it is destroyed, since stop() uses the registered pointers.
 */
#include "shell/updates/http_source.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>
#include <mutex>
#include <string_view>

#include "shell/website.h"

namespace tarnwick::updates {
namespace {

const std::string kInitFailed = "Could not initialize the update connection.";
const std::string kUnreachable = "The update service could not be reached.";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // curl passes header lines with their line ending, so CR and LF go too; the line "\r\n" becomes
  // empty, which is how header() finds the end of the headers.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Header names ignore case, so "content-length" matches "Content-Length"; only A to Z are folded,
// whatever the locale.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Tab and 0x20 to 0x7e pass, and so does an empty string. A content type that fails is left empty
// by fetch(), and evaluate_release then refuses a 200 response for its type.
bool visible_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

// What one exchange delivered, filled by curl's callbacks.
struct Exchange {
  long status = 0;
  // Set at the blank line ending a response that is not interim; while it is false, fetch()
  // reports the service as not reached.
  bool headers_done = false;
  bool declared_too_large = false;
  bool stopped = false;  // we ended the transfer: nothing more was wanted
  std::optional<std::string> content_type;
  std::optional<std::string> download_policy;
  std::string body;

  // One header line of the response; false stops the transfer.
  bool header(std::string_view line) {
    if (line.substr(0, 5) == "HTTP/") {
      // A new response (the final one follows any interim 1xx): start over.
      *this = Exchange{};
      const std::size_t space = line.find(' ');
      if (space != std::string_view::npos) {
        // "HTTP/1.1 200 OK" gives "200". A short code such as "HTTP/1.1 20\r\n" gives "20\r",
        // which does not parse to its end, so status stays 0 and counts as not 200.
        const std::string_view code = line.substr(space + 1, 3);
        long value = 0;
        const auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), value);
        if (code.size() == 3 && ec == std::errc() && end == code.data() + code.size()) status = value;
      }
      return true;
    }
    if (trim(line).empty()) {
      // The blank line of an interim response ends nothing: the final status line is still to come
      // and resets the exchange.
      if (status >= 100 && status < 200) return true;
      headers_done = true;
      // The declared size is judged before the status, whatever the status.
      if (declared_too_large || status != 200) {
        stopped = true;
        return false;
      }
      return true;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim(line.substr(colon + 1));
    if (same_name(name, "Content-Length")) {
      const bool digits = !value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos;
      // Without leading zeros the digit count tells the size, and four-digit strings compare as
      // numbers, so no length can overflow an integer. "04096" becomes "4096" and passes, "4097"
      // and "10000" are too large, and "0" becomes empty and passes. The literal must stay equal
      // to kMaxFeedBytes.
      const std::string_view significant = value.substr(std::min(value.find_first_not_of('0'), value.size()));
      if (digits && (significant.size() > 4 || (significant.size() == 4 && significant > "4096")))
        declared_too_large = true;
    } else if (same_name(name, "Content-Type") && !content_type) {
      // The first value is kept; a repeated header is ignored, as for the download policy below.
      content_type = std::string(value);
    } else if (same_name(name, "X-Tarnwick-Download-Policy") && !download_policy) {
      download_policy = std::string(value);
    }
    return true;
  }

  // Body bytes; false stops the transfer once one byte past the limit is in.
  bool data(std::string_view chunk) {
    // Cannot wrap below zero, because the body never grows past kMaxFeedBytes + 1. With 4000 bytes
    // in and a chunk of 200, room is 97: the body ends at 4097 bytes and the transfer stops.
    const std::size_t room = kMaxFeedBytes + 1 - body.size();
    body.append(chunk.substr(0, room));
    if (body.size() > kMaxFeedBytes) {
      stopped = true;
      return false;
    }
    return true;
  }
};

// Returning a count other than n makes curl abort with CURLE_WRITE_ERROR, the code fetch() expects
// after a deliberate stop.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  const std::size_t n = size * count;
  return static_cast<Exchange*>(user)->header(std::string_view(data, n)) ? n : 0;
}

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  const std::size_t n = size * count;
  return static_cast<Exchange*>(user)->data(std::string_view(data, n)) ? n : 0;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// How often a transfer looks at its stop flag when nothing woke it: a wake-up it missed between
// its check and its wait costs at most this.
constexpr int kStopCheckMillis = 200;
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

// The handles are woken under the lock, so none can leave and be destroyed in the middle of a
// wake-up. The flag is never reset.
void Transfers::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  for (void* multi : running_) curl_multi_wakeup(static_cast<CURLM*>(multi));
}

bool Transfers::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

// Test and insertion share one lock: a stop() either comes first and refuses the transfer, or
// comes later and finds the handle to wake.
bool Transfers::enter(void* multi) {
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  running_.insert(multi);
  return true;
}

void Transfers::leave(void* multi) {
  std::lock_guard lock(mutex_);
  running_.erase(multi);
}

HttpSource::HttpSource(std::shared_ptr<Transfers> transfers)
    : HttpSource(std::string(website::kUpdateFeed), std::nullopt, std::move(transfers)) {}

HttpSource::HttpSource(std::string url, std::optional<std::string> trusted_roots,
                       std::shared_ptr<Transfers> transfers)
    : url_(std::move(url)), trusted_roots_(std::move(trusted_roots)), transfers_(std::move(transfers)) {
  // fetch() uses the pointer without a null test; a Transfers made here is known to this source
  // alone.
  if (!transfers_) transfers_ = std::make_shared<Transfers>();
}

Result<FeedResponse, std::string> HttpSource::fetch() {
  // curl's global setup runs once per process and its result is kept, so a failure there fails
  // each later fetch without another try.
  static std::once_flag global_init;
  static CURLcode global_status = CURLE_OK;
  std::call_once(global_init, [] { global_status = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global_status != CURLE_OK || url_.rfind("https://", 0) != 0) return err(kInitFailed);

  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) return err(kInitFailed);
  // curl keeps a pointer to this list instead of copying it, so it has to live until the transfer
  // is over.
  std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, "Accept: application/json"));
  if (!headers) return err(kInitFailed);
  Exchange exchange;
  CURL* c = curl.get();
  // The chain ends at the first option that fails, and then nothing is sent. curl copies string
  // options, so the temporary user agent may go at once, but exchange is held by address. With
  // redirects off, a 301 arrives as an ordinary status other than 200. NOSIGNAL keeps curl from
  // using signals for timeouts, which matters off the main thread.
  const bool configured =
      curl_easy_setopt(c, CURLOPT_URL, url_.c_str()) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(kConnectTimeout.count())) ==
          CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(kRequestTimeout.count())) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_USERAGENT, std::string(kUserAgent).c_str()) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
      // Through a proxy, its answer to CONNECT is not the service's: not one header of it is
      // judged (a refused or dropped tunnel is a service that could not be reached).
      curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_HEADERDATA, &exchange) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_data) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_WRITEDATA, &exchange) == CURLE_OK &&
      (!trusted_roots_ || curl_easy_setopt(c, CURLOPT_CAINFO, trusted_roots_->c_str()) == CURLE_OK);
  if (!configured) return err(kInitFailed);

  // Through a multi handle, so that a stop wakes the transfer wherever it waits.
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!multi || curl_multi_add_handle(multi.get(), c) != CURLM_OK) return err(kInitFailed);
  // A refused handle was never registered, so it is detached here without leave().
  if (!transfers_->enter(multi.get())) {
    curl_multi_remove_handle(multi.get(), c);
    return err(kUnreachable);
  }
  CURLcode done = CURLE_OK;
  bool finished = false;
  while (!finished && !transfers_->stopped()) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg == CURLMSG_DONE) {
        // Copied out now, because the message does not survive removing the handle from the multi.
        done = message->data.result;
        finished = true;
      }
    }
    // With nothing running and no completion message, finished stays false and the service counts
    // as not reached.
    if (finished || running == 0) break;
    // Returns on socket activity, on a wake-up from stop(), or after 200 ms; the loop then tests
    // the stop flag again.
    if (curl_multi_poll(multi.get(), nullptr, 0, kStopCheckMillis, nullptr) != CURLM_OK) break;
  }
  transfers_->leave(multi.get());
  curl_multi_remove_handle(multi.get(), c);
  // Stopped, or the multi interface failed: nothing was answered.
  if (!finished) return err(kUnreachable);
  // Judged before headers_done, so an oversized declaration is reported even if the connection
  // dropped before the headers ended.
  if (exchange.declared_too_large) return err(std::string("The update response exceeds its size limit."));
  if (!exchange.headers_done) return err(kUnreachable);
  // For status 200, a timeout halfway through the body is a read failure. The write error caused
  // by stopping at the limit is let through, and evaluate_release refuses the 4097-byte body by
  // its size. For other statuses the body was not wanted, so the transfer's code is ignored.
  if (exchange.status == 200 && done != CURLE_OK && !(exchange.stopped && done == CURLE_WRITE_ERROR))
    return err(std::string("The update response could not be read."));

  FeedResponse response;
  response.status = static_cast<std::uint16_t>(exchange.status);
  // An absent header is an empty optional, which equals no string, so it gives false.
  response.download_policy_matched = exchange.download_policy == "exclude-fr-v1";
  if (exchange.content_type && visible_ascii(*exchange.content_type))
    response.content_type = *exchange.content_type;
  if (exchange.status == 200) response.body = std::move(exchange.body);
  return response;
}

}  // namespace tarnwick::updates
