// The URL and page-text lanes of the library, and the private-address guard
// that every hop of a download passes; see library_url.h.
#include "memory/library_url.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "memory/library_extract.h"
#include "memory/library_sources.h"
#include "memory/page_id.h"
#include "net/curl_url.h"
#include "net/http_client.h"
#include "net/http_status.h"
#include "util/atomic_write.h"
#include "util/text.h"

namespace orv::memory::library {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kUserAgent = "orv-Library/0.6.23";
// One budget for the whole download, shared by the first request and every redirect.
constexpr std::chrono::seconds kFetchLimit{60};
// Five redirects may be followed, so a download makes at most six requests.
constexpr int kMaxRedirects = 5;
constexpr std::size_t kMinPageTextBytes = 200;
// Applied to a finished slug, which is pure ASCII, so characters and bytes are the same count
// here.
constexpr std::size_t kStemChars = 80;

// The guard is off only for exactly "1": "true", "yes" keep it.
bool guard_on() {
  const char* value = std::getenv("ORV_LIBRARY_ALLOW_PRIVATE");
  return value == nullptr || std::string_view(value) != "1";
}

// The origins the test seam marks public.
struct PublicOrigins {
  std::mutex mu;
  std::vector<std::pair<std::string, int>> origins;
};
// A function-local static is created on first use and its initialisation is thread-safe; the mutex
// inside then guards the list.
PublicOrigins& public_origins() {
  static PublicOrigins registry;
  return registry;
}

// A URL writes an IPv6 host as "[::1]", while inet_pton and getaddrinfo expect "::1".
std::string unbracketed(std::string_view host) {
  while (host.starts_with('[')) host.remove_prefix(1);
  while (host.ends_with(']')) host.remove_suffix(1);
  return std::string(host);
}

// Both sides lose their brackets before the comparison, so an origin registered as "::1" matches
// the URL host "[::1]". The port must match as well.
bool marked_public(std::string_view host, int port) {
  auto& reg = public_origins();
  std::lock_guard lock(reg.mu);
  return std::ranges::any_of(reg.origins, [&](const auto& o) {
    return o.second == port && util::ascii_iequals(unbracketed(o.first), unbracketed(host));
  });
}

std::string refusal(std::string_view what) {
  return fmt::format(
      "refusing to fetch a private/loopback address ({}) — set ORV_LIBRARY_ALLOW_PRIVATE=1 only if you trust "
      "this network",
      what);
}

// Takes the four bytes in network order, first octet first, as inet_pton writes them.
bool ipv4_private(const unsigned char* a) {
  const auto in = [&](unsigned first, unsigned second, unsigned mask_bits) {
    const std::uint32_t value = (std::uint32_t{a[0]} << 24) | (std::uint32_t{a[1]} << 16) |
                                (std::uint32_t{a[2]} << 8) | std::uint32_t{a[3]};
    const std::uint32_t net = (first << 24) | (second << 16);
    // Shifting a 32-bit value by 32 is undefined, so a prefix length of 0 needs its own case.
    const std::uint32_t mask = mask_bits == 0 ? 0 : ~std::uint32_t{0} << (32 - mask_bits);
    return (value & mask) == (net & mask);
  };
  const bool all_zero = a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0;
  const bool all_ones = a[0] == 255 && a[1] == 255 && a[2] == 255 && a[3] == 255;
  return all_zero || all_ones || in(10, 0, 8) || in(127, 0, 8) || in(172, 16, 12) || in(192, 168, 16) ||
         in(169, 254, 16) || in(100, 64, 10);
}

bool ipv6_private(const unsigned char* a) {
  const bool first_ten_zero = std::all_of(a, a + 10, [](unsigned char b) { return b == 0; });
  if (first_ten_zero && a[10] == 0xff && a[11] == 0xff) return ipv4_private(a + 12);  // IPv4-mapped
  const bool first_fifteen_zero = first_ten_zero && std::all_of(a + 10, a + 15, [](unsigned char b) { return b == 0; });
  if (first_fifteen_zero && (a[15] == 0 || a[15] == 1)) return true;  // :: and ::1
  // The mask drops the lowest bit of the first byte, so 0xfc and 0xfd both match the 7-bit prefix.
  if ((a[0] & 0xfe) == 0xfc) return true;                              // fc00::/7
  // Ten bits are fixed: the whole first byte and the top two bits of the second, which covers fe80
  // up to febf.
  return a[0] == 0xfe && (a[1] & 0xc0) == 0x80;                        // fe80::/10
}

// One hop of a download: the parsed URL that is sent, and its parts.
struct Hop {
  // The same handle is given to the client as parsed_url, and the parts in url are read from it,
  // so the host that is checked is the host that is asked.
  net::CurlUrl handle;
  WebUrl url;
};

Result<WebUrl> parts_of(CURLU* handle, std::string_view text) {
  WebUrl out;
  out.text = std::string(text);
  // Lower-cased here so that check_hop can compare it with "http" and "https" directly.
  out.scheme = util::ascii_lower(net::url_part(handle, CURLUPART_SCHEME).value_or(""));
  out.host = net::url_part(handle, CURLUPART_HOST).value_or("");
  out.path = net::url_part(handle, CURLUPART_PATH).value_or("/");
  if (out.path.empty()) out.path = "/";
  // The flag makes libcurl supply the scheme's default when the URL names no port: an https URL
  // without one gives 443.
  const auto port = util::parse_u64(net::url_part(handle, CURLUPART_PORT, CURLU_DEFAULT_PORT));
  // 0 stands for no usable port, as with a scheme that has no default.
  out.port = port && *port <= 65535 ? static_cast<int>(*port) : 0;
  return out;
}

// `text` set on `handle` (an absolute URL, or a reference resolved against
// the URL the handle holds). Any scheme parses, so that the caller can name
// the one it refuses.
Result<Hop> set_url(net::CurlUrl handle, std::string_view text) {
  const auto& curl = net::curl_api();
  if (!curl) return fail(curl.error());
  // libcurl needs a null-terminated string, which a string_view does not promise.
  const std::string owned(text);
  if (const CURLUcode rc = curl->url_set(handle.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK)
    return fail(curl->url_strerror(rc));
  auto parts = parts_of(handle.get(), text);
  if (!parts) return fail(parts.error());
  // The handle is moved only now, after parts_of has read from it.
  return Hop{std::move(handle), std::move(*parts)};
}

Result<Hop> parse_hop(std::string_view text) {
  const auto& curl = net::curl_api();
  if (!curl) return fail(curl.error());
  net::CurlUrl handle(curl->url());
  if (!handle) return fail("out of memory parsing a URL");
  return set_url(std::move(handle), text);
}

// The redirect target `location` of `from`, resolved against it.
Result<Hop> redirect_hop(const Hop& from, std::string_view location) {
  const auto whole = net::url_part(from.handle.get(), CURLUPART_URL);
  if (!whole) return fail("cannot read the URL back");
  auto base = parse_hop(*whole);
  if (!base) return fail(base.error());
  auto next = set_url(std::move(base->handle), location);
  if (!next) return fail(next.error());
  // set_url stored the location as it was given, perhaps a relative one. The request is sent with
  // this text, so it is replaced by the resolved URL.
  next->url.text = net::url_part(next->handle.get(), CURLUPART_URL).value_or(std::string(location));
  return next;
}

// The scheme and, with the guard on, the host's text and every address its
// name resolves to.
Status check_hop(const WebUrl& url, bool guard) {
  // Comes before the guard test, so other schemes are refused even when private addresses are
  // allowed.
  if (url.scheme != "http" && url.scheme != "https")
    return fail(fmt::format("only http(s) URLs can be added ({} given)", url.scheme));
  if (!guard) return {};
  if (url.host.empty()) return fail("URL has no host");
  if (marked_public(url.host, url.port)) return {};
  const std::string host = util::ascii_lower(url.host);
  // Literal addresses and known local names are refused here without a name lookup.
  if (is_private_host_text(host)) return fail(refusal(host));
  addrinfo hints{};
  // Asks for IPv4 and IPv6 addresses alike, since the client may connect to either.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // A name that does not resolve here is left to the client, whose own
  // failure then says so; the connected-address check still stands.
  if (::getaddrinfo(unbracketed(host).c_str(), nullptr, &hints, &found) != 0) return {};
  Status verdict;
  // One private address among several public ones is enough to refuse the host. The loop ends
  // through its condition and not with a return, so the list is freed on every path.
  for (const addrinfo* ai = found; ai != nullptr && verdict; ai = ai->ai_next) {
    char text[INET6_ADDRSTRLEN] = {0};
    const void* raw = ai->ai_family == AF_INET
                          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr)
                          : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr);
    // Must come before raw is read, because the cast above treats everything that is not AF_INET
    // as an IPv6 address.
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    // Back to text form, so that resolved names, literal hosts and connected peers are all judged
    // by the same is_private_address.
    if (::inet_ntop(ai->ai_family, raw, text, sizeof text) == nullptr) continue;
    if (is_private_address(text)) verdict = fail(refusal(text));
  }
  ::freeaddrinfo(found);
  return verdict;
}


