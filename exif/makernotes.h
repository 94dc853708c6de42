// Maker notes: the camera maker's own directory inside tag 37500 of the Exif sub-directory.
// Each kind (a TMakerNoteType, standing for a class of maker note) recognises its notes and says
// where their directory starts, in which byte order it is written and what its data offsets
// count from. The kinds sit in a process-wide registry that is tested from its last entry to its
// first; the built-in kinds are registered on first use and the registry is only read afterwards
// (registering more is possible and locked, but meant for start-up).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "exif/stream.h"

namespace exif {

class TCustomExifData;
class TExifSection;
class TExifTag;

enum TExifDataOffsetsType : uint8_t {
  doFromExifStart,
  doFromMakerNoteStart,
  doFromIFDStart,
  doCustomFormat,
};

enum TMakerNoteTypePriority : uint8_t { mtTestForLast, mtTestForFirst };

// How one maker note is read.
struct TMakerNoteLayout {
  int HeaderSize = 0;  // the directory starts this many bytes into the tag's data
  TEndianness Endianness = TEndianness::SmallEndian;
  TExifDataOffsetsType DataOffsetsType = doFromExifStart;
};

// A kind of maker note. Kinds are compared by address: each built-in kind has one instance,
// returned by its Type() function.
class TMakerNoteType {
 public:
  virtual ~TMakerNoteType() = default;
  // The kind's class name, e.g. "TCanonMakerNote".
  virtual std::string_view Name() const = 0;
  // The tag is UNDEFINED with more than 1 element and the kind's own check holds.
  bool FormatIsOK(const TExifTag& tag, const TCustomExifData& owner) const;
  // False for the kind whose notes are never parsed.
  virtual bool Parsable() const { return true; }
  virtual TMakerNoteLayout Layout(std::string_view data, const TCustomExifData& owner) const = 0;

 protected:
  virtual bool CheckData(std::string_view data, const TCustomExifData& owner) const = 0;
};

#define QM_DECLARE_MAKER_NOTE_TYPE(Class)                                                        \
  class Class final : public TMakerNoteType {                                                    \
   public:                                                                                       \
    static const Class& Type();                                                                  \
    std::string_view Name() const override { return #Class; }                                    \
    TMakerNoteLayout Layout(std::string_view data, const TCustomExifData& owner) const override; \
                                                                                                 \
   protected:                                                                                    \
    bool CheckData(std::string_view data, const TCustomExifData& owner) const override;          \
  }

// Never recognised and never parsed: the kind of data without a maker note, and of notes that
// turned out unreadable.
class TUnrecognizedMakerNote final : public TMakerNoteType {
 public:
  static const TUnrecognizedMakerNote& Type();
  std::string_view Name() const override { return "TUnrecognizedMakerNote"; }
  bool Parsable() const override { return false; }
  TMakerNoteLayout Layout(std::string_view data, const TCustomExifData& owner) const override;

 protected:
  bool CheckData(std::string_view, const TCustomExifData&) const override { return false; }
};

// A plain directory at the start of the data, in the Exif block's byte order.
QM_DECLARE_MAKER_NOTE_TYPE(THeaderlessMakerNote);
// CameraMake exactly "Canon": headerless, little-endian.
QM_DECLARE_MAKER_NOTE_TYPE(TCanonMakerNote);
// "Nikon" 00 01 00, then the directory.
QM_DECLARE_MAKER_NOTE_TYPE(TNikonType1MakerNote);
// CameraMake starting "NIKON": headerless.
QM_DECLARE_MAKER_NOTE_TYPE(TNikonType2MakerNote);
// "Nikon" 00 02, a TIFF header at byte 10 from which offsets count, the directory at 18.
QM_DECLARE_MAKER_NOTE_TYPE(TNikonType3MakerNote);
// "Panasonic" 00 00 00, then the directory, little-endian.
QM_DECLARE_MAKER_NOTE_TYPE(TPanasonicMakerNote);
// "AOC" 00 and a byte-order mark, then the directory.
QM_DECLARE_MAKER_NOTE_TYPE(TPentaxMakerNote);
// "SONY DSC" and padding to 12 bytes, then the directory.
QM_DECLARE_MAKER_NOTE_TYPE(TSonyMakerNote);

#undef QM_DECLARE_MAKER_NOTE_TYPE

// ---- Registry ----

// mtTestForFirst appends (tested earlier), mtTestForLast inserts at the front (tested later).
// A kind already registered is moved.
void RegisterMakerNoteType(const TMakerNoteType& type,
                           TMakerNoteTypePriority priority = mtTestForFirst);
void RegisterMakerNoteTypes(const std::vector<const TMakerNoteType*>& types,
                            TMakerNoteTypePriority priority = mtTestForFirst);
void UnregisterMakerNoteType(const TMakerNoteType& type);
// The registry in its stored order (tested from the back).
std::vector<const TMakerNoteType*> RegisteredMakerNoteTypes();

// The kind of the maker-note tag: the first registered kind, from the last to the first, whose
// test passes; when none does, THeaderlessMakerNote for UNDEFINED data of more than one byte and
// TUnrecognizedMakerNote for anything else.
const TMakerNoteType& DetectMakerNoteType(const TExifTag& tag, const TCustomExifData& owner);

// A parsed maker note; its tags live in the owner's esMakerNote section.
class TExifMakerNote {
 public:
  TExifMakerNote(TCustomExifData& owner, const TMakerNoteType& type, TMakerNoteLayout layout)
      : owner_(&owner), type_(&type), layout_(layout) {}

  const TMakerNoteType& Type() const { return *type_; }
  TExifSection& Tags() const;
  TEndianness Endianness() const { return layout_.Endianness; }
  TExifDataOffsetsType DataOffsetsType() const { return layout_.DataOffsetsType; }
  int HeaderSize() const { return layout_.HeaderSize; }

 private:
  friend class TCustomExifData;
  TCustomExifData* owner_;
  const TMakerNoteType* type_;
  TMakerNoteLayout layout_;
};

}  // namespace exif
