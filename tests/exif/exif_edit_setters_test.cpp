// The setters of the Exif model: the tags they write, the XMP properties they mirror under each
// write policy, the ASCII and Windows text rules, the change notifications, and Rewrite.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exif/exif_data.h"
#include "exif/exif_edit.h"
#include "tests/exif/exif_fixture.h"

using namespace exif;
using exiffixture::ExifBlock;
using exiffixture::TiffBuilder;

namespace {

// Shared little-endian builder for the tag entries of most blocks below; big-endian cases make
// their own builder.
const TiffBuilder kLE(TEndianness::SmallEndian);

// Serialises the fixture block in the requested byte order and parses it into data, so each test
// starts from a loaded state rather than an empty model.
void Load(TExifData& data, const ExifBlock& block, TEndianness order = TEndianness::SmallEndian) {
  const std::string bytes = block.Build(order);
  TUserMemoryStream stream(bytes);
  data.LoadFromStream(stream);
}

std::string TagData(const TExifData& data, TExifSectionKind section, uint16_t id) {
  const TExifTag* tag = data.Section(section).Find(id);
  return tag == nullptr ? std::string("<none>") : tag->Data();
}

// The items of an array property (the value of a simple one), or {"<none>"}.
std::vector<std::string> XMPItems(TExifData& data, TXMPNamespace schema, const char* name) {
  const TXMPProperty* property = data.XMPPacket().FindProperty(schema, name);
  if (property == nullptr) return {"<none>"};
  if (property->Kind() == xpSimple) return {property->Value()};
  std::vector<std::string> items;
  // Array items are read in order, so bag and sequence comparisons below also check item order.
  for (int i = 0; i < property->SubPropertyCount(); ++i)
    items.push_back(property->SubProperties(i).Value());
  return items;
}

// Encodes each UTF-16 unit low byte first; with terminator set it appends one zero unit (two
// bytes), e.g. u"Bob" becomes 6 bytes plus 2. The "UNICODE" user comment is compared without the
// terminator.
std::string Utf16Le(const std::u16string& text, bool terminator = true) {
  std::string bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  if (terminator) bytes.append(2, '\0');
  return bytes;
}

// High byte first and never terminated, matching the big-endian user comment body.
std::string Utf16Be(const std::u16string& text) {
  std::string bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c >> 8));
    bytes.push_back(static_cast<char>(c & 0xFF));
  }
  return bytes;
}

// The write policy is set after loading, so only the setter, not the load, can create the XMP
// properties checked at the end.
TEST(ExifEditAuthor, AsciiNameRewritesArtistExactlyAndAddsNoWindowsTag) {
  TExifData data;
  ExifBlock block;
  block.main = {kLE.Ascii(tags::Artist, "Somebody Else")};
  Load(data, block);
  data.SetXMPWritePolicy(xwAlwaysUpdate);
  data.SetAuthor("Anna");
  const TExifTag* artist = data.Section(esGeneral).Find(tags::Artist);
  ASSERT_NE(artist, nullptr);
  EXPECT_EQ(artist->DataType(), tdAscii);
  EXPECT_EQ(artist->ElementCount(), 4);
  EXPECT_EQ(artist->Data(), "Anna");
  // The ASCII name fits Artist, and no Windows author tag existed, so none is created.
  EXPECT_EQ(data.Section(esGeneral).Find(kTagXPAuthor), nullptr);
  EXPECT_EQ(data.Author(), "Anna");
  EXPECT_EQ(XMPItems(data, xsDublinCore, "creator"), std::vector<std::string>{"Anna"});
  EXPECT_EQ(XMPItems(data, xsTIFF, "Artist"), std::vector<std::string>{"Anna"});
}

TEST(ExifEditAuthor, WindowsTagFollowsWhenPresentAndTakesTextBeyondAscii) {
  TExifData data;
  ExifBlock block;
  block.main = {kLE.Ascii(tags::Artist, "Old"), exiffixture::WindowsText(kTagXPAuthor, u"Old")};
  Load(data, block);
  // Under the default policy both existing tags follow the new value: Artist as ASCII, the Windows
  // tag as terminated UTF-16LE.
  data.SetAuthor("Bob");
  EXPECT_EQ(TagData(data, esGeneral, tags::Artist), "Bob");
  EXPECT_EQ(TagData(data, esGeneral, kTagXPAuthor), Utf16Le(u"Bob"));

  data.SetAuthor("Zo\xC3\xAB");  // an accented letter: only the Windows tag can hold it
  // Artist is removed rather than left stale, since it cannot hold the non-ASCII letter.
  EXPECT_EQ(data.Section(esGeneral).Find(tags::Artist), nullptr);
  EXPECT_EQ(TagData(data, esGeneral, kTagXPAuthor), Utf16Le(u"Zo\u00EB"));
  // Author() still returns the UTF-8 text, read from the Windows tag now that Artist is gone.
  EXPECT_EQ(data.Author(), "Zo\xC3\xAB");

  // An empty author removes the Windows tag as well, and the getter then yields the empty string.
  data.SetAuthor("");
  EXPECT_EQ(data.Section(esGeneral).Find(kTagXPAuthor), nullptr);
  EXPECT_EQ(data.Author(), "");

  TExifData fresh;
  // With neither tag present the Windows tag is the one created, even for plain ASCII text.
  fresh.SetAuthor("Carl");  // no Artist tag: the Windows tag is used
  EXPECT_EQ(fresh.Section(esGeneral).Find(tags::Artist), nullptr);
  EXPECT_EQ(TagData(fresh, esGeneral, kTagXPAuthor), Utf16Le(u"Carl"));
}

