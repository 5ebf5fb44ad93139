/*
 * Sends HTTPS requests through libcurl's easy interface, one blocking transfer for each call, and
 * returns the status and body or throws a typed error. send sets up a fresh handle from the
 * request and the client's config, streams the answer through collect into a Sink, and then picks
 * the error. Exceptions, a body that is too large, and transport failures are each reported as
 * their own kind. get, post_form and post_json only fill in a request for send. libcurl's global
 * setup runs once per process, the first time a client is constructed.
 */
#include "platform/https_client.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

#include "error/error.hpp"

namespace platform {
namespace {

// If curl_global_init fails, the throw leaves the flag unset, so the next construction tries
// again.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw Error("The HTTPS client could not start.");
  });
}

// What collect needs during one transfer: where to keep or hand on the body, the byte limit, the
// count so far, and whether it stopped for size or for an exception.
struct Sink {
  std::string* body;
  const std::function<void(std::string_view)>* on_body;
  std::size_t limit;
  std::size_t received = 0;
  bool too_large = false;
  std::exception_ptr failure;
};

// Counts every byte against the limit before keeping or handing it on, so a
// large answer is refused while it arrives. Returning less than was given
// makes libcurl end the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::size_t n = size * count;
  // Writing `received` on the right keeps the check free of overflow, since `received` never
  // exceeds `limit`. With a limit of 100 and 90 already received, 20 more bytes are refused.
  if (n > sink->limit - sink->received) {
    sink->too_large = true;
    return 0;
  }
  sink->received += n;
  // With no `on_body` callback the body is kept; with one, each piece goes to the callback and
  // `response.body` stays empty.
  if (!*sink->on_body) {
    sink->body->append(data, n);
    return n;
  }
  try {
    (*sink->on_body)(std::string_view(data, n));
  } catch (...) {
    // The exception cannot pass through libcurl's C frames, so it is stored and send rethrows it
    // after the transfer ends.
    sink->failure = std::current_exception();
    return 0;
  }
  return n;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Where the failed request went (after any redirect) and how it failed.
RequestFailed failure_of(CURL* h, CURLcode rc, const char* error_text) {
  // Host and port come from the effective URL, so after a redirect they name the last server
  // tried. If parsing fails they stay empty and 0.
  std::string host;
  std::uint16_t port = 0;
  char* url = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &url);
  if (CURLU* parts = curl_url(); parts) {
    if (url && curl_url_set(parts, CURLUPART_URL, url, 0) == CURLUE_OK) {
      char* text = nullptr;
      if (curl_url_get(parts, CURLUPART_HOST, &text, 0) == CURLUE_OK) host = text;
      curl_free(text);
      text = nullptr;
      // CURLU_DEFAULT_PORT gives the scheme's port, 443 for https, when the URL names none.
      if (curl_url_get(parts, CURLUPART_PORT, &text, CURLU_DEFAULT_PORT) == CURLUE_OK)
        port = static_cast<std::uint16_t>(std::strtoul(text, nullptr, 10));
      curl_free(text);
    }
    curl_url_cleanup(parts);
  }
  // Only a timeout and a failed peer verification get their own reason; every other libcurl
  // failure counts as unreachable.
  RequestFailed::Reason reason = RequestFailed::Reason::unreachable;
  if (rc == CURLE_OPERATION_TIMEDOUT) reason = RequestFailed::Reason::timed_out;
  if (rc == CURLE_PEER_FAILED_VERIFICATION) reason = RequestFailed::Reason::certificate;
  const std::string summary = curl_easy_strerror(rc);
  // libcurl's detailed error buffer is the message when it holds anything; otherwise the message
  // is the generic text for the code.
  return RequestFailed(error_text[0] ? std::string(error_text) : summary, reason, summary, std::move(host), port);
}

}  // namespace

HttpsClient::HttpsClient(HttpsConfig config) : config_(std::move(config)) { global_init(); }

