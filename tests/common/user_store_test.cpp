/*
 * Tests a registry-like store kept in an INI file, where keys are backslash-separated paths used
 * as section names and each value has a name under its key. Reads return an empty optional for a
 * missing value or one of the wrong type, and writes return false on failure, optionally with a
 * message. The tests cover the file's place under the config folder, round trips and types,
 * several writers in one process, a failed write, and the first-run defaults for the browser
 * dialog key.
 */
#include "common/user_store.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "common/ini_file.h"
#include "tests/support/testdata.h"

namespace {

TEST(UserStore, FileLivesBelowTheConfigFolder) {
  testsupport::ScratchDir dir;
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = old ? old : "";
  setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  // The path is the config folder, one vendor folder and registry.ini.
  EXPECT_EQ(common::UserStoreFileName(), dir.path().string() + "/Tarnwick/registry.ini");
  // The variable is put back or removed so later tests see the old environment.
  if (old)
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
}

TEST(UserStore, ValuesRoundTripAndTypesAreKept) {
  testsupport::ScratchDir dir;
  // The folder chain does not exist yet: the first write makes it.
  common::TUserStore store((dir / "Tarnwick/registry.ini").string());
  // The dialog key is a fixed backslash path ending in the given GUID.
  const std::string key = common::LarkspurDialogKey("{554C05BC-12AE-448E-B46B-14999B988BD1}");
  EXPECT_EQ(key,
            "Software\\Tarnwick\\Larkspur\\App settings\\{554C05BC-12AE-448E-B46B-14999B988BD1}");
  EXPECT_FALSE(store.KeyExists(key));
  // A missing value reads as an empty optional, which tests false.
  EXPECT_FALSE(store.ReadString(key, "Folder"));

  ASSERT_TRUE(store.WriteString(key, "Folder", "/home/ann/Bilder mit Ä/"));
  ASSERT_TRUE(store.WriteInteger(key, "Filter index", -2));
  EXPECT_TRUE(store.KeyExists(key));
  // Key paths compare without regard to ASCII case, as registry keys do.
  EXPECT_TRUE(store.KeyExists(
      "software\\tarnwick\\larkspur\\APP SETTINGS\\{554c05bc-12ae-448e-b46b-14999b988bd1}"));
  EXPECT_EQ(store.ReadString(key, "Folder").value_or("?"), "/home/ann/Bilder mit Ä/");
  EXPECT_EQ(store.ReadInteger(key, "Filter index").value_or(99), -2);
  // A text is not an integer.
  EXPECT_FALSE(store.ReadInteger(key, "Folder"));

  // A second store object on the same file sees the values (every call reads the file).
  common::TUserStore again(store.FileName());
  EXPECT_EQ(again.ReadInteger(key, "Filter index").value_or(99), -2);
  // The file is UTF-16LE with a byte-order mark.
  std::string bytes;
  ASSERT_TRUE(common::ReadWholeFile(store.FileName(), bytes));
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
}

TEST(UserStore, WritersInOneProcessDoNotLoseEachOthersValues) {
  testsupport::ScratchDir dir;
  const std::string file = (dir / "registry.ini").string();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&file, t] {
      common::TUserStore store(file);
      for (int i = 0; i < 10; ++i)
        store.WriteInteger("K" + std::to_string(t), "V" + std::to_string(i), i);
    });
  for (auto& thread : threads)
    thread.join();
  common::TUserStore store(file);
  // Writes from separate objects each rewrite the same file, so all 40 values surviving shows that
  // no write overwrote another's value.
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 10; ++i)
      EXPECT_EQ(store.ReadInteger("K" + std::to_string(t), "V" + std::to_string(i)).value_or(-1),
                i);
}

TEST(UserStore, AFailedWriteSaysWhyAndKeepsTheFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  testsupport::ScratchDir dir;
  const std::string file = (dir / "registry.ini").string();
  common::TUserStore store(file);
  ASSERT_TRUE(store.WriteString("K", "A", "1"));
  // Without write permission on the folder the file cannot be replaced, so the next write fails.
  chmod(dir.path().c_str(), 0500);
  std::string error;
  EXPECT_FALSE(store.WriteString("K", "B", "2", &error));
  // Write permission comes back before the checks.
  chmod(dir.path().c_str(), 0700);
  EXPECT_NE(error.find("registry.ini"), std::string::npos) << error;
  // The failed write left the file as it was: A stays and B never arrived.
  EXPECT_EQ(store.ReadString("K", "A").value_or(""), "1");
  EXPECT_FALSE(store.ReadString("K", "B"));
}

TEST(UserStore, BrowserDefaultsOnlyOnTheFirstRun) {
  testsupport::ScratchDir dir;
  common::TUserStore store((dir / "registry.ini").string());
  const std::string key = common::LarkspurDialogKey(common::kIntegratedBrowserGUID);
  // On a first run the mode is set to 1, and the folder is stored with a trailing slash.
  EXPECT_TRUE(common::WriteBrowserFirstRunDefaults(store, "/home/ann/Pictures"));
  EXPECT_EQ(store.ReadInteger(key, "Thumbnail mode").value_or(0), 1);
  EXPECT_EQ(store.ReadString(key, "Folder").value_or(""), "/home/ann/Pictures/");
  // Later starts leave the library's own values alone.
  ASSERT_TRUE(store.WriteInteger(key, "Thumbnail mode", 0));
  ASSERT_TRUE(store.WriteString(key, "Folder", "/data/"));
  // The key now exists, so nothing is written and the call returns false.
  EXPECT_FALSE(common::WriteBrowserFirstRunDefaults(store, "/home/ann/Pictures"));
  EXPECT_EQ(store.ReadInteger(key, "Thumbnail mode").value_or(1), 0);
  EXPECT_EQ(store.ReadString(key, "Folder").value_or(""), "/data/");

  // Without a pictures folder only the mode is written; an existing empty key counts as present.
  testsupport::ScratchDir other;
  common::TUserStore bare((other / "registry.ini").string());
  EXPECT_TRUE(common::WriteBrowserFirstRunDefaults(bare, ""));
  EXPECT_TRUE(bare.KeyExists(key));
  EXPECT_FALSE(bare.ReadString(key, "Folder"));
  testsupport::ScratchDir third;
  common::TUserStore empty_key((third / "registry.ini").string());
  // Update hands the file's contents to the callback as an IniFile; here the callback only adds
  // the empty key.
  ASSERT_TRUE(empty_key.Update([&](common::IniFile& ini) {
    ini.AddSection(key);
    return true;
  }));
  // The key exists, though it is empty, so no defaults are written.
  EXPECT_FALSE(common::WriteBrowserFirstRunDefaults(empty_key, "/p"));
  EXPECT_FALSE(empty_key.ReadInteger(key, "Thumbnail mode"));
}

}  // namespace