TEST(ExifEditWindowsText, KeywordsKeepTheTextAndSplitIntoBagItems) {
  TExifData data;
  data.SetXMPWritePolicy(xwAlwaysUpdate);
  data.SetKeywords("sea;sun; beach");
  const TExifTag* tag = data.Section(esGeneral).Find(kTagXPKeywords);
  ASSERT_NE(tag, nullptr);
  // Windows text tags are stored as BYTE arrays of UTF-16LE.
  EXPECT_EQ(tag->DataType(), tdByte);
  // "sea;sun; beach" has 14 characters; with the terminator that is 15 UTF-16 units, i.e. 30
  // bytes.
  EXPECT_EQ(tag->ElementCount(), (14 + 1) * 2);
  EXPECT_EQ(tag->Data(), Utf16Le(u"sea;sun; beach"));
  // The split is on ';' only; the blank before "beach" is kept in its item.
  const std::vector<std::string> items = {"sea", "sun", " beach"};
  EXPECT_EQ(XMPItems(data, xsDublinCore, "subject"), items);
  EXPECT_EQ(XMPItems(data, xsMicrosoftPhoto, "LastKeywordXMP"), items);
  EXPECT_EQ(data.XMPPacket().FindProperty(xsDublinCore, "subject")->Kind(), xpBagArray);

  // Title is a Windows text tag too, so non-ASCII UTF-8 is accepted without any ASCII check.
  data.SetTitle("T\xC3\xADtulo");
  data.SetSubject("Subject");
  EXPECT_EQ(data.Title(), "T\xC3\xADtulo");
  EXPECT_EQ(data.Subject(), "Subject");
  EXPECT_EQ(XMPItems(data, xsDublinCore, "title"), std::vector<std::string>{"T\xC3\xADtulo"});
  // Empty keywords drop both the tag and the dc:subject bag.
  data.SetKeywords("");
  EXPECT_EQ(data.Section(esGeneral).Find(kTagXPKeywords), nullptr);
  EXPECT_EQ(XMPItems(data, xsDublinCore, "subject"), std::vector<std::string>{"<none>"});
}

TEST(ExifEditComments, ReplaceAnAsciiUserCommentWithUnicodeText) {
  TExifData data;
  ExifBlock block;
  block.main = {kLE.Ascii(tags::Make, "Maker")};
  block.details = {
      kLE.Undefined(tags::UserComment, std::string("ASCII\0\0\0", 8) + std::string(56, 'x'))};
  Load(data, block);
  // The euro sign is outside ASCII, so the existing ASCII user comment is replaced by one with the
  // "UNICODE" header.
  data.SetComments("Hi \xE2\x82\xAC");  // with a euro sign
  const TExifTag* comment = data.Section(esDetails).Find(tags::UserComment);
  ASSERT_NE(comment, nullptr);
  EXPECT_EQ(comment->DataType(), tdUndefined);
  // Header "UNICODE" plus NUL (8 bytes), then UTF-16LE of the four characters with no terminator,
  // 8 bytes of text in all.
  EXPECT_EQ(comment->Data(), std::string("UNICODE\0", 8) + Utf16Le(u"Hi \u20AC", false));
  // The Windows comment tag is written alongside, terminated as the Windows tags are.
  EXPECT_EQ(TagData(data, esGeneral, kTagXPComment), Utf16Le(u"Hi \u20AC"));
  EXPECT_EQ(data.Comments(), "Hi \xE2\x82\xAC");

  // Clearing removes both comment tags, not just one of them.
  data.SetComments("");
  EXPECT_EQ(data.Section(esDetails).Find(tags::UserComment), nullptr);
  EXPECT_EQ(data.Section(esGeneral).Find(kTagXPComment), nullptr);
}

// Readers take "UNICODE" text in the byte order of the block, so a big-endian block gets
// big-endian UTF-16 (the Windows tag stays little-endian by its definition).
TEST(ExifEditComments, UnicodeUserCommentTakesTheByteOrderOfTheBlock) {
  const TiffBuilder be(TEndianness::BigEndian);
  ExifBlock block;
  block.main = {be.Ascii(tags::Make, "Maker")};
  // An 8-byte header of zeros followed by 30 blanks.
  block.details = {be.Undefined(tags::UserComment, std::string(8, '\0') + std::string(30, ' '))};
  TExifData data;
  Load(data, block, TEndianness::BigEndian);
  data.SetComments("Hi \xE2\x82\xAC");
  // Same text as the little-endian case, but the UTF-16 body is big-endian because the block was
  // loaded big-endian.
  EXPECT_EQ(TagData(data, esDetails, tags::UserComment),
            std::string("UNICODE\0", 8) + Utf16Be(u"Hi \u20AC"));
  EXPECT_EQ(TagData(data, esGeneral, kTagXPComment), Utf16Le(u"Hi \u20AC"));

  // Saved and read back without the Windows tag, the user comment gives the text.
  data.GetSection(esGeneral).Remove(kTagXPComment);
  const std::string bytes = data.SaveToBytes();
  // "MM" is the TIFF big-endian marker: saving keeps the loaded byte order, so the UTF-16BE body
  // stays consistent with it.
  ASSERT_EQ(bytes.substr(0, 2), "MM");
  TUserMemoryStream stream(bytes);
  TExifData saved;
  saved.LoadFromStream(stream);
  EXPECT_EQ(saved.Comments(), "Hi \xE2\x82\xAC");
}

