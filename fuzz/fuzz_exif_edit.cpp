// Hostile files through the metadata-only change: load, Rewrite, set the seven text fields and
// the orientation, write the Exif block and load it again; then the same object saved into the
// file itself. The first byte picks the texts and the orientation, the rest is the file.
// Only documented errors may escape a step; a written block that does not load back, or loads
// back without the values just set, is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "exif/exceptions.h"
#include "exif/exif_data.h"
#include "exif/xmp.h"

namespace {

struct Fields {
  std::string comment, copyright, author, keywords, title, subject, description;
};

Fields PickFields(uint8_t choice) {
  switch (choice % 4) {
    case 0:
      return {"A comment", "(c) 2024 Ann", "Ann",        "sea;sun; beach",
              "Title",     "Subject",      "Description"};
    case 1:  // beyond ASCII: the ASCII fields refuse, the Windows ones take it
      return {"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
              "\xC2\xA9 Ann",
              "Ren\xC3\xA9",
              "a, b;;c",
              "T\xC3\xADtulo",
              "\xE2\x80\x93",
              "D\xC3\xA9"};
    case 2:  // everything removed
      return {};
    default:  // long texts that outgrow what the fields held
      return {std::string(3000, 'c'),        std::string(700, 'r'), std::string(90, 'a'),
              std::string(1200, 'k') + ";x", std::string(500, 't'), std::string(400, 's'),
              std::string(2000, 'd')};
  }
}

[[noreturn]] void Finding(const char* what) {
  std::fprintf(stderr, "finding: %s\n", what);
  std::abort();
}

// Runs one step; documented failures end only that step.
template <typename Step>
bool Try(Step step) {
  try {
    step();
    return true;
  } catch (const exif::EVantorExifException&) {
  } catch (const exif::EInvalidXMPPacket&) {
  } catch (const exif::EInvalidXMPOperation&) {
  } catch (const exif::EStreamError&) {
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 1) return 0;
  const uint8_t choice = bytes[0];
  const std::string file(reinterpret_cast<const char*>(bytes + 1), size - 1);
  const Fields fields = PickFields(choice);
  const auto orientation = static_cast<exif::TTiffOrientation>((choice >> 2) % 9);

  exif::TExifData data;
  bool loaded_whole = false;
  {
    exif::TUserMemoryStream stream(file);
    loaded_whole = Try([&] { data.LoadFromGraphic(stream); });
  }

  // The batch's Exif change.
  data.SetEnsureEnumsInRange(true);
  data.SetXMPWritePolicy(exif::xwAlwaysUpdate);
  Try([&] { data.Rewrite(); });
  struct Set {
    void (exif::TCustomExifData::*setter)(const std::string&);
    const std::string* value;
    std::string (exif::TCustomExifData::*getter)() const;
    bool done = false;
  } sets[] = {
      {&exif::TCustomExifData::SetComments, &fields.comment, &exif::TCustomExifData::Comments},
      {&exif::TCustomExifData::SetCopyright, &fields.copyright, &exif::TCustomExifData::Copyright},
      {&exif::TCustomExifData::SetAuthor, &fields.author, &exif::TCustomExifData::Author},
      {&exif::TCustomExifData::SetKeywords, &fields.keywords, &exif::TCustomExifData::Keywords},
      {&exif::TCustomExifData::SetTitle, &fields.title, &exif::TCustomExifData::Title},
      {&exif::TCustomExifData::SetSubject, &fields.subject, &exif::TCustomExifData::Subject},
      {&exif::TCustomExifData::SetImageDescription, &fields.description,
       &exif::TCustomExifData::ImageDescription},
  };
  for (Set& set : sets)
    set.done = Try([&] { (data.*set.setter)(*set.value); });
  const bool oriented = Try([&] { data.SetOrientation(orientation); });

  // The block, and the block loaded back.
  std::string block;
  if (Try([&] { block = data.SaveToBytes(); })) {
    exif::TExifData reloaded;
    exif::TUserMemoryStream stream(block);
    try {
      reloaded.LoadFromStream(stream);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s\n", error.what());
      Finding("the written block does not load");
    }
    for (const Set& set : sets)
      if (set.done && (reloaded.*set.getter)() != *set.value)
        Finding("a field does not read back as set");
    if (oriented && reloaded.Orientation() != orientation)
      Finding("the orientation does not read back as set");
  }

  // Saved into the file itself: a file that loaded before must load after.
  exif::TMemoryStream graphic(file);
  if (Try([&] { data.SaveToGraphic(graphic); })) {
    exif::TExifData reloaded;
    graphic.SetPosition(0);
    if (!Try([&] { reloaded.LoadFromGraphic(graphic); }) && loaded_whole)
      Finding("the saved file does not load");
  }
  return 0;
}
