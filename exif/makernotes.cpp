/*
 * Recognises the format of an Exif maker-note tag and gives its layout. A process-wide registry
 * holds the candidate types under a shared mutex. DetectMakerNoteType tries them from the back of
 * the list and falls back to a headerless or unrecognised type. Each type pairs CheckData, which
 * tests the data bytes or the camera make, with Layout, which gives the header size, byte order
 * and offset base for the directory inside.
 */
#include "exif/makernotes.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "exif/exif_data.h"
#include "exif/exif_tag.h"

namespace exif {

namespace {

bool StartsWith(std::string_view data, std::string_view prefix) {
  return data.substr(0, prefix.size()) == prefix;
}

TMakerNoteLayout MakeLayout(int header_size, TEndianness order,
                            TExifDataOffsetsType offsets = doFromExifStart) {
  TMakerNoteLayout layout;
  layout.HeaderSize = header_size;
  layout.Endianness = order;
  layout.DataOffsetsType = offsets;
  return layout;
}

struct Registry {
  std::shared_mutex mutex;
  std::vector<const TMakerNoteType*> types;

  Registry() {
    // Types are tried from the back, so TPanasonicMakerNote comes first and TNikonType2MakerNote
    // last. The signature checks of Nikon types 1 and 3 therefore run before the make-only test of
    // type 2.
    types = {&TNikonType2MakerNote::Type(), &TCanonMakerNote::Type(),
             &TPentaxMakerNote::Type(),     &TSonyMakerNote::Type(),
             &TNikonType1MakerNote::Type(), &TNikonType3MakerNote::Type(),
             &TPanasonicMakerNote::Type()};
  }
};

Registry& TheRegistry() {
  static Registry registry;  // thread-safe initialisation
  return registry;
}

void InsertLocked(std::vector<const TMakerNoteType*>& types, const TMakerNoteType& type,
                  TMakerNoteTypePriority priority) {
  // Removing first keeps each type listed once, so registering a type again moves it.
  types.erase(std::remove(types.begin(), types.end(), &type), types.end());
  // mtTestForFirst goes to the back because detection iterates in reverse; any other priority goes
  // to the front and is tried last.
  if (priority == mtTestForFirst)
    types.push_back(&type);
  else
    types.insert(types.begin(), &type);
}

}  // namespace

bool TMakerNoteType::FormatIsOK(const TExifTag& tag, const TCustomExifData& owner) const {
  // Every type needs an undefined-type tag with more than one element before CheckData sees the
  // data.
  return tag.DataType() == tdUndefined && tag.ElementCount() > 1 && CheckData(tag.Data(), owner);
}

// Each Type() returns one function-local static, so the registry can compare and remove types by
// address.
#define QM_DEFINE_TYPE_INSTANCE(Class) \
  const Class& Class::Type() {         \
    static const Class instance;       \
    return instance;                   \
  }

QM_DEFINE_TYPE_INSTANCE(TUnrecognizedMakerNote)
QM_DEFINE_TYPE_INSTANCE(THeaderlessMakerNote)
QM_DEFINE_TYPE_INSTANCE(TCanonMakerNote)
QM_DEFINE_TYPE_INSTANCE(TNikonType1MakerNote)
QM_DEFINE_TYPE_INSTANCE(TNikonType2MakerNote)
QM_DEFINE_TYPE_INSTANCE(TNikonType3MakerNote)
QM_DEFINE_TYPE_INSTANCE(TPanasonicMakerNote)
QM_DEFINE_TYPE_INSTANCE(TPentaxMakerNote)
QM_DEFINE_TYPE_INSTANCE(TSonyMakerNote)

#undef QM_DEFINE_TYPE_INSTANCE

TMakerNoteLayout TUnrecognizedMakerNote::Layout(std::string_view,
                                                const TCustomExifData& owner) const {
  return MakeLayout(0, owner.Endianness());
}

bool THeaderlessMakerNote::CheckData(std::string_view, const TCustomExifData&) const {
  return true;
}
TMakerNoteLayout THeaderlessMakerNote::Layout(std::string_view,
                                              const TCustomExifData& owner) const {
  return MakeLayout(0, owner.Endianness());
}

bool TCanonMakerNote::CheckData(std::string_view, const TCustomExifData& owner) const {
  // TCanonMakerNote and TNikonType2MakerNote test only the camera make, never the data.
  return owner.CameraMake() == "Canon";
}
TMakerNoteLayout TCanonMakerNote::Layout(std::string_view, const TCustomExifData&) const {
  return MakeLayout(0, TEndianness::SmallEndian);
}

bool TNikonType1MakerNote::CheckData(std::string_view data, const TCustomExifData&) const {
  return data.size() > 8 && StartsWith(data, std::string_view("Nikon\0\x01\0", 8));
}
TMakerNoteLayout TNikonType1MakerNote::Layout(std::string_view,
                                              const TCustomExifData& owner) const {
  // Skips 8 header bytes and follows the main Exif byte order.
  return MakeLayout(8, owner.Endianness());
}

bool TNikonType2MakerNote::CheckData(std::string_view, const TCustomExifData& owner) const {
  return StartsWith(owner.CameraMake(), "NIKON");
}
TMakerNoteLayout TNikonType2MakerNote::Layout(std::string_view,
                                              const TCustomExifData& owner) const {
  return MakeLayout(0, owner.Endianness());
}

bool TNikonType3MakerNote::CheckData(std::string_view data, const TCustomExifData&) const {
  return data.size() > 18 && StartsWith(data, std::string_view("Nikon\0\x02", 7));
}
TMakerNoteLayout TNikonType3MakerNote::Layout(std::string_view data, const TCustomExifData&) const {
  // Bytes 10 and 11 are read as a byte-order mark, and anything but MM gives little-endian.
  // Offsets use doFromIFDStart instead of the default doFromExifStart.
  const bool big = data.size() > 11 && data[10] == 'M' && data[11] == 'M';
  return MakeLayout(18, big ? TEndianness::BigEndian : TEndianness::SmallEndian, doFromIFDStart);
}

bool TPanasonicMakerNote::CheckData(std::string_view data, const TCustomExifData&) const {
  return data.size() > 12 && StartsWith(data, std::string_view("Panasonic\0\0\0", 12));
}
TMakerNoteLayout TPanasonicMakerNote::Layout(std::string_view, const TCustomExifData&) const {
  return MakeLayout(12, TEndianness::SmallEndian);
}

bool TPentaxMakerNote::CheckData(std::string_view data, const TCustomExifData&) const {
  return data.size() > 4 && StartsWith(data, std::string_view("AOC\0", 4));
}
TMakerNoteLayout TPentaxMakerNote::Layout(std::string_view data,
                                          const TCustomExifData& owner) const {
  // "AOC" 00 is followed by a two-byte byte-order mark ("MM", "II", or two blanks); the
  // directory comes after it.
  TEndianness order = owner.Endianness();
  // Example: data starting AOC, 00, M, M gives big-endian, while two blanks keep the owner's
  // order.
  if (data.size() > 5 && data[4] == 'M' && data[5] == 'M') order = TEndianness::BigEndian;
  if (data.size() > 5 && data[4] == 'I' && data[5] == 'I') order = TEndianness::SmallEndian;
  return MakeLayout(6, order);
}

bool TSonyMakerNote::CheckData(std::string_view data, const TCustomExifData&) const {
  // The data must be longer than the 12 header bytes that Layout skips.
  return data.size() > 12 && StartsWith(data, "SONY DSC");
}
TMakerNoteLayout TSonyMakerNote::Layout(std::string_view, const TCustomExifData& owner) const {
  // Only one camera model is read big-endian.
  return MakeLayout(
      12, owner.CameraModel() == "DSLR-A100" ? TEndianness::BigEndian : TEndianness::SmallEndian);
}

// ---- Registry ----

void RegisterMakerNoteType(const TMakerNoteType& type, TMakerNoteTypePriority priority) {
  Registry& registry = TheRegistry();
  // Writers take a unique lock. DetectMakerNoteType and RegisteredMakerNoteTypes take shared locks
  // and can run together.
  std::unique_lock lock(registry.mutex);
  InsertLocked(registry.types, type, priority);
}

void RegisterMakerNoteTypes(const std::vector<const TMakerNoteType*>& types,
                            TMakerNoteTypePriority priority) {
  Registry& registry = TheRegistry();
  std::unique_lock lock(registry.mutex);
  // Null entries are skipped.
  for (const TMakerNoteType* type : types)
    if (type != nullptr) InsertLocked(registry.types, *type, priority);
}

void UnregisterMakerNoteType(const TMakerNoteType& type) {
  Registry& registry = TheRegistry();
  std::unique_lock lock(registry.mutex);
  registry.types.erase(std::remove(registry.types.begin(), registry.types.end(), &type),
                       registry.types.end());
}

std::vector<const TMakerNoteType*> RegisteredMakerNoteTypes() {
  Registry& registry = TheRegistry();
  std::shared_lock lock(registry.mutex);
  // Returns a copy, so callers can iterate it while others register.
  return registry.types;
}

const TMakerNoteType& DetectMakerNoteType(const TExifTag& tag, const TCustomExifData& owner) {
  Registry& registry = TheRegistry();
  std::shared_lock lock(registry.mutex);
  for (auto it = registry.types.rbegin(); it != registry.types.rend(); ++it)
    if ((*it)->FormatIsOK(tag, owner)) return **it;
  // A tag that is no block of bytes at all (text, numbers) cannot hold a directory either.
  if (!THeaderlessMakerNote::Type().FormatIsOK(tag, owner)) return TUnrecognizedMakerNote::Type();
  // Reached when no registered type matched and the tag is an undefined block of more than one
  // element; headerless CheckData accepts any data.
  return THeaderlessMakerNote::Type();
}

TExifSection& TExifMakerNote::Tags() const {
  // Maker-note tags live in the owner's esMakerNote section, not in this object.
  return owner_->GetSection(esMakerNote);
}

}  // namespace exif