// A damaged directory may repeat a tag. Loading keeps the repeats, so whatever a setter does
// must cover them all, or a repeat would come back as the value at the next load.
TEST(ExifEditRepeatedTags, SettersAndRemovalsCoverEveryRepeat) {
  ExifBlock block;
  // Each of the three tags appears twice, six entries in all.
  block.main = {kLE.Ascii(tags::Artist, "First"),  kLE.Ascii(tags::Artist, "Second"),
                kLE.Short(tags::Orientation, 6),   kLE.Short(tags::Orientation, 3),
                kLE.Ascii(tags::Copyright, "One"), kLE.Ascii(tags::Copyright, "Two")};
  TExifData data;
  Load(data, block);
  ASSERT_EQ(data.Section(esGeneral).Count(), 6);
  data.SetOrientation(toUndefined);
  data.SetAuthor("Ann");
  data.SetCopyright("");
  const std::string saved = data.SaveToBytes();
  TUserMemoryStream stream(saved);
  TExifData reloaded;
  reloaded.LoadFromStream(stream);
  EXPECT_EQ(reloaded.Orientation(), toUndefined);
  EXPECT_EQ(reloaded.Author(), "Ann");
  EXPECT_EQ(reloaded.Copyright(), "");
  EXPECT_EQ(reloaded.Section(esGeneral).Count(), 1);
}

TEST(ExifEditAscii, EmptyRemovesTagAndProperty) {
  TExifData data;
  data.SetXMPWritePolicy(xwAlwaysUpdate);
  data.SetCopyright("(c) 2024 Ann");
  // 12 characters plus one NUL terminator gives 13 bytes and 13 elements.
  EXPECT_EQ(TagData(data, esGeneral, tags::Copyright), std::string("(c) 2024 Ann\0", 13));
  EXPECT_EQ(data.Section(esGeneral).Find(tags::Copyright)->ElementCount(), 13);
  EXPECT_EQ(XMPItems(data, xsDublinCore, "rights"), std::vector<std::string>{"(c) 2024 Ann"});
  data.SetCopyright("");
  EXPECT_EQ(data.Section(esGeneral).Find(tags::Copyright), nullptr);
  EXPECT_EQ(data.XMPPacket().FindProperty(xsDublinCore, "rights"), nullptr);
}

TEST(ExifEditAscii, TextBeyondAsciiIsRefusedUnlessAllowed) {
  TExifData data;
  data.SetXMPWritePolicy(xwAlwaysUpdate);
  data.SetCopyright("Old");
  int changes = 0;
  // Counting notifications shows that a refused value changes nothing observable.
  data.OnChange = [&](TCustomExifData&) { ++changes; };
  try {
    data.SetCopyright("\xC2\xA9 Ann");
    FAIL() << "no exception";
  } catch (const ENotOnlyASCIIError& e) {
    EXPECT_STREQ(e.what(), "Tag may contain only ASCII string data");
  }
  // The image description and camera make setters follow the same ASCII rule; "\xC2\x80" is two
  // bytes above 0x7F.
  EXPECT_THROW(data.SetImageDescription("caf\xC3\xA9"), ENotOnlyASCIIError);
  EXPECT_THROW(data.SetCameraMake("\xC2\x80"), ENotOnlyASCIIError);
  // No setter call notified, and the old tag and its XMP twin are intact, so the check happens
  // before anything is written.
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(data.Copyright(), "Old");
  EXPECT_EQ(XMPItems(data, xsDublinCore, "rights"), std::vector<std::string>{"Old"});

  // With enforcement off, the UTF-8 text is converted to one byte per character instead of being
  // refused.
  data.SetEnforceASCII(false);
  data.SetCopyright("\xC2\xA9 Ann \xE2\x82\xAC");
  EXPECT_EQ(TagData(data, esGeneral, tags::Copyright), std::string("\xA9 Ann \x80\0", 8));
  EXPECT_EQ(data.Copyright(), "\xC2\xA9 Ann \xE2\x82\xAC");
}

TEST(ExifEditDescription, SubjectAndDescriptionShareDcDescription) {
  TExifData data;
  data.SetXMPWritePolicy(xwAlwaysUpdate);
  // The Windows subject and ImageDescription both mirror into dc:description; the later call wins,
  // so it holds "Description".
  data.SetSubject("Subject");
  data.SetImageDescription("Description");
  EXPECT_EQ(XMPItems(data, xsDublinCore, "description"), std::vector<std::string>{"Description"});
  // An empty description leaves dc:description while the Windows subject is there...
  data.SetImageDescription("");
  EXPECT_EQ(XMPItems(data, xsDublinCore, "description"), std::vector<std::string>{"Description"});
  // ...and removes it without one, or under xwRemove.
  data.SetSubject("");
  // With the Windows subject now gone, an empty description finally removes dc:description.
  data.SetImageDescription("");
  EXPECT_EQ(XMPItems(data, xsDublinCore, "description"), std::vector<std::string>{"<none>"});
  data.SetImageDescription("D");
  // Clearing an already absent subject leaves the description-sourced value in place.
  data.SetSubject("");  // the description stays in XMP
  EXPECT_EQ(XMPItems(data, xsDublinCore, "description"), std::vector<std::string>{"D"});
}

