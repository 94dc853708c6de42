/*
 * Checks the version helpers: a version file parses strictly or not at all, the running version
 * reads leniently with unreadable fields as zero, newer-than compares fields from most significant
 * down, and fetches, redirects and opened links are limited by scheme and host.
 */
#include "common/version_check.h"

#include <gtest/gtest.h>

namespace {

TEST(VersionCheck, VersionFilesParseStrictly) {
  using V = common::TVersionNumber;
  struct Case {
    const char* body;
    std::optional<V> want;
  } cases[] = {
      {"1.2.3.4", V{1, 2, 3, 4}},   {"1.2.3.4\r\n", V{1, 2, 3, 4}},
      {"2", V{2, 0, 0, 0}},         {"1.5", V{1, 5, 0, 0}},
      {"", std::nullopt},           {"1.2.3.4.5", std::nullopt},
      {"1..2", std::nullopt},       {"1.2.", std::nullopt},
      {".1", std::nullopt},         {"v1.2", std::nullopt},
      {"<html>", std::nullopt},     {"1.2 beta", std::nullopt},
      {"1234567890", std::nullopt}, {"\n", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(common::ParseVersionFile(c.body), c.want) << c.body;
}

TEST(VersionCheck, RunningVersionReadsLeniently) {
  using V = common::TVersionNumber;
  EXPECT_EQ(common::ParseVersionLenient("1.2.3.4"), (V{1, 2, 3, 4}));
  EXPECT_EQ(common::ParseVersionLenient("Unknown version"), (V{0, 0, 0, 0}));
  // Only the unreadable field becomes zero; the fields after it keep their places, so 1.x.3 is
  // 1.0.3.0.
  EXPECT_EQ(common::ParseVersionLenient("1.x.3"), (V{1, 0, 3, 0}));
  EXPECT_EQ(common::ParseVersionLenient("1.2\r\n"), (V{1, 2, 0, 0}));
  EXPECT_EQ(common::FormatVersion(V{1, 0, 0, 12}), "1.0.0.12");
}

TEST(VersionCheck, NewerBySignificance) {
  using V = common::TVersionNumber;
  EXPECT_TRUE(common::IsNewerVersion(V{1, 2, 3, 5}, V{1, 2, 3, 4}));
  EXPECT_FALSE(common::IsNewerVersion(V{1, 2, 3, 4}, V{1, 2, 3, 4}));
  // The first field decides before the rest: 1.5 is not newer than 2.0 although its second field
  // is larger.
  EXPECT_FALSE(common::IsNewerVersion(V{1, 5, 0, 0}, V{2, 0, 0, 0}));
  EXPECT_TRUE(common::IsNewerVersion(V{2, 0, 0, 0}, V{1, 5, 0, 0}));
  EXPECT_FALSE(common::IsNewerVersion(V{1, 2, 3, 3}, V{1, 2, 3, 4}));
}

TEST(VersionCheck, OnlySafeAddresses) {
  EXPECT_TRUE(common::IsFetchAllowed("https", "quillmark.tarnwick.com"));
  EXPECT_TRUE(common::IsFetchAllowed("HTTPS", "example.org"));
  EXPECT_TRUE(common::IsFetchAllowed("http", "127.0.0.1"));
  EXPECT_TRUE(common::IsFetchAllowed("http", "127.1.2.3"));
  EXPECT_TRUE(common::IsFetchAllowed("http", "localhost"));
  EXPECT_TRUE(common::IsFetchAllowed("http", "::1"));
  EXPECT_FALSE(common::IsFetchAllowed("http", "quillmark.tarnwick.com"));
  EXPECT_FALSE(common::IsFetchAllowed("http", "127.0.0.1.evil.com"));
  EXPECT_FALSE(common::IsFetchAllowed("http", "127.0.0.256"));
  EXPECT_FALSE(common::IsFetchAllowed("ftp", "127.0.0.1"));
  EXPECT_FALSE(common::IsFetchAllowed("file", ""));

  // The last argument is the redirect count: 3 passes and 4 does not, and a step from https down
  // to http is refused even to loopback.
  EXPECT_TRUE(common::IsRedirectAllowed("https", "https", "mirror.example.org", 3));
  EXPECT_FALSE(common::IsRedirectAllowed("https", "https", "mirror.example.org", 4));
  EXPECT_FALSE(common::IsRedirectAllowed("https", "http", "127.0.0.1", 1));
  EXPECT_TRUE(common::IsRedirectAllowed("http", "http", "127.0.0.1", 1));
  EXPECT_FALSE(common::IsRedirectAllowed("http", "http", "example.org", 1));

  EXPECT_TRUE(common::IsOpenableLink("https"));
  EXPECT_TRUE(common::IsOpenableLink("mailto"));
  EXPECT_FALSE(common::IsOpenableLink("http"));
  EXPECT_FALSE(common::IsOpenableLink("file"));
  EXPECT_FALSE(common::IsOpenableLink("javascript"));
}

}  // namespace