// Each call has its own handle, header lists and Sink, so no transfer state is shared between
// calls. The handle and lists are freed on every path out.
HttpsResponse HttpsClient::send(const HttpsRequest& request) const {
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) throw Error("The HTTPS client could not be set up.");
  CURL* h = easy.get();

  HttpsResponse response;
  Sink sink{&response.body, &request.on_body, config_.max_body, 0, false, nullptr};
  // Zeroed so that failure_of can tell whether libcurl wrote a detailed message.
  char error_text[CURL_ERROR_SIZE] = {0};
  std::unique_ptr<curl_slist, ListDeleter> headers, pinned;
  // curl_slist_append returns the list head, which may be the same pointer already held. Releasing
  // first keeps reset from freeing the list it was just given, and on failure the old list stays
  // owned.
  auto append = [](std::unique_ptr<curl_slist, ListDeleter>& list, const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (!next) throw Error("The HTTPS client could not be set up.");
    list.release();
    list.reset(next);
  };
  for (const auto& line : request.headers) append(headers, line);
  if (!request.content_type.empty()) append(headers, "Content-Type: " + request.content_type);
  for (const auto& entry : config_.pinned_addresses) append(pinned, entry);

  // A value in the request wins; otherwise the client's config applies.
  bool follow = request.follow_redirects.value_or(config_.follow_redirects);
  auto timeout = request.timeout.value_or(config_.timeout);

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Limits both the first URL and every redirect target to https.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // Keeps libcurl from using signals for timeouts, which it needs when transfers run on several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // Refuses at once an answer whose announced length is over the limit.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(config_.max_body));
  if (!config_.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, config_.user_agent.c_str());
  // With a CA file given, CAPATH is cleared so that only that file's certificates are trusted.
  if (!config_.ca_file.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, config_.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  // The pinned entries make libcurl connect to the given addresses instead of resolving the names.
  if (pinned) curl_easy_setopt(h, CURLOPT_RESOLVE, pinned.get());
  // An empty proxy string turns proxies off, including any set through environment variables.
  if (!config_.use_proxy) curl_easy_setopt(h, CURLOPT_PROXY, "");

  // POSTFIELDS does not copy the body, so `request` must outlive curl_easy_perform, which it does
  // here. The size is set first, so the body may hold zero bytes.
  if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  } else if (request.method != "GET") {
    // Any other method keeps its own name and sends a body only when one is given.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (!request.body.empty()) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }
  }

  CURLcode rc = curl_easy_perform(h);
  // The checks run in this order because collect's early stop also makes libcurl report a write
  // failure, which would otherwise be reported as unreachable.
  if (sink.failure) std::rethrow_exception(sink.failure);
  if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED) throw AnswerTooLarge();
  if (rc != CURLE_OK) throw failure_of(h, rc, error_text);
  // Any HTTP status, 404 or 500 included, is returned as a response; only transport failures
  // throw.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

HttpsResponse HttpsClient::get(const std::string& url) const {
  HttpsRequest request;
  request.url = url;
  return send(request);
}

HttpsResponse HttpsClient::post_form(const std::string& url, const FormPairs& form) const {
  HttpsRequest request;
  request.method = "POST";
  request.url = url;
  request.content_type = "application/x-www-form-urlencoded";
  request.body = form_body(form);
  return send(request);
}

HttpsResponse HttpsClient::post_json(const std::string& url, const std::string& json) const {
  HttpsRequest request;
  request.method = "POST";
  request.url = url;
  request.content_type = "application/json";
  request.body = json;
  return send(request);
}

// Example: 404 gives "404 Not Found", while a code not listed, such as 299, gives just "299".
std::string status_line(long status) {
  const char* phrase = nullptr;
  switch (status) {
    case 100: phrase = "Continue"; break;
    case 101: phrase = "Switching Protocols"; break;
    case 200: phrase = "OK"; break;
    case 201: phrase = "Created"; break;
    case 202: phrase = "Accepted"; break;
    case 203: phrase = "Non-Authoritative Information"; break;
    case 204: phrase = "No Content"; break;
    case 205: phrase = "Reset Content"; break;
    case 206: phrase = "Partial Content"; break;
    case 300: phrase = "Multiple Choices"; break;
    case 301: phrase = "Moved Permanently"; break;
    case 302: phrase = "Found"; break;
    case 303: phrase = "See Other"; break;
    case 304: phrase = "Not Modified"; break;
    case 307: phrase = "Temporary Redirect"; break;
    case 308: phrase = "Permanent Redirect"; break;
    case 400: phrase = "Bad Request"; break;
    case 401: phrase = "Unauthorized"; break;
    case 402: phrase = "Payment Required"; break;
    case 403: phrase = "Forbidden"; break;
    case 404: phrase = "Not Found"; break;
    case 405: phrase = "Method Not Allowed"; break;
    case 406: phrase = "Not Acceptable"; break;
    case 407: phrase = "Proxy Authentication Required"; break;
    case 408: phrase = "Request Timeout"; break;
    case 409: phrase = "Conflict"; break;
    case 410: phrase = "Gone"; break;
    case 411: phrase = "Length Required"; break;
    case 412: phrase = "Precondition Failed"; break;
    case 413: phrase = "Payload Too Large"; break;
    case 414: phrase = "URI Too Long"; break;
    case 415: phrase = "Unsupported Media Type"; break;
    case 416: phrase = "Range Not Satisfiable"; break;
    case 417: phrase = "Expectation Failed"; break;
    case 421: phrase = "Misdirected Request"; break;
    case 422: phrase = "Unprocessable Entity"; break;
    case 425: phrase = "Too Early"; break;
    case 426: phrase = "Upgrade Required"; break;
    case 428: phrase = "Precondition Required"; break;
    case 429: phrase = "Too Many Requests"; break;
    case 431: phrase = "Request Header Fields Too Large"; break;
    case 451: phrase = "Unavailable For Legal Reasons"; break;
    case 500: phrase = "Internal Server Error"; break;
    case 501: phrase = "Not Implemented"; break;
    case 502: phrase = "Bad Gateway"; break;
    case 503: phrase = "Service Unavailable"; break;
    case 504: phrase = "Gateway Timeout"; break;
    case 505: phrase = "HTTP Version Not Supported"; break;
    case 511: phrase = "Network Authentication Required"; break;
    default: break;
  }
  std::string line = std::to_string(status);
  if (phrase) line.append(" ").append(phrase);
  return line;
}

}  // namespace platform