TEST(ExifEditPolicy, EachPolicyReachesTheXMPPacketAsDocumented) {
  TExifData data;
  // The default policy only updates properties that already exist, and an empty packet has none,
  // so nothing is added.
  data.SetSoftware("One");  // default xwUpdateIfExists: nothing to update
  EXPECT_TRUE(data.XMPPacket().Empty());

  data.SetXMPWritePolicy(xwAlwaysUpdate);
  // Software mirrors into two properties, xmp:CreatorTool and tiff:Software.
  data.SetSoftware("Two");
  EXPECT_EQ(XMPItems(data, xsXMPBasic, "CreatorTool"), std::vector<std::string>{"Two"});
  EXPECT_EQ(XMPItems(data, xsTIFF, "Software"), std::vector<std::string>{"Two"});

  data.SetXMPWritePolicy(xwUpdateIfExists);
  // The properties made under xwAlwaysUpdate now exist, so this update reaches them while the new
  // tiff:Model is not created.
  data.SetSoftware("Three");
  data.SetCameraModel("Model");  // tiff:Model does not exist: not created
  EXPECT_EQ(XMPItems(data, xsTIFF, "Software"), std::vector<std::string>{"Three"});
  EXPECT_EQ(XMPItems(data, xsTIFF, "Model"), std::vector<std::string>{"<none>"});

  data.SetXMPWritePolicy(xwRemove);
  // Under xwRemove the Exif tag still takes the value, but both XMP twins are deleted.
  data.SetSoftware("Four");
  EXPECT_EQ(data.Software(), "Four");
  EXPECT_EQ(XMPItems(data, xsTIFF, "Software"), std::vector<std::string>{"<none>"});
  EXPECT_EQ(XMPItems(data, xsXMPBasic, "CreatorTool"), std::vector<std::string>{"<none>"});
}

TEST(ExifEditNotification, EverySetterReportsOneChangeAndRewriteOne) {
  TExifData data;
  ExifBlock block;
  block.main = {kLE.Ascii(tags::Make, "Maker"), kLE.Short(tags::Orientation, 6)};
  block.details = {exiffixture::Rational(kLE, tags::ExposureTime, {{1, 100}})};
  Load(data, block);
  // Loading alone does not mark the data modified.
  EXPECT_FALSE(data.Modified());
  int changes = 0;
  data.OnChange = [&](TCustomExifData&) { ++changes; };
  // One notification per setter call, even though the call writes a tag and two XMP properties.
  data.SetAuthor("Ann");  // writes a tag and two XMP properties
  EXPECT_EQ(changes, 1);
  // Setting the make to the value it already has still notifies once; no equality check suppresses
  // it.
  data.SetCameraMake("Maker");  // the same value: still one notification
  EXPECT_EQ(changes, 2);
  // Rewrite touches many tags but reports a single change, and leaves Modified() true.
  data.Rewrite();
  EXPECT_EQ(changes, 3);
  EXPECT_TRUE(data.Modified());
}

TEST(ExifEditOrientation, UndefinedRemovesTheTagAndItsXMPTwin) {
  TExifData data;
  data.SetXMPWritePolicy(xwAlwaysUpdate);
  data.SetOrientation(toRightTop);
  const TExifTag* tag = data.Section(esGeneral).Find(tags::Orientation);
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->DataType(), tdShort);
  EXPECT_EQ(data.Orientation(), toRightTop);
  // toRightTop is written as the SHORT 6 and mirrored as the text "6".
  EXPECT_EQ(XMPItems(data, xsTIFF, "Orientation"), std::vector<std::string>{"6"});
  // The section overload sets the thumbnail orientation, which has no XMP twin, so
  // tiff:Orientation stays "6".
  data.SetOrientation(esThumbnail, toBottomRight);  // no XMP for the thumbnail
  EXPECT_EQ(data.ThumbnailOrientation(), toBottomRight);
  EXPECT_EQ(XMPItems(data, xsTIFF, "Orientation"), std::vector<std::string>{"6"});
  // toUndefined is not stored; it removes the tag and, under this policy, tiff:Orientation.
  data.SetOrientation(toUndefined);
  EXPECT_EQ(data.Section(esGeneral).Find(tags::Orientation), nullptr);
  EXPECT_EQ(XMPItems(data, xsTIFF, "Orientation"), std::vector<std::string>{"<none>"});
}

TEST(ExifEditDates, TextSubSecondsAndMissingValues) {
  TExifData data;
  data.SetXMPWritePolicy(xwAlwaysUpdate);
  const TDateTimeTagValue when = TDateTimeTagValue::Create(2019, 5, 1, 12, 30, 45, 500);
  data.SetDateTime(when);
  // "YYYY:MM:DD HH:MM:SS" is 19 characters, plus NUL gives 20 bytes.
  EXPECT_EQ(TagData(data, esGeneral, tags::DateTime), std::string("2019:05:01 12:30:45\0", 20));
  // No sub-seconds tag to update, so the milliseconds are not stored...
  EXPECT_EQ(data.Section(esDetails).Find(tags::SubSecTime), nullptr);
  // The XMP date keeps the milliseconds even though the Exif tags drop them.
  EXPECT_EQ(XMPItems(data, xsTIFF, "DateTime"),
            std::vector<std::string>{"2019-05-01T12:30:45.500"});
  // ...unless asked to, or the tag is there.
  data.SetAlwaysWritePreciseTimes(true);
  data.SetDateTimeOriginal(when);
  // With precise times requested, 500 ms is written as "500" plus NUL.
  EXPECT_EQ(TagData(data, esDetails, tags::SubSecTimeOriginal), std::string("500\0", 4));
  data.SetAlwaysWritePreciseTimes(false);
  data.SetDateTimeOriginal(TDateTimeTagValue::Create(2020, 1, 2, 3, 4, 5, 7));
  // The tag now exists, so it is updated although the flag is off again; 7 ms is zero-padded to
  // "007".
  EXPECT_EQ(TagData(data, esDetails, tags::SubSecTimeOriginal), std::string("007\0", 4));
  EXPECT_EQ(data.DateTimeOriginal(), TDateTimeTagValue::Create(2020, 1, 2, 3, 4, 5, 7));

  // The zero of the day count is what Windows shows for an unset date: blanks.
  data.SetDateTimeDigitized(TDateTimeTagValue::FromDays(0));
  EXPECT_EQ(TagData(data, esDetails, tags::DateTimeDigitized), std::string(19, ' ') + '\0');

  // A missing value removes the date tag together with its sub-seconds tag and the XMP twin.
  data.SetDateTimeOriginal(TDateTimeTagValue::CreateMissing());
  EXPECT_EQ(data.Section(esDetails).Find(tags::DateTimeOriginal), nullptr);
  EXPECT_EQ(data.Section(esDetails).Find(tags::SubSecTimeOriginal), nullptr);
  EXPECT_EQ(XMPItems(data, xsExif, "DateTimeOriginal"), std::vector<std::string>{"<none>"});

  // Only DateTime has a sub-seconds tag by now.
  data.SetDateTime(TDateTimeTagValue::CreateMissing());
  data.SetAlwaysWritePreciseTimes(true);
  data.SetDateTime(when);
  data.SetAlwaysWritePreciseTimes(false);
  // All three dates get the same value, but only DateTime keeps the 70 ms, because only it has a
  // sub-seconds tag to update.
  data.SetAllDateTimeValues(TDateTimeTagValue::Create(2021, 2, 3, 4, 5, 6, 70));
  EXPECT_EQ(data.DateTime(), TDateTimeTagValue::Create(2021, 2, 3, 4, 5, 6, 70));
  EXPECT_EQ(data.DateTimeOriginal(), TDateTimeTagValue::Create(2021, 2, 3, 4, 5, 6));
  EXPECT_EQ(data.DateTimeDigitized(), TDateTimeTagValue::Create(2021, 2, 3, 4, 5, 6));
}