// Other 3xx codes, such as 304, are not followed and end as an HTTP error in download().
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A Content-Type taken only when every byte is a tab or visible ASCII.
std::string clean_content_type(const std::optional<std::string>& value) {
  // An absent header and a rejected one both become an empty string, which matches no type in
  // kind_for_download.
  if (!value) return {};
  const bool clean = std::ranges::all_of(*value, [](char ch) {
    const auto b = static_cast<unsigned char>(ch);
    return b == '\t' || (b >= 32 && b <= 126);
  });
  return clean ? *value : std::string{};
}

struct Download {
  std::string body;
  std::string content_type;
};

// GET `first` and the redirects it leads to, each hop checked before it is
// asked; `shown` is the URL as messages name it.
Result<Download> download(Hop first, std::string_view shown) {
  // The guard and the size limit are read once, so every hop of a download is held to the same
  // settings.
  const bool guard = guard_on();
  const std::uint64_t limit = max_source_bytes();
  // Fixed before the first hop: if the redirects use up 50 seconds, the last request has 10 left.
  const auto deadline = Clock::now() + kFetchLimit;
  const auto fetch_error = [&](std::string cause) {
    return std::unexpected(could_not_fetch_error(shown, Error(std::move(cause))));
  };
  Hop hop = std::move(first);
  for (int redirects = 0;; ++redirects) {
    // Runs at the top of every pass, so a redirect target is checked just like the first URL.
    if (auto checked = check_hop(hop.url, guard); !checked) return fail(checked.error());

    net::HttpPolicy policy;
    // The client must not follow redirects itself, because those hops would never pass check_hop.
    policy.max_redirects = 0;
    policy.user_agent = std::string(kUserAgent);
    // Clamped because the limit is 64 bits wide and size_t may be narrower.
    policy.max_body_bytes = static_cast<std::size_t>(std::min<std::uint64_t>(limit, SIZE_MAX));
    // Through a proxy the connected peer would be the proxy and the peer check would judge the
    // wrong address, so the guard rules proxies out.
    policy.proxy = guard ? net::HttpPolicy::Proxy::None : net::HttpPolicy::Proxy::Environment;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The remainder is cut to whole milliseconds, so less than one left also counts as timed out
    // and no empty budget reaches the client.
    if (left.count() <= 0) return fetch_error("timed out after 60 seconds");
    policy.total_timeout = left;
    // Filled in by the peer check to tell a refusal from an ordinary connection failure. Declared
    // inside the loop, so each hop starts without one.
    std::optional<std::string> refused_peer;
    if (guard) {
      const std::string origin_host = unbracketed(hop.url.host);
      const int origin_port = hop.url.port;
      // A name can resolve differently here than it did in check_hop, so the address actually
      // connected to is judged again. The lambda refers to refused_peer by reference, which must
      // therefore outlive the request.
      policy.peer_check = [&refused_peer, origin_host, origin_port](std::string_view ip, long port) {
        if (marked_public(origin_host, origin_port) && port == origin_port &&
            util::ascii_iequals(unbracketed(ip), origin_host))
          return true;
        if (!is_private_address(unbracketed(ip))) return true;
        refused_peer = std::string(ip);
        return false;
      };
    }
    net::HttpRequest request;
    request.url = hop.url.text;
    // A borrowed pointer, so hop may be replaced only after http_send has returned.
    request.parsed_url = hop.handle.get();
    const net::HttpResponse response = net::http_send(request, policy);
    // Tested before the general failure, otherwise a refused address would be reported as a plain
    // fetch error.
    if (refused_peer) return fail(refusal(*refused_peer));
    if (response.failure == net::HttpFailure::TooLarge)
      return fail(fmt::format(
          "download of {} stopped past the {} byte source limit (raise ORV_LIBRARY_MAX_SOURCE_BYTES)", shown, limit));
    if (!response.ok()) return fetch_error(response.message);

    const long status = response.status();
    if (is_redirect(status)) {
      // A redirect status without a usable Location falls through and is reported below as an HTTP
      // error.
      if (const auto location = response.head.header("Location"); location && !location->empty()) {
        // The counter holds the redirects already followed, so the sixth one fails here.
        if (redirects == kMaxRedirects) return fetch_error(fmt::format("more than {} redirects", kMaxRedirects));
        auto next = redirect_hop(hop, *location);
        // The location comes from the server and may carry user information, which is kept out of
        // the message.
        if (!next)
          return fetch_error(fmt::format("bad redirect target {}: {}", without_user_info(*location),
                                         next.error().message()));
        hop = std::move(*next);
        continue;
      }
    }
    if (status < 200 || status > 299) return fail(fmt::format("{} returned HTTP {}", shown, net::status_text(status)));
    return Download{response.body, clean_content_type(response.head.header("Content-Type"))};
  }
}

