/*
 * Parses, formats and compares four-part version numbers, and decides which URLs the version check
 * may fetch, follow or open. ParseVersionFile is strict and gives nothing on any stray character,
 * while ParseVersionLenient never fails and turns unreadable parts into 0. The network rules share
 * SameAscii, which folds the case of schemes, and IsLoopbackHost, which limits plain http;
 * IsRedirectAllowed adds its own checks on top of IsFetchAllowed.
 */
#include "common/version_check.h"

#include <cstdio>

namespace common {

namespace {

// Folds only A to Z, so the result does not depend on the locale; any other byte must match
// exactly.
bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool IsLoopbackHost(std::string_view host) {
  // Only "localhost" compares case-insensitively; the two IPv6 forms must match literally.
  if (SameAscii(host, "localhost") || host == "::1" || host == "[::1]") return true;
  // 127.0.0.0/8 written as four decimal parts.
  if (host.substr(0, 4) != "127.") return false;
  int parts = 0;
  int digits = 0;
  int value = 0;
  for (char c : host) {
    if (c == '.') {
      if (digits == 0) return false;
      ++parts;
      digits = 0;
      value = 0;
    } else if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      // The three-digit cap refuses "0001" even though its value is small.
      if (++digits > 3 || value > 255) return false;
    } else {
      return false;
    }
  }
  return parts == 3 && digits > 0;
}

}  // namespace

std::optional<TVersionNumber> ParseVersionFile(std::string_view body) {
  // Only trailing blanks and line breaks are dropped; leading ones reach the loop and are refused.
  while (!body.empty() &&
         (body.back() == '\n' || body.back() == '\r' || body.back() == ' ' || body.back() == '\t'))
    body.remove_suffix(1);
  if (body.empty()) return std::nullopt;
  TVersionNumber version{0, 0, 0, 0};
  size_t part = 0;
  int digits = 0;
  for (char c : body) {
    if (c == '.') {
      // A leading dot, two dots in a row or a fifth part give nothing. Parts not given stay 0, so
      // "2.1" reads as 2.1.0.0.
      if (digits == 0 || ++part >= version.size()) return std::nullopt;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      // At most nine digits keep a part below 10^9, which fits in uint32_t without overflow.
      if (++digits > 9) return std::nullopt;
      version[part] = version[part] * 10 + static_cast<uint32_t>(c - '0');
    } else {
      return std::nullopt;
    }
  }
  // A trailing dot, as in "1.2.", leaves digits at 0 and is refused.
  if (digits == 0) return std::nullopt;
  return version;
}

TVersionNumber ParseVersionLenient(std::string_view text) {
  TVersionNumber version{0, 0, 0, 0};
  size_t part = 0;
  std::string_view current;
  size_t start = 0;
  // Stores one part. A piece that is empty, longer than nine characters or holds a non-digit
  // becomes 0, and pieces beyond the fourth are ignored.
  auto finish = [&](std::string_view piece) {
    if (part >= version.size()) return;
    uint64_t value = 0;
    bool ok = !piece.empty() && piece.size() <= 9;
    for (char c : piece) {
      if (c < '0' || c > '9') ok = false;
      if (ok) value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    version[part++] = ok ? static_cast<uint32_t>(value) : 0;
  };
  // The extra pass at i == size flushes the last piece.
  for (size_t i = 0; i <= text.size(); ++i) {
    const bool end = i == text.size();
    const unsigned char c = end ? 0 : static_cast<unsigned char>(text[i]);
    // Characters below the blank separate parts and are dropped.
    if (end || c == '.' || c < ' ') {
      current = text.substr(start, i - start);
      if (!current.empty() || c == '.' || end) finish(current);
      start = i + 1;
    }
  }
  return version;
}

std::string FormatVersion(const TVersionNumber& v) {
  char text[64];
  // Four unsigned values of at most ten digits each, plus three dots, fit well within 64 bytes.
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", v[0], v[1], v[2], v[3]);
  return text;
}

bool IsNewerVersion(const TVersionNumber& published, const TVersionNumber& running) {
  return published > running;  // lexicographic: the first differing part decides
}

bool IsFetchAllowed(std::string_view scheme, std::string_view host) {
  if (host.empty()) return false;
  if (SameAscii(scheme, "https")) return true;
  return SameAscii(scheme, "http") && IsLoopbackHost(host);
}

bool IsRedirectAllowed(std::string_view from_scheme, std::string_view to_scheme,
                       std::string_view to_host, int count) {
  // Redirects are counted from 1, so with a limit of 3 the third redirect passes and the fourth is
  // refused.
  if (count > kVersionRedirectLimit) return false;
  // Checked before IsFetchAllowed, so an https origin cannot step down even to a loopback http
  // host.
  if (SameAscii(from_scheme, "https") && !SameAscii(to_scheme, "https")) return false;
  return IsFetchAllowed(to_scheme, to_host);
}

bool IsOpenableLink(std::string_view scheme) {
  return SameAscii(scheme, "https") || SameAscii(scheme, "mailto");
}

}  // namespace common
