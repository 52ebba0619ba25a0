/*
 * Runs one POST to the model service on a libcurl multi handle holding a single easy handle,
 * advanced only when the owner calls wait_for_headers and then pump. Both go through drive, which
 * performs pending work, waits for socket activity only while no body bytes are buffered, and
 * records the end and any failure text. The callbacks run inside curl_multi_perform on the owner's
 * thread: the header one fills status_, content_type_ and headers_done_, the body one appends to
 * received_, which pump empties.
 */
#include "ai/upstream_call.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace dravik::ai {

namespace {

constexpr long kConnectTimeoutMs = 10'000;

void global_init() {
  // curl_global_init must precede every handle; call_once stops concurrent first calls from
  // racing.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CURLM* M(void* p) { return static_cast<CURLM*>(p); }
CURL* E(void* p) { return static_cast<CURL*>(p); }

}  // namespace

Result<std::unique_ptr<UpstreamCall>> UpstreamCall::start(const ModelEndpoint& endpoint,
                                                          const std::string& api_key,
                                                          std::string body, bool streaming) {
  global_init();
  std::unique_ptr<UpstreamCall> call(new UpstreamCall());
  // CURLOPT_POSTFIELDS keeps only the pointer, so the call owns the body and it must stay
  // unchanged until the transfer ends.
  call->request_body_ = std::move(body);
  call->host_ = endpoint.host;
  call->multi_ = curl_multi_init();
  call->easy_ = curl_easy_init();
  if (!call->multi_ || !call->easy_) return internal_error("cannot prepare the model call");
  CURL* e = E(call->easy_);

  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, streaming ? "Accept: text/event-stream, application/json"
                                                 : "Accept: application/json");
  // curl would otherwise wait for a 100 Continue on large conversations.
  headers = curl_slist_append(headers, "Expect:");
  if (!api_key.empty())
    headers = curl_slist_append(headers, ("Authorization: Bearer " + api_key).c_str());
  call->header_list_ = headers;

  curl_easy_setopt(e, CURLOPT_URL, endpoint.completions_url.c_str());
  // Only http and https, and no redirects, so the request and its key reach only the resolved URL.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(e, CURLOPT_POST, 1L);
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, call->request_body_.data());
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                   static_cast<curl_off_t>(call->request_body_.size()));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &UpstreamCall::on_body);
  // The call is the callbacks' self argument; it outlives the easy handle, which the destructor
  // removes first.
  curl_easy_setopt(e, CURLOPT_WRITEDATA, call.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &UpstreamCall::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, call.get());
  // A model on this machine is reached directly, whatever proxy the environment names.
  if (endpoint.loopback) curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  if (curl_multi_add_handle(M(call->multi_), e) != CURLM_OK)
    return internal_error("cannot start the model call");
  return call;
}

UpstreamCall::~UpstreamCall() {
  if (multi_ && easy_) curl_multi_remove_handle(M(multi_), E(easy_));
  if (easy_) curl_easy_cleanup(E(easy_));
  if (multi_) curl_multi_cleanup(M(multi_));
  curl_slist_free_all(static_cast<curl_slist*>(header_list_));
}

std::size_t UpstreamCall::on_body(char* data, std::size_t size, std::size_t n, void* self) {
  auto* call = static_cast<UpstreamCall*>(self);
  call->received_.append(data, size * n);
  return size * n;
}

std::size_t UpstreamCall::on_header(char* data, std::size_t size, std::size_t n, void* self) {
  auto* call = static_cast<UpstreamCall*>(self);
  std::string line(data, size * n);
  // A status line opens a new header block, so the previous block's content type is dropped.
  // Example: "HTTP/1.1 200 OK" gives 200; a line without a space gives 0.
  if (line.rfind("HTTP/", 0) == 0) {
    call->content_type_.clear();
    auto sp = line.find(' ');
    call->status_ = sp == std::string::npos ? 0 : std::atoi(line.c_str() + sp + 1);
  } else if (line == "\r\n" || line == "\n") {
    // Interim answers (100 Continue) are followed by the real status line.
    if (call->status_ >= 200) call->headers_done_ = true;
  } else {
    // Header names are case-insensitive, so only the name is lowercased; the value keeps its case,
    // trimmed of blanks and line end, e.g. " text/event-stream\r\n" becomes "text/event-stream".
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (name == "content-type") {
        std::string value = line.substr(colon + 1);
        auto b = value.find_first_not_of(" \t");
        auto e = value.find_last_not_of(" \t\r\n");
        call->content_type_ = b == std::string::npos ? "" : value.substr(b, e - b + 1);
      }
    }
  }
  return size * n;
}

// Does nothing once finished. With body bytes buffered it performs without waiting, so forwarding
// is never delayed; otherwise it polls up to wait and performs again.
void UpstreamCall::drive(std::chrono::milliseconds wait) {
  if (finished_) return;
  int running = 0;
  curl_multi_perform(M(multi_), &running);
  if (running && received_.empty()) {
    curl_multi_poll(M(multi_), nullptr, 0, static_cast<int>(wait.count()), nullptr);
    curl_multi_perform(M(multi_), &running);
  }
  int left = 0;
  // Each DONE message ends the call; only an error code sets failure_, with its own wording for
  // connection, resolution and timeout failures, naming the host only.
  while (CURLMsg* msg = curl_multi_info_read(M(multi_), &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    finished_ = true;
    CURLcode rc = msg->data.result;
    if (rc != CURLE_OK) {
      if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ||
          rc == CURLE_COULDNT_RESOLVE_PROXY)
        failure_ = "The model service at " + host_ + " cannot be reached (" +
                   curl_easy_strerror(rc) + ").";
      else if (rc == CURLE_OPERATION_TIMEDOUT)
        failure_ = "The model service at " + host_ + " did not accept the connection in time.";
      else
        failure_ = "The call to the model service at " + host_ + " failed (" +
                   curl_easy_strerror(rc) + ").";
    }
  }
  // No running transfer also ends the call, even when no DONE message was read in this pass.
  if (!running) finished_ = true;
}

// Drives in slices of at most 200 ms so the deadline is checked often; the message truncates, so 1
// 500 ms reports "1 s".
Status UpstreamCall::wait_for_headers(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!headers_done_ && !finished_) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
      return Error{504, "The model service at " + host_ + " did not answer within " +
                            std::to_string(timeout.count() / 1000) + " s."};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    drive(std::min(left, std::chrono::milliseconds(200)));
  }
  // The loop also ends when the transfer finished before a final header block; that is a 502, with
  // libcurl's failure text if any.
  if (!headers_done_) {
    if (failure_) return Error{502, *failure_};
    return Error{502,
                 "The model service at " + host_ + " closed the connection without an answer."};
  }
  return {};
}

// Drives only when nothing is buffered, so received bytes are handed over at once. After the clear
// the result is true exactly while the transfer is unfinished; the last bytes land in out in the
// call that returns false.
bool UpstreamCall::pump(std::chrono::milliseconds slice, std::string& out) {
  if (received_.empty()) drive(slice);
  out.append(received_);
  received_.clear();
  return !finished_ || !received_.empty();
}

}  // namespace dravik::ai