Result<std::filesystem::path> ensure_cache(const std::filesystem::path& project_root) {
  const auto dir = library_cache_dir(project_root);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(Error(ec.message()).context("creating the library cache directory"));
  return dir;
}

// Characters other than ASCII letters, digits and `keep` become "_", outer
// "_" are trimmed, the first 80 characters are kept; `empty` when nothing
// is left. A multi-byte character becomes one "_".
std::string slug_of(std::string_view text, std::string_view keep, std::string_view empty) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t len = 1;
    // A byte from 0xC0 up starts a multi-byte character; the loop takes in its continuation bytes
    // (10xxxxxx), so "é", two bytes long, yields a single "_".
    if (b >= 0xC0) {
      while (i + len < text.size() && (static_cast<unsigned char>(text[i + len]) & 0xC0) == 0x80) ++len;
    }
    // Explicit ranges rather than isalnum, whose answer depends on the locale.
    const bool ascii_alnum = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
    out += ascii_alnum || (b < 0x80 && keep.find(static_cast<char>(b)) != std::string_view::npos)
               ? static_cast<char>(b)
               : '_';
    i += len;
  }
  const auto first = out.find_first_not_of('_');
  // Covers empty input as well as text made up only of replaced characters.
  if (first == std::string::npos) return std::string(empty);
  out = out.substr(first, out.find_last_not_of('_') - first + 1);
  // The output holds only ASCII, so the cut cannot split a character. It comes after the trimming,
  // so a shortened stem may end in "_".
  if (out.size() > kStemChars) out.resize(kStemChars);
  return out;
}

}  // namespace