TEST(ExifEditNumbers, CanonicalTypesOfTypedSetters) {
  TExifData data;
  ExifBlock block;
  block.details = {kLE.Short(tags::ExifImageWidth, 640), kLE.Long(tags::ExifImageHeight, 480)};
  Load(data, block);
  data.SetXMPWritePolicy(xwAlwaysUpdate);

  // An existing tag keeps its type when the value fits: the width stays SHORT and the height stays
  // LONG.
  data.SetExifImageWidth(TLongWordTagValue::Create(800));   // stays a SHORT
  data.SetExifImageHeight(TLongWordTagValue::Create(600));  // stays a LONG
  EXPECT_EQ(data.Section(esDetails).Find(tags::ExifImageWidth)->DataType(), tdShort);
  EXPECT_EQ(data.Section(esDetails).Find(tags::ExifImageHeight)->DataType(), tdLong);
  // 70000 exceeds 65535, the SHORT maximum, so the width tag is rewritten as LONG.
  data.SetExifImageWidth(TLongWordTagValue::Create(70000));  // does not fit a SHORT
  EXPECT_EQ(data.Section(esDetails).Find(tags::ExifImageWidth)->DataType(), tdLong);
  EXPECT_EQ(data.ExifImageWidth().Value, 70000u);
  EXPECT_EQ(XMPItems(data, xsExif, "PixelXDimension"), std::vector<std::string>{"70000"});

  // Exposure time is unsigned RATIONAL; XMP gets the fraction text "1/250".
  data.SetExposureTime({1, 250});
  const TExifTag* exposure = data.Section(esDetails).Find(tags::ExposureTime);
  EXPECT_EQ(exposure->DataType(), tdRational);
  EXPECT_EQ(XMPItems(data, xsExif, "ExposureTime"), std::vector<std::string>{"1/250"});
  // A negative bias needs the signed SRATIONAL type.
  data.SetExposureBiasValue({-1, 3});
  EXPECT_EQ(data.Section(esDetails).Find(tags::ExposureBiasValue)->DataType(), tdSRational);
  EXPECT_EQ(data.ExposureBiasValue(), TTiffLongIntFraction(-1, 3));
  // A missing fraction removes the tag.
  data.SetExposureTime(TTiffLongWordFraction::CreateMissing());
  EXPECT_EQ(data.Section(esDetails).Find(tags::ExposureTime), nullptr);

  // FileSource is stored as an UNDEFINED byte; fsUnknown removes it.
  data.SetFileSource(fsDigitalCamera);
  EXPECT_EQ(data.Section(esDetails).Find(tags::FileSource)->DataType(), tdUndefined);
  EXPECT_EQ(data.FileSource(), fsDigitalCamera);
  data.SetFileSource(fsUnknown);
  EXPECT_EQ(data.Section(esDetails).Find(tags::FileSource), nullptr);

  // emPattern is mirrored as the number "5"; the missing enumeration value removes the tag, as
  // csTagMissing does for ColorSpace.
  data.SetMeteringMode(emPattern);
  EXPECT_EQ(data.MeteringMode(), emPattern);
  EXPECT_EQ(XMPItems(data, xsExif, "MeteringMode"), std::vector<std::string>{"5"});
  data.SetMeteringMode(emMissingOrInvalid);
  EXPECT_EQ(data.Section(esDetails).Find(tags::MeteringMode), nullptr);
  data.SetColorSpace(csTagMissing);
  EXPECT_EQ(data.Section(esDetails).Find(tags::ColorSpace), nullptr);

  // The altitude reference is a single BYTE, the speed reference the one-letter ASCII "N" plus
  // NUL.
  data.SetGPSAltitudeRef(alBelowSeaLevel);
  EXPECT_EQ(data.Section(esGPS).Find(tags::GPSAltitudeRef)->DataType(), tdByte);
  EXPECT_EQ(data.GPSAltitudeRef(), alBelowSeaLevel);
  data.SetGPSSpeedRef(srKnots);
  EXPECT_EQ(TagData(data, esGPS, tags::GPSSpeedRef), std::string("N\0", 2));
  EXPECT_EQ(data.GPSSpeedRef(), srKnots);
}

