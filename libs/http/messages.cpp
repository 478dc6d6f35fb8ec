#include "libs/http/messages.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
#include <memory>
#include <mutex>

namespace dk::http {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

bool is_token_char(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view url, UrlError& error) {
  global_init();
  if (url.find('\0') != std::string_view::npos) {
    error.text = "builder error";
    return std::nullopt;
  }
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  const std::string text(url);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    error.text = "builder error";
    return std::nullopt;
  }
  auto get = [&](CURLUPart part) {
    char* value = nullptr;
    std::string out;
    if (curl_url_get(handle.get(), part, &value, 0) == CURLUE_OK && value) out = value;
    curl_free(value);
    return out;
  };
  ParsedUrl parsed;
  parsed.request = get(CURLUPART_URL);
  const std::string scheme_text = lower(get(CURLUPART_SCHEME));
  curl_url_set(handle.get(), CURLUPART_PASSWORD, nullptr, 0);
  parsed.text = get(CURLUPART_URL);
  // A query or fragment may carry a key or a token; the user and password are left out too.
  curl_url_set(handle.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(handle.get(), CURLUPART_QUERY, nullptr, 0);
  curl_url_set(handle.get(), CURLUPART_FRAGMENT, nullptr, 0);
  parsed.logged = get(CURLUPART_URL);
  if (scheme_text != "http" && scheme_text != "https") {
    error.text = "builder error for url (" + parsed.text + ")";
    return std::nullopt;
  }
  return parsed;
}

std::string logged_form(std::string_view url) {
  UrlError ignored;
  const auto parsed = parse_url(url, ignored);
  return parsed ? parsed->logged : std::string();
}

bool valid_header(std::string_view name, std::string_view value) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!is_token_char(c)) return false;
  }
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

std::string header_line(std::string_view name, std::string_view value) {
  // curl drops a header given as "Name:"; "Name;" sends it with an empty value.
  if (trim(value).empty()) return std::string(name) + ";";
  return std::string(name) + ": " + std::string(value);
}

std::string error_text(CURLcode code, Phase phase, const ParsedUrl& url) {
  std::string kind;
  switch (code) {
    case CURLE_URL_MALFORMAT: kind = "builder error"; break;
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_UNSUPPORTED_PROTOCOL: kind = "error following redirect"; break;
    default: kind = phase == Phase::Body ? "request or response body error" : "error sending request";
  }
  return kind + " for url (" + url.text + ")";
}

std::string status_text(long code) {
  const std::string reason = reason_phrase(code);
  return std::to_string(code) + " " + (reason.empty() ? "<unknown status code>" : reason);
}

std::string reason_phrase(long code) {
  static const std::pair<long, const char*> kReasons[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"},
      {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"}, {304, "Not Modified"},
      {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"},
      {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
      {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
      {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
      {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"},
      {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
      {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  for (const auto& [value, reason] : kReasons) {
    if (value == code) return reason;
  }
  return {};
}

std::uint64_t parse_content_length(const std::optional<std::string>& value) {
  if (!value) return 0;
  std::string_view digits = *value;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return 0;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return 0;
    n = n * 10 + d;
  }
  return n;
}

bool HeadParser::feed(std::string_view line) {
  if (line.rfind("HTTP/", 0) == 0) {
    headers_.clear();
    status_ = 0;
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      std::string_view rest = line.substr(space + 1);
      long code = 0;
      for (std::size_t i = 0; i < rest.size() && i < 3 && std::isdigit(static_cast<unsigned char>(rest[i])); ++i) {
        code = code * 10 + (rest[i] - '0');
      }
      status_ = code;
    }
    return false;
  }
  const std::string_view content = trim(line);
  if (content.empty()) {
    if (status_ >= 100 && status_ < 200) return false;
    const bool followed = follows_redirects_ && status_ >= 300 && status_ < 400 && header("location").has_value();
    return !followed;
  }
  const auto colon = content.find(':');
  if (colon == std::string_view::npos) return false;
  headers_.emplace_back(lower(trim(content.substr(0, colon))), std::string(trim(content.substr(colon + 1))));
  return false;
}

std::optional<std::string> HeadParser::header(std::string_view name) const {
  const std::string wanted = lower(name);
  for (const auto& [key, value] : headers_) {
    if (key == wanted) return value;
  }
  return std::nullopt;
}

}  // namespace dk::http