Result<WebUrl> parse_web_url(std::string_view text) {
  auto hop = parse_hop(text);
  if (!hop) return fail(hop.error());
  return std::move(hop->url);
}

// Works on the text alone, so it also serves messages about a URL that did not parse.
std::string without_user_info(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const std::size_t start = scheme_end + 3;
  // User information can stand only before the first "/", "?" or "#", so an "@" in the path or
  // query is left alone.
  const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const auto at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start)) + std::string(url.substr(start + at + 1));
}

std::string url_slug(const WebUrl& url) {
  return slug_of((url.host.empty() ? std::string("url") : url.host) + url.path, "-.", "url");
}

std::optional<std::string> url_doc_ext(const WebUrl& url) {
  const std::string_view path = url.path;
  // Only the last segment counts, so the dot in "/v1.2/guide" is not taken for an extension.
  const std::string_view segment = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  const auto dot = segment.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string ext = util::ascii_lower(segment.substr(dot + 1));
  // Asks DocKind through a made-up file name, so the set of known extensions is kept in one place.
  if (ext.empty() || !DocKind::from_path("x." + ext)) return std::nullopt;
  return ext;
}

std::optional<std::string> kind_for_download(std::optional<std::string_view> url_ext, std::string_view content_type) {
  // The extension wins without a look at the content type, so a ".pdf" URL is filed as pdf
  // whatever the server declares.
  if (url_ext) return std::string(*url_ext);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kTypes = {{
      {"text/csv", "csv"},
      {"text/plain", "txt"},
      {"text/markdown", "md"},
      {"application/pdf", "pdf"},
      {"application/epub+zip", "epub"},
      {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
      {"application/vnd.openxmlformats-officedocument.presentationml.presentation", "pptx"},
  }};
  // "Text/CSV; charset=utf-8" becomes "text/csv". Without a ";" the whole value is used.
  const std::string media = util::ascii_lower(util::trim(content_type.substr(0, content_type.find(';'))));
  for (const auto& [type, kind] : kTypes)
    if (type == media) return std::string(kind);
  return std::nullopt;
}

std::filesystem::path library_cache_dir(const std::filesystem::path& project_root) {
  return project_root / ".orv" / "library-cache";
}

bool is_private_host_text(std::string_view host) {
  const std::string lower = util::ascii_lower(host);
  // The leading dot limits the match to true subdomains, so "notlocalhost" is not caught.
  if (lower == "localhost" || lower.ends_with(".localhost") || lower.ends_with(".internal"))
    return true;
  return is_private_address(unbracketed(lower));
}

bool is_private_address(std::string_view address) {
  std::string text(address);
  // A zone ("fe80::1%eth0") says nothing about the range.
  if (const auto zone = text.find('%'); zone != std::string::npos && text.find(':') != std::string::npos)
    text.resize(zone);
  // 16 bytes hold an address of either family; the IPv4 parse fills only the first four.
  unsigned char raw[16] = {0};
  if (::inet_pton(AF_INET, text.c_str(), raw) == 1) return ipv4_private(raw);
  if (::inet_pton(AF_INET6, text.c_str(), raw) == 1) return ipv6_private(raw);
  return false;
}

Result<IngestOutcome> add_url(db::Database& memory_db, const std::filesystem::path& project_root,
                              std::string_view url, bool inject_opt_in, const IngestSeams& seams) {
  const std::string shown = without_user_info(url);
  auto hop = parse_hop(url);
  if (!hop) return fail(hop.error().context(fmt::format("not a URL: {}", shown)));
  // Copied before hop is moved into the download. The file name and extension therefore come from
  // the URL that was asked for and not from a redirect target.
  const WebUrl parts = hop->url;
  auto fetched = download(std::move(*hop), shown);
  if (!fetched) return fail(fetched.error());

  const auto ext = url_doc_ext(parts);
  const auto kind = kind_for_download(ext ? std::optional<std::string_view>(*ext) : std::nullopt,
                                      fetched->content_type);
  // An HTML page ends here, as its type is not among the known kinds, and nothing has been written
  // to the cache yet.
  if (!kind) return fail(unknown_document_kind_error(shown, fetched->content_type));

  auto cache = ensure_cache(project_root);
  if (!cache) return fail(cache.error());
  // The kind is added even if the slug already ends in it, giving "example.com_docs_a.pdf.pdf".
  // The same URL and kind lead to the same file, so adding it again replaces the cached copy.
  const auto file = *cache / (url_slug(parts) + "." + *kind);
  if (auto written = util::write_file_atomically(file, fetched->body); !written) return fail(written.error());

  auto outcome = ingest_file(memory_db, project_root, file, false, inject_opt_in, seams);
  if (!outcome) return fail(outcome.error());
  const auto page = page_id::page_id_for_url(url);
  // Ingesting knows only the cache file, so the URL, kind and page are stamped afterwards, using
  // the source key it returned.
  if (auto stamped = stamp_url_source(memory_db, outcome->source_key, shown, *kind, page, file); !stamped)
    return fail(stamped.error());
  outcome->display_name = shown;
  return outcome;
}

Result<IngestOutcome> add_text(db::Database& memory_db, const std::filesystem::path& project_root,
                               std::string_view title, std::string_view url, std::string_view text,
                               bool inject_opt_in, const IngestSeams& seams) {
  const std::string_view body = util::trim(text);
  // Checked before the cache directory is created, so text that is too short leaves nothing on
  // disk.
  if (body.size() < kMinPageTextBytes)
    return fail(fmt::format("only {} characters of text — too little to file as a document", body.size()));
  auto cache = ensure_cache(project_root);
  if (!cache) return fail(cache.error());

  const std::string shown = without_user_info(url);
  // A URL that does not parse is not an error in this lane, because nothing is fetched; the file
  // is then named after the title, or "page" if the title leaves nothing.
  const auto parsed = parse_web_url(url);
  const std::string stem = parsed ? url_slug(*parsed) : slug_of(title, "-", "page");
  const auto file = *cache / (stem + ".md");
  // The file gets the trimmed text, and its source line carries the URL without user information.
  const std::string content = fmt::format("# {}\n\nSource: {}\n\n{}\n", title, shown, body);
  if (auto written = util::write_file_atomically(file, content); !written) return fail(written.error());

  auto outcome = ingest_file(memory_db, project_root, file, false, inject_opt_in, seams);
  if (!outcome) return fail(outcome.error());
  const std::string_view trimmed_title = util::trim(title);
  const std::string display = trimmed_title.empty() ? shown : std::string(trimmed_title);
  const auto page = page_id::page_id_for_url(url);
  if (auto stamped = stamp_page_source(memory_db, outcome->source_key, display, page, file); !stamped)
    return fail(stamped.error());
  outcome->display_name = display;
  return outcome;
}

ScopedPublicOriginForTesting::ScopedPublicOriginForTesting(std::string host, int port)
    : host_(std::move(host)), port_(port) {
  auto& reg = public_origins();
  std::lock_guard lock(reg.mu);
  reg.origins.emplace_back(host_, port_);
}

ScopedPublicOriginForTesting::~ScopedPublicOriginForTesting() {
  auto& reg = public_origins();
  std::lock_guard lock(reg.mu);
  // Takes out one matching entry only, so when two objects mark the same origin it stays public
  // until both are gone.
  const auto it = std::ranges::find(reg.origins, std::pair<std::string, int>(host_, port_));
  if (it != reg.origins.end()) reg.origins.erase(it);
}

}  // namespace orv::memory::library