TEST(ExifEditRating, StarsAsShortAndBothXMPRatings) {
  TExifData data;
  data.SetXMPWritePolicy(xwAlwaysUpdate);
  // The rating is stored as a SHORT and mirrored twice: 75 in the Microsoft Photo scale, 4 in the
  // xmp:Rating star count.
  data.SetUserRating(urFourStars);
  const TExifTag* tag = data.Section(esGeneral).Find(tags::Rating);
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->DataType(), tdShort);
  EXPECT_EQ(data.UserRating(), urFourStars);
  EXPECT_EQ(XMPItems(data, xsMicrosoftPhoto, "Rating"), std::vector<std::string>{"75"});
  EXPECT_EQ(XMPItems(data, xsXMPBasic, "Rating"), std::vector<std::string>{"4"});
  // One star gives 1 in the Microsoft Photo scale.
  data.SetUserRating(urOneStar);
  EXPECT_EQ(XMPItems(data, xsMicrosoftPhoto, "Rating"), std::vector<std::string>{"1"});
  // urUndefined removes the tag and both XMP ratings.
  data.SetUserRating(urUndefined);
  EXPECT_EQ(data.Section(esGeneral).Find(tags::Rating), nullptr);
  EXPECT_EQ(XMPItems(data, xsMicrosoftPhoto, "Rating"), std::vector<std::string>{"<none>"});
  EXPECT_EQ(XMPItems(data, xsXMPBasic, "Rating"), std::vector<std::string>{"<none>"});
}

TEST(ExifEditViews, GPSCoordinatesVersionsFlashAndResolution) {
  TExifData data;
  data.SetXMPWritePolicy(xwAlwaysUpdate);
  // The direction letter is stored upper case ('n' becomes 'N') in its own reference tag.
  data.GPSLatitude().Assign({41, 1}, {51, 1}, {1089, 100}, 'n');
  EXPECT_EQ(data.GPSLatitude().Direction(), 'N');
  EXPECT_EQ(data.GPSLatitude().Seconds(), TTiffLongWordFraction(1089, 100));
  EXPECT_EQ(TagData(data, esGPS, tags::GPSLatitudeRef), std::string("N\0", 2));
  // The seconds fold into the minutes: 1089/100 = 10.89 s, and 10.89 / 60 = 0.1815, so 51.1815
  // minutes printed with six decimals.
  EXPECT_EQ(XMPItems(data, xsExif, "GPSLatitude"), std::vector<std::string>{"41,51.181500N"});
  data.GPSLongitude().Assign({12, 1}, {29, 1}, {20, 1}, 'E');
  // Whole-number seconds keep the degrees,minutes,seconds form "12,29,20E".
  EXPECT_EQ(XMPItems(data, xsExif, "GPSLongitude"), std::vector<std::string>{"12,29,20E"});
  // A zero denominator counts as missing, which removes both the coordinate and its reference tag.
  data.GPSLatitude().Assign({41, 1}, {0, 0}, {0, 1}, 'N');  // minutes missing: removed
  EXPECT_EQ(data.Section(esGPS).Find(tags::GPSLatitude), nullptr);
  EXPECT_EQ(data.Section(esGPS).Find(tags::GPSLatitudeRef), nullptr);

  data.ExifVersion().Assign(2, 3, 2);
  // Version 2.3.2 becomes the four characters "0232", the major number padded to two digits, in an
  // UNDEFINED tag.
  EXPECT_EQ(TagData(data, esDetails, tags::ExifVersion), "0232");
  EXPECT_EQ(data.Section(esDetails).Find(tags::ExifVersion)->DataType(), tdUndefined);
  EXPECT_EQ(XMPItems(data, xsExif, "ExifVersion"), std::vector<std::string>{"0232"});
  data.GPSVersion().Assign(2, 2, 0);
  // The GPS version is four raw bytes, the missing fourth number written as zero; XMP joins them
  // with dots.
  EXPECT_EQ(TagData(data, esGPS, tags::GPSVersionID), std::string("\x02\x02\x00\x00", 4));
  EXPECT_EQ(XMPItems(data, xsExif, "GPSVersionID"), std::vector<std::string>{"2.2.0.0"});

  // 0x19 is binary 11001: bit 0 says fired, and bits 3 and 4 give mode 3, shown as efAuto.
  data.Flash().Assign(0x19);  // fired, auto mode
  EXPECT_TRUE(data.Flash().Fired());
  EXPECT_EQ(data.Flash().Mode(), efAuto);
  const TXMPProperty* flash = data.XMPPacket().FindProperty(xsExif, "Flash");
  ASSERT_NE(flash, nullptr);
  // The flash XMP twin is a structure of sub-properties, not a simple value.
  EXPECT_EQ(flash->Kind(), xpStructure);
  EXPECT_EQ(flash->FindSubProperty("Fired")->Value(), "True");
  EXPECT_EQ(flash->FindSubProperty("Mode")->Value(), "3");
  // Clearing makes the view report missing and deletes the XMP structure.
  data.Flash().Clear();
  EXPECT_TRUE(data.Flash().MissingOrInvalid());
  EXPECT_EQ(data.XMPPacket().FindProperty(xsExif, "Flash"), nullptr);

  // Resolution writes X, Y and the unit; Clear below removes the unit tag as well.
  data.Resolution().Assign({300, 1}, {300, 1}, trInch);
  EXPECT_EQ(data.Resolution().X(), TTiffLongWordFraction(300, 1));
  EXPECT_EQ(data.Resolution().Unit(), trInch);
  EXPECT_EQ(XMPItems(data, xsTIFF, "XResolution"), std::vector<std::string>{"300"});
  data.Resolution().Clear();
  EXPECT_TRUE(data.Resolution().MissingOrInvalid());
  EXPECT_EQ(data.Section(esGeneral).Find(tags::ResolutionUnit), nullptr);

  // Several ISO values become one comma-joined string and an XMP array of two items.
  data.ISOSpeedRatings().Assign({100, 200});
  EXPECT_EQ(data.ISOSpeedRatings().AsString(), "100,200");
  EXPECT_EQ(XMPItems(data, xsExif, "ISOSpeedRatings"), (std::vector<std::string>{"100", "200"}));
}

