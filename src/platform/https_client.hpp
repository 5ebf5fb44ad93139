#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "platform/encoding.hpp"

// A small HTTPS client over libcurl. Only https addresses are accepted, also
// for redirects; certificates and host names are always verified. Every call
// blocks until the answer has arrived, so asynchronous callers run it on the
// blocking threads (platform/offload.hpp).
namespace platform {

// The user agent of the program's own requests to its web services.
inline constexpr const char* quillmere_user_agent = "Quillmere";

struct HttpsConfig {
  // Total time for one request, answer included.
  std::chrono::milliseconds timeout{30000};
  // Sent as User-Agent; empty sends none.
  std::string user_agent;
  // Whether redirects are followed (to https addresses only).
  bool follow_redirects = false;
  // A file of trusted certificates used instead of the system's roots. Only
  // tests set it.
  std::string ca_file;
  // Larger answers are refused, as soon as the server announces or sends
  // more (AnswerTooLarge).
  std::size_t max_body = 64u << 20;
  // Whether a proxy named by the environment is used; off sends every
  // request directly.
  bool use_proxy = true;
  // Fixed addresses for host names, "host:port:address" each, so that a
  // request goes to an address that was checked beforehand and no second
  // look-up can change it.
  std::vector<std::string> pinned_addresses;
};

struct HttpsRequest {
  std::string method = "GET";
  std::string url;
  std::string content_type;  // sent when not empty
  std::string body;
  std::vector<std::string> headers;  // extra "Name: value" lines
  // Per-request choices; the client's settings when absent.
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<bool> follow_redirects;
  // When set, the answer's body is handed over piece by piece as it arrives
  // instead of being collected (a download to a file). An exception it
  // throws ends the request and is thrown by send().
  std::function<void(std::string_view)> on_body;
};

// The answer was larger than the configured limit.
class AnswerTooLarge : public Error {
 public:
  AnswerTooLarge() : Error("The answer from the server was too large.") {}
};

// No answer arrived. The message is libcurl's own text; the rest says where
// the request went and how it failed, for a sentence of the caller's.
class RequestFailed : public Error {
 public:
  enum class Reason { unreachable, timed_out, certificate };
  RequestFailed(std::string text, Reason reason, std::string summary, std::string host, std::uint16_t port)
      : Error(std::move(text)), reason(reason), summary(std::move(summary)), host(std::move(host)), port(port) {}
  Reason reason;
  std::string summary;  // libcurl's short text for the failure ("Couldn't connect to server")
  std::string host;
  std::uint16_t port;
};

struct HttpsResponse {
  long status = 0;
  std::string body;
  bool ok() const { return status >= 200 && status <= 299; }
};

class HttpsClient {
 public:
  explicit HttpsClient(HttpsConfig config = {});

  // Throws RequestFailed with libcurl's text when the request cannot be made
  // or no answer arrives in time, AnswerTooLarge past max_body; any status
  // is an answer. Nothing of the exchange is ever written out (no trace).
  HttpsResponse send(const HttpsRequest& request) const;

  HttpsResponse get(const std::string& url) const;
  // An HTML form body (application/x-www-form-urlencoded), pairs in order.
  HttpsResponse post_form(const std::string& url, const FormPairs& form) const;
  HttpsResponse post_json(const std::string& url, const std::string& json) const;

  const HttpsConfig& config() const { return config_; }

 private:
  HttpsConfig config_;
};

// The status with its standard reason phrase: "400 Bad Request". A status
// without a known phrase is given as its number alone.
std::string status_line(long status);

}  // namespace platform
