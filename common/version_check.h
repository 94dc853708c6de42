// The rules of the start-up check for a newer version: what may be fetched, how the answer is
// read and compared, and which links the program may open.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace common {

using TVersionNumber = std::array<uint32_t, 4>;  // major, minor, release, build

// A version file's body: one to four decimal numbers separated by "." (each at most 9 digits),
// optionally followed by blanks and line breaks; anything else gives nothing.
std::optional<TVersionNumber> ParseVersionFile(std::string_view body);
// The running program's version text read leniently: parts that are not numbers count as 0
// ("Unknown version" is 0.0.0.0).
TVersionNumber ParseVersionLenient(std::string_view text);
// "1.2.3.4".
std::string FormatVersion(const TVersionNumber& version);
// Compared by significance: 2.0.0.0 is newer than 1.5.0.0; equal is never newer.
bool IsNewerVersion(const TVersionNumber& published, const TVersionNumber& running);

// The most a version body may be; more is refused.
inline constexpr int64_t kVersionBodyLimit = 1024;
inline constexpr int kVersionRedirectLimit = 3;
inline constexpr int kVersionTimeoutMs = 10000;

// "https" anywhere; "http" only to a loopback host ("localhost", 127.x.x.x, "::1" with or
// without brackets). The scheme compares case-insensitively.
bool IsFetchAllowed(std::string_view scheme, std::string_view host);
// A redirect from `from_scheme` to (`to_scheme`, `to_host`) as the `count`-th redirect: within
// the limit, the target allowed by IsFetchAllowed, and never from https to http.
bool IsRedirectAllowed(std::string_view from_scheme, std::string_view to_scheme,
                       std::string_view to_host, int count);
// Links the program opens in the browser or mail program: "https" or "mailto" only.
bool IsOpenableLink(std::string_view scheme);

}  // namespace common