TEST(ExifEditGPSTime, SetterWritesBothTagsAndRewriteKeepsFractionsOfSeconds) {
  TExifData data;
  // 9 s and 250 ms become the seconds fraction 37/4 (9.25), while the date goes to its own ASCII
  // stamp of 10 characters plus NUL.
  data.SetGPSDateTimeUTC(TDateTimeTagValue::Create(2010, 7, 4, 13, 5, 9, 250));
  EXPECT_EQ(TagData(data, esGPS, tags::GPSDateStamp), std::string("2010:07:04\0", 11));
  EXPECT_EQ(data.Section(esGPS).GetFractionValue(tags::GPSTimeStamp, 2),
            TTiffLongWordFraction(37, 4));
  // The getter combines both tags but returns no milliseconds.
  EXPECT_EQ(data.GPSDateTimeUTC(), TDateTimeTagValue::Create(2010, 7, 4, 13, 5, 9));

  ExifBlock block;
  // 4523/100 seconds is 45.23 s.
  block.gps = {exiffixture::Rational(kLE, tags::GPSTimeStamp, {{13, 1}, {5, 1}, {4523, 100}})};
  block.main = {kLE.Ascii(tags::DateTime, "2010:07:04 15:00:00")};
  TExifData loaded;
  Load(loaded, block);
  loaded.Rewrite();
  // The time keeps its hundredths, and no date stamp is made up from DateTime.
  EXPECT_EQ(loaded.Section(esGPS).GetFractionValue(tags::GPSTimeStamp, 2),
            TTiffLongWordFraction(4523, 100));
  EXPECT_EQ(loaded.Section(esGPS).Find(tags::GPSDateStamp), nullptr);
}

TEST(ExifRewrite, NormalisesReadableTagsAndRemovesUnreadableOnes) {
  TExifData data;
  ExifBlock block;
  block.main = {kLE.Ascii(tags::Make, "Maker"),
                exiffixture::RawAscii(tags::Model, std::string("Model\0\0\0\0\0", 10)),
                kLE.Short(tags::Orientation, 9),  // out of range
                exiffixture::Rational(kLE, tags::XResolution, {{72, 1}}),
                exiffixture::Rational(kLE, tags::YResolution, {{72, 1}})};
  block.details = {
      exiffixture::Shorts(kLE, tags::ExposureTime, {100}),  // wrong type
      exiffixture::Rational(kLE, tags::FNumber, {{28, 10}, {1, 1}}),
      exiffixture::Shorts(kLE, tags::ExposureProgram, {2}, tdSShort),
      kLE.Short(tags::Contrast, 7),  // out of range
      kLE.Undefined(tags::ExifVersion, "0220"),
      kLE.Undefined(tags::WhiteBalance, "AB"),  // not in the list: untouched
      exiffixture::Rational(kLE, tags::FocalLength, {{58, 10}}),
      kLE.Long(tags::ExifImageWidth, 4000),
      kLE.Long(tags::ExifImageHeight, 3000),
      exiffixture::Rational(kLE, tags::FocalPlaneXResolution, {{2000, 1}}),
      exiffixture::Rational(kLE, tags::FocalPlaneYResolution, {{2000, 1}}),
      kLE.Short(tags::FocalPlaneResolutionUnit, 3),
  };
  Load(data, block);
  data.SetXMPWritePolicy(xwAlwaysUpdate);
  data.Rewrite();

  const TExifSection& main = data.Section(esGeneral);
  const TExifSection& details = data.Section(esDetails);
  // Rewrite trims the padding to a single terminator, 6 bytes.
  EXPECT_EQ(TagData(data, esGeneral, tags::Model), std::string("Model\0", 6));
  EXPECT_EQ(main.Find(tags::Orientation), nullptr);
  // Present X and Y resolutions do not make Rewrite add a ResolutionUnit.
  EXPECT_EQ(main.Find(tags::ResolutionUnit), nullptr);  // absent stays absent
  // Tags of a wrong type or an out-of-range enumeration value (ExposureTime, Orientation 9,
  // Contrast 7) are removed, not converted.
  EXPECT_EQ(details.Find(tags::ExposureTime), nullptr);
  // FNumber had two fractions; Rewrite keeps only the first.
  EXPECT_EQ(details.Find(tags::FNumber)->ElementCount(), 1);
  // The SSHORT program value is rewritten as SHORT.
  EXPECT_EQ(details.Find(tags::ExposureProgram)->DataType(), tdShort);
  EXPECT_EQ(details.Find(tags::Contrast), nullptr);
  EXPECT_EQ(details.Find(tags::WhiteBalance)->DataType(), tdUndefined);
  // 5.8 mm on a 20 x 15 mm sensor.
  EXPECT_EQ(details.GetWordValue(tags::FocalLengthIn35mmFilm), TWordTagValue::Create(10));

  // Every present value now has its XMP twin, and the removed ones have none.
  EXPECT_EQ(XMPItems(data, xsTIFF, "Make"), std::vector<std::string>{"Maker"});
  // The fraction keeps its stored terms and is not reduced to 14/5.
  EXPECT_EQ(XMPItems(data, xsExif, "FNumber"), std::vector<std::string>{"28/10"});
  EXPECT_EQ(XMPItems(data, xsExif, "ExifVersion"), std::vector<std::string>{"0220"});
  EXPECT_EQ(XMPItems(data, xsExif, "FocalLengthIn35mmFilm"), std::vector<std::string>{"10"});
  EXPECT_EQ(XMPItems(data, xsExif, "ExposureTime"), std::vector<std::string>{"<none>"});
  EXPECT_EQ(XMPItems(data, xsTIFF, "Orientation"), std::vector<std::string>{"<none>"});

  // With the enumeration check off, the out-of-range contrast would have stayed.
  TExifData lenient;
  Load(lenient, block);
  // With the range check off, Rewrite keeps Contrast 7 as it is.
  lenient.SetEnsureEnumsInRange(false);
  lenient.Rewrite();
  EXPECT_EQ(lenient.Section(esDetails).GetWordValue(tags::Contrast), TWordTagValue::Create(7));
}

