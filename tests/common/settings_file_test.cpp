/*
 * Checks where the per-program settings file lives and how its folder and a first empty file are
 * made. SettingsFileName builds the path from the data folder found in the environment and the
 * executable's base name, without touching disk. EnsureSettingsFolder then creates the folder
 * chain, and CreateUnicodeTextFile makes a new file holding only a byte-order mark, which IniFile
 * can read and update. ScopedEnv lets each test change the environment and have it restored when
 * the test's scope ends.
 */
#include "common/settings_file.h"

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/files.h"
#include "common/ini_file.h"
#include "tests/support/testdata.h"

namespace fs = std::filesystem;

namespace {

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  // The old value is copied at once, because a later setenv may overwrite what getenv returned. An
  // empty optional means unset, which differs from a variable set to an empty string.
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Points at the caller's string, so that string must live as long as the object; the tests pass
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(SettingsFileName, LiesBelowTheDataFolderAndCreatesNothing) {
  testsupport::ScratchDir dir;
  const ScopedEnv data("XDG_DATA_HOME", dir.path().string());
  const std::string folder = (dir / "Tarnwick/Quillmark/").string();
  EXPECT_EQ(common::SettingsFileName(common::kGuiExecutableName), folder + "quillmark.ini");
  EXPECT_FALSE(fs::exists(dir / "Tarnwick")) << "asking for the name is no reason to create it";
  // The file name is the executable's base name with its extension, if any, replaced by .ini:
  // quillmark-cli gets .ini appended, and tool.bin becomes tool.ini.
  EXPECT_EQ(common::SettingsFileName("/usr/bin/quillmark-cli"), folder + "quillmark-cli.ini");
  EXPECT_EQ(common::SettingsFileName("tool.bin"), folder + "tool.ini");
  // The running executable is test_common.
  EXPECT_EQ(common::SettingsFileName(), folder + "test_common.ini");
}

TEST(SettingsFileName, FallsBackToHomeAndThenToABareName) {
  testsupport::ScratchDir dir;
  {
    // Without XDG_DATA_HOME the folder comes from HOME plus .local/share; with neither variable,
    // the bare name is returned, relative to the current folder.
    const ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    const ScopedEnv home("HOME", dir.path().string());
    EXPECT_EQ(common::SettingsFileName("quillmark"),
              (dir / ".local/share/Tarnwick/Quillmark/quillmark.ini").string());
  }
  {
    const ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    const ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(common::SettingsFileName("quillmark"), "quillmark.ini");
  }
}

TEST(EnsureSettingsFolder, CreatesTheFolderChainAWriterNeeds) {
  testsupport::ScratchDir dir;
  const ScopedEnv data("XDG_DATA_HOME", dir.path().string());
  const std::string file = common::SettingsFileName(common::kGuiExecutableName);
  // CreateUnicodeTextFile makes no folders, so it fails until EnsureSettingsFolder has run.
  EXPECT_FALSE(common::CreateUnicodeTextFile(file)) << "no folder yet";
  std::string error;
  ASSERT_TRUE(common::EnsureSettingsFolder(file, &error)) << error;
  EXPECT_TRUE(fs::is_directory(dir / "Tarnwick/Quillmark"));
  EXPECT_TRUE(common::CreateUnicodeTextFile(file));
  EXPECT_TRUE(common::EnsureSettingsFolder(file)) << "an existing folder is fine";
  EXPECT_TRUE(common::EnsureSettingsFolder("quillmark.ini")) << "a bare name needs no folder";

  // A file where a folder should be: refused with the reason.
  ASSERT_TRUE(common::WriteFileAtomically((dir / "blocked").string(), "x", 1));
  // A regular file in the chain blocks folder creation, and the error text names that file.
  EXPECT_FALSE(common::EnsureSettingsFolder((dir / "blocked/Quillmark/q.ini").string(), &error));
  EXPECT_NE(error.find((dir / "blocked").string()), std::string::npos) << error;
}

TEST(CreateUnicodeTextFile, CreatesOnlyAMissingFile) {
  testsupport::ScratchDir dir;
  const std::string path = (dir / "s.ini").string();
  EXPECT_TRUE(common::CreateUnicodeTextFile(path));
  std::string bytes;
  ASSERT_TRUE(common::ReadWholeFile(path, bytes));
  // The new file holds just the two-byte UTF-16LE mark.
  EXPECT_EQ(bytes, "\xFF\xFE");
  EXPECT_FALSE(common::CreateUnicodeTextFile(path)) << "an existing file is left alone";

  const std::string existing = (dir / "e.ini").string();
  ASSERT_TRUE(common::WriteFileAtomically(existing, "[S]\nK=1\n", 8));
  // An existing file is neither replaced nor changed, whatever its content.
  EXPECT_FALSE(common::CreateUnicodeTextFile(existing));
  ASSERT_TRUE(common::ReadWholeFile(existing, bytes));
  EXPECT_EQ(bytes, "[S]\nK=1\n");

  EXPECT_FALSE(common::CreateUnicodeTextFile((dir / "missing/x.ini").string()));

  // A file made this way reads as empty and takes writes.
  common::IniFile ini(path);
  // A file holding only the mark parses as having no sections.
  EXPECT_TRUE(ini.ReadSections().empty());
  ini.WriteString("Settings", "EXIFAuthor", "山田");
  ini.UpdateFile();
  EXPECT_EQ(common::IniFile(path).ReadString("Settings", "EXIFAuthor", ""), "山田");
}

}  // namespace
