/*
 * Makes per-load style nonces and applies them. make_nonce fills 16 bytes through getrandom and
 * encodes them as Base64; policy_with_style_nonce adds the nonce to the fixed policy's style-src;
 * page_with_nonce writes it over every placeholder in the page. The same nonce must go to both for
 * the inline style to be allowed.
 */
#include "page_policy.h"

#include <fmt/format.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <span>

namespace vandrel::app {
namespace {

std::string base64(std::span<const unsigned char> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Each three bytes become four characters; a tail of one or two bytes pads with "=". For 16
  // bytes: five groups give 20 characters, the last byte two more plus "==", 24 in all.
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    out += {kAlphabet[v >> 18 & 63], kAlphabet[v >> 12 & 63], kAlphabet[v >> 6 & 63], kAlphabet[v & 63]};
  }
  if (bytes.size() - i == 1) {
    const unsigned v = bytes[i] << 16;
    out += {kAlphabet[v >> 18 & 63], kAlphabet[v >> 12 & 63], '=', '='};
  } else if (bytes.size() - i == 2) {
    const unsigned v = bytes[i] << 16 | bytes[i + 1] << 8;
    out += {kAlphabet[v >> 18 & 63], kAlphabet[v >> 12 & 63], kAlphabet[v >> 6 & 63], '='};
  }
  return out;
}

}  // namespace

std::expected<std::string, std::string> make_nonce() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may fill less than asked or be interrupted; the loop fills the rest and retries on
    // EINTR.
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // errno is read once, before formatting could change it.
      const int code = errno;
      return std::unexpected(fmt::format("{} (os error {})", strerrordesc_np(code), code));
    }
    filled += static_cast<std::size_t>(got);
  }
  return base64(bytes);
}

std::string policy_with_style_nonce(std::string_view nonce) {
  static constexpr std::string_view kStyle = "style-src 'self' 'unsafe-inline'";
  std::string policy(kContentSecurityPolicy);
  const auto at = policy.find(kStyle);
  // Lands right after the style-src sources, giving "'unsafe-inline' 'nonce-N'; img-src ...".
  policy.insert(at + kStyle.size(), fmt::format(" 'nonce-{}'", nonce));
  return policy;
}

std::string page_with_nonce(std::string_view page, std::string_view nonce) {
  std::string out;
  out.reserve(page.size());
  std::size_t from = 0;
  // Each search starts past the last placeholder, so a nonce is never searched again; the text
  // between is copied as it is.
  for (std::size_t at; (at = page.find(kStyleNoncePlaceholder, from)) != std::string_view::npos;
       from = at + kStyleNoncePlaceholder.size()) {
    out.append(page.substr(from, at - from));
    out.append(nonce);
  }
  // The rest after the last placeholder, or the whole page when there is none.
  out.append(page.substr(from));
  return out;
}

}  // namespace vandrel::app