TEST(ExifRewrite, NoComputedFocalLengthIn35mmForAnOlderExifVersion) {
  ExifBlock block;
  // The same focal data as above but Exif version 0210, for which no 35 mm value is computed.
  block.details = {
      kLE.Undefined(tags::ExifVersion, "0210"),
      exiffixture::Rational(kLE, tags::FocalLength, {{58, 10}}),
      kLE.Long(tags::ExifImageWidth, 4000),
      kLE.Long(tags::ExifImageHeight, 3000),
      exiffixture::Rational(kLE, tags::FocalPlaneXResolution, {{2000, 1}}),
      exiffixture::Rational(kLE, tags::FocalPlaneYResolution, {{2000, 1}}),
      kLE.Short(tags::FocalPlaneResolutionUnit, 3),
  };
  TExifData data;
  Load(data, block);
  data.Rewrite();
  EXPECT_EQ(data.Section(esDetails).Find(tags::FocalLengthIn35mmFilm), nullptr);
}

TEST(ExifRewrite, NonAsciiCopyrightInTheSourceRaises) {
  // Each of the two tags gets the same raw content: a 0xA9 byte, then " Someone" and NUL, 11
  // bytes.
  for (const uint16_t id : {tags::Copyright, tags::ImageDescription}) {
    ExifBlock block;
    block.main = {exiffixture::RawAscii(id, std::string("\xA9 Someone\0", 11))};
    TExifData data;
    Load(data, block);
    // Enforcement is on by default, so Rewrite throws on non-ASCII source text rather than keeping
    // or converting it.
    EXPECT_THROW(data.Rewrite(), ENotOnlyASCIIError) << id;
  }
}

TEST(ExifRewrite, KeepsAUserCommentItCannotRead) {
  ExifBlock block;
  // Eight zero bytes form a character-code header Comments() cannot read, so it returns an empty
  // string.
  block.details = {kLE.Undefined(tags::UserComment, std::string(8, '\0') + "Chateaux de la Loire")};
  TExifData data;
  Load(data, block);
  EXPECT_EQ(data.Comments(), "");
  // Rewrite keeps the unreadable comment and derives no Windows comment from it.
  data.Rewrite();
  ASSERT_NE(data.Section(esDetails).Find(tags::UserComment), nullptr);
  EXPECT_EQ(data.Section(esGeneral).Find(kTagXPComment), nullptr);

  ExifBlock blank;  // a comment of blanks is no comment
  blank.details = {kLE.Undefined(tags::UserComment, std::string("ASCII\0\0\0", 8) + "      ")};
  TExifData cleared;
  Load(cleared, blank);
  // An "ASCII" comment of only blanks counts as empty, so Rewrite removes it.
  cleared.Rewrite();
  EXPECT_EQ(cleared.Section(esDetails).Find(tags::UserComment), nullptr);
}

TEST(ExifTextFields, AppliedInOrderAndStoppedByTheFirstError) {
  TExifData data;
  TTextFieldChanges changes;
  changes.Comments = "A comment";
  changes.Author = "Ann";
  changes.Keywords = "sea;sun; beach";
  // An empty title is still a change to apply; fields the struct does not set are left alone.
  changes.Title = "";
  std::string error;
  // The function returns false and fills the error string on failure; on success the data is left
  // with xwAlwaysUpdate and the enumeration range check on.
  ASSERT_TRUE(ApplyTextFieldChanges(data, changes, &error)) << error;
  EXPECT_EQ(data.XMPWritePolicy(), xwAlwaysUpdate);
  EXPECT_TRUE(data.EnsureEnumsInRange());
  EXPECT_EQ(data.Comments(), "A comment");
  EXPECT_EQ(data.Author(), "Ann");
  EXPECT_EQ(XMPItems(data, xsDublinCore, "subject"),
            (std::vector<std::string>{"sea", "sun", " beach"}));

  TExifData failing;
  TTextFieldChanges bad;
  bad.Comments = "kept";
  bad.Copyright = "\xC2\xA9 Ann";  // fails here
  bad.Author = "never set";
  // The ASCII error stops the sequence and is reported through the string with its message.
  EXPECT_FALSE(ApplyTextFieldChanges(failing, bad, &error));
  EXPECT_EQ(error, "Tag may contain only ASCII string data");
  // Changes applied before the failure stay in place, and those after it are never made.
  EXPECT_EQ(failing.Comments(), "kept");
  EXPECT_EQ(failing.Author(), "");
}

}  // namespace
