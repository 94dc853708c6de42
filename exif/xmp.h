// XMP packets: schemas of properties read from and written as RDF/XML. A packet usually comes
// from a file's metadata block and is parsed only when first looked at; until something changes,
// it is written back exactly as it was read. The Exif setters mirror their values into it under
// a write policy.
//
// Ownership: a packet owns its schemas, a schema its properties, a property its sub-properties.
// Pointers and references handed out stay valid until the object they point to is removed, the
// packet is cleared or reloaded. A packet is used by one thread at a time; different packets may
// be parsed on several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "exif/exceptions.h"

namespace exif {

// A packet that does not parse, or has no rdf:RDF element.
class EInvalidXMPPacket : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Misuse of the property tree (for example a single value written into a structure).
class EInvalidXMPOperation : public EInvalidOperation {
 public:
  using EInvalidOperation::EInvalidOperation;
};

enum TXMPNamespace : int32_t {
  xsRDF,
  xsCameraRaw,
  xsColorant,
  xsDimensions,
  xsDublinCore,
  xsFont,
  xsExif,
  xsExifAux,
  xsIPTC,
  xsJob,
  xsMicrosoftPhoto,
  xsPDF,
  xsPhotoshop,
  xsResourceEvent,
  xsResourceRef,
  xsThumbnail,
  xsTIFF,
  xsVersion,
  xsXMPBasic,
  xsXMPBasicJobTicket,
  xsXMPDynamicMedia,
  xsXMPMediaManagement,
  xsXMPPagedText,
  xsXMPRights,
  xsUnknown,
};

enum TXMPPropertyKind : int32_t { xpSimple, xpStructure, xpAltArray, xpBagArray, xpSeqArray };

// How an Exif setter's value reaches the packet. An empty value always removes the property.
enum TXMPWritePolicy : int32_t {
  xwAlwaysUpdate,    // create schema and property when needed, then write
  xwUpdateIfExists,  // write only into a property that exists already
  xwRemove,          // remove the property whenever the Exif value is set
};

struct TXMPNamespaceInfo {
  std::string Prefix;
  std::string URI;

  bool operator==(const TXMPNamespaceInfo&) const = default;
};

// Preferred prefix and URI of a known namespace; both empty for xsUnknown.
const TXMPNamespaceInfo& XMPNamespaceInfo(TXMPNamespace kind);
// The known namespace with this URI, or xsUnknown.
TXMPNamespace XMPNamespaceFromURI(std::string_view uri);

// A calendar date and time of day, as written into date properties.
struct TXMPDateTime {
  int Year = 0;
  int Month = 0;
  int Day = 0;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Millisecond = 0;

  bool operator==(const TXMPDateTime&) const = default;
};

// Splits a date-time held as days since 1899-12-30 with the time of day as its fraction (the Exif
// side's date value); nullopt for a missing value (below 0001-01-01, or not a finite number).
std::optional<TXMPDateTime> DecodeDateTimeValue(double value);

// The text of a date property: "yyyy-mm-ddThh:nn:ss.zzz", plus "+hh:mm" or "-hh:mm" with the
// local time-zone offset at that moment when `apply_local_bias` is set.
std::string FormatXMPDateTime(const TXMPDateTime& value, bool apply_local_bias);

class TXMPPacket;
class TXMPSchema;

class TXMPProperty {
 public:
  TXMPProperty(const TXMPProperty&) = delete;
  TXMPProperty& operator=(const TXMPProperty&) = delete;
  ~TXMPProperty();

  const std::string& Name() const { return FName; }
  TXMPPropertyKind Kind() const { return FKind; }
  // Switching between structure and array kinds keeps the sub-properties: unnamed ones become
  // "SubProp<index>" in a structure or alternative array, and so do, in a structure, names that
  // cannot name an element or are repeated. Switching to simple drops them, and switching away
  // from simple drops the value.
  void SetKind(TXMPPropertyKind kind);

  // The text of a simple property.
  const std::string& Value() const { return FValue; }
  // Writes one value by kind: a simple property takes the text; an alternative array puts it
  // into its "x-default" item; an unordered or ordered array gets one item per piece split at
  // "," and ";". A structure raises EInvalidXMPOperation.
  void SetValue(std::string_view value);
  // A readable text for any kind: the value; the "x-default" (else first) item of an alternative
  // array; the items of other arrays joined by ","; empty for a structure.
  std::string ReadValue() const;

  int SubPropertyCount() const { return static_cast<int>(FSubProperties.size()); }
  TXMPProperty& SubProperties(int index) const;
  TXMPProperty* FindSubProperty(std::string_view name) const;
  // Adds a sub-property in this property's namespace. A structure needs a name; a simple
  // property has no sub-properties.
  TXMPProperty& AddSubProperty(std::string_view name);
  bool RemoveSubProperty(std::string_view name);

  TXMPProperty* ParentProperty() const { return FParent; }
  TXMPSchema& Schema() const { return *FSchema; }
  const TXMPNamespaceInfo& NamespaceInfo() const { return FNamespace; }

 private:
  friend class TXMPSchema;
  friend class TXMPPacket;
  friend struct XMPCodec;

  TXMPProperty(TXMPSchema* schema, TXMPProperty* parent, TXMPNamespaceInfo ns, std::string name);
  TXMPProperty& AppendSubProperty(TXMPNamespaceInfo ns, std::string name);
  void Changed();

  TXMPSchema* FSchema;
  TXMPProperty* FParent;
  TXMPNamespaceInfo FNamespace;
  std::string FName;
  TXMPPropertyKind FKind = xpSimple;
  std::string FValue;
  std::vector<std::unique_ptr<TXMPProperty>> FSubProperties;
};

class TXMPSchema {
 public:
  TXMPSchema(const TXMPSchema&) = delete;
  TXMPSchema& operator=(const TXMPSchema&) = delete;
  ~TXMPSchema();

  TXMPNamespace Kind() const { return FKind; }
  const TXMPNamespaceInfo& NamespaceInfo() const { return FNamespace; }
  const std::string& PreferredPrefix() const { return FNamespace.Prefix; }
  const std::string& URI() const { return FNamespace.URI; }
  TXMPPacket& Owner() const { return *FOwner; }

  // Properties in order of addition.
  int PropertyCount() const { return static_cast<int>(FProperties.size()); }
  TXMPProperty& Properties(int index) const;
  TXMPProperty* FindProperty(std::string_view name) const;
  // A new property is simple and empty. Raises EInvalidXMPOperation when the schema has no
  // prefix or the name is empty.
  TXMPProperty& FindOrAddProperty(std::string_view name);
  bool RemoveProperty(std::string_view name);
  void RemoveProperties(std::initializer_list<std::string_view> names);

 private:
  friend class TXMPPacket;
  friend class TXMPProperty;
  friend struct XMPCodec;

  TXMPSchema(TXMPPacket* owner, TXMPNamespaceInfo ns);
  void Changed();

  TXMPPacket* FOwner;
  TXMPNamespaceInfo FNamespace;
  TXMPNamespace FKind;
  std::vector<std::unique_ptr<TXMPProperty>> FProperties;
};

class TXMPPacket {
 public:
  // Called with the packet and the bytes that did not load; when unset, a failed load raises.
  using TLoadErrorEvent = std::function<void(TXMPPacket& sender, std::string_view data)>;
  using TNotifyEvent = std::function<void(TXMPPacket& sender)>;

  TXMPPacket();
  // Schemas point back at their packet, so a packet stays where it was made.
  TXMPPacket(const TXMPPacket&) = delete;
  TXMPPacket& operator=(const TXMPPacket&) = delete;
  ~TXMPPacket();

  // --- Lazy loading ---
  // Drops the current content and keeps `data` (an XMP packet, optionally behind the XMP APP1
  // signature) to be parsed at the first schema access.
  void SetDataToLazyLoad(std::string data);
  bool HasDataToLazyLoad() const { return FDataToLazyLoad.has_value(); }
  // The waiting bytes; empty when nothing waits.
  std::string_view DataToLazyLoad() const;
  // False while data waits to be parsed or unloadable data is kept; otherwise true when there is
  // no schema.
  bool Empty() const;

  // With this set, waiting data that does not load is kept instead of raising: OnLoadError is
  // still called when assigned, SaveToBytes then writes those bytes back unchanged (without the
  // signature), and updates change nothing. A later load or Clear drops them.
  void SetKeepUnloadableData(bool keep) { FKeepUnloadable = keep; }
  bool HoldsUnloadableData() const { return FUnloadable.has_value(); }

  // --- Schemas ---
  // These and every update below parse waiting data first; damaged data then raises
  // EInvalidXMPPacket once (or goes to OnLoadError) and leaves the packet empty.
  TXMPSchema* FindSchema(TXMPNamespace kind);
  TXMPSchema* FindSchema(std::string_view uri);
  // xsUnknown raises EInvalidXMPOperation.
  TXMPSchema& FindOrAddSchema(TXMPNamespace kind);
  TXMPSchema& FindOrAddSchema(std::string_view uri, std::string_view preferred_prefix);
  // Schemas in order of their URI.
  int GetSchemaCount();
  TXMPSchema& Schemas(int index);
  TXMPProperty* FindProperty(TXMPNamespace kind, std::string_view name);

  // --- Updates under the packet's write policy (UpdatePolicy) ---
  // An empty value or xwRemove removes the property (and stops there). xwUpdateIfExists writes
  // only into an existing property; xwAlwaysUpdate creates schema and property. The value is
  // written without trailing blanks, by kind as TXMPProperty::SetValue does; xpStructure raises
  // EInvalidXMPOperation. For the TIFF schema, a simple property whose name does not start with a
  // lower-case letter also updates its all-lower-case twin if that exists (never creating it).
  // Writing what a property already holds is no change.
  void UpdateProperty(TXMPNamespace schema, std::string_view name, TXMPPropertyKind kind,
                      std::string_view value);
  // The number as decimal text, simple.
  void UpdateProperty(TXMPNamespace schema, std::string_view name, int64_t value);
  // Arrays from a list of item texts; an empty list removes the property.
  void UpdateBagProperty(TXMPNamespace schema, std::string_view name,
                         const std::vector<std::string>& items);
  void UpdateSeqProperty(TXMPNamespace schema, std::string_view name,
                         const std::vector<std::string>& items);
  // A missing date removes the property.
  void UpdateDateTimeProperty(TXMPNamespace schema, std::string_view name,
                              const std::optional<TXMPDateTime>& value, bool apply_local_bias);
  // `value` in days since 1899-12-30 (see DecodeDateTimeValue).
  void UpdateDateTimeProperty(TXMPNamespace schema, std::string_view name, double value,
                              bool apply_local_bias);
  bool RemoveProperty(TXMPNamespace schema, std::string_view name);
  void RemoveProperties(TXMPNamespace schema, std::initializer_list<std::string_view> names);

  TXMPWritePolicy UpdatePolicy() const { return FUpdatePolicy; }
  void SetUpdatePolicy(TXMPWritePolicy policy) { FUpdatePolicy = policy; }

  // --- Loading and saving ---
  // Parses a packet (the XMP APP1 signature in front is skipped). On failure the content stays
  // as it was and OnLoadError is called, or EInvalidXMPPacket ("XMP packet is not valid") raised.
  void LoadFromBytes(std::string_view data);
  // The packet as it was read while nothing changed (plus one space unless it ends with one),
  // the waiting bytes while nothing was parsed, otherwise the whole tree laid out anew.
  std::string SaveToBytes() const;
  void SaveToBytes(std::string& out) const;  // appends
  void Clear();

  const std::string& AboutAttributeValue() const { return FAboutAttributeValue; }
  void SetAboutAttributeValue(std::string value);
  // The text as loaded; empty once anything changed.
  const std::string& RawXMLCache() const { return FRawXMLCache; }

  // Fired after every change of the content (not when loading).
  void SetOnChange(TNotifyEvent handler) { FOnChange = std::move(handler); }
  void SetOnLoadError(TLoadErrorEvent handler) { FOnLoadError = std::move(handler); }

 private:
  friend class TXMPSchema;
  friend class TXMPProperty;
  friend struct XMPCodec;

  void NeedData();
  void Changed();
  void DoUpdateProperty(TXMPWritePolicy policy, TXMPNamespace schema, std::string_view name,
                        TXMPPropertyKind kind, std::string_view value);
  void DoUpdateArray(TXMPNamespace schema, std::string_view name, TXMPPropertyKind kind,
                     const std::vector<std::string>& items);
  void LoadError(std::string_view data);
  TXMPSchema& AddSchema(TXMPNamespaceInfo ns);

  std::vector<std::unique_ptr<TXMPSchema>> FSchemas;  // sorted by URI
  std::string FAboutAttributeValue;
  std::optional<std::string> FDataToLazyLoad;
  std::string FRawXMLCache;
  bool FKeepUnloadable = false;
  std::optional<std::string> FUnloadable;
  TXMPWritePolicy FUpdatePolicy = xwUpdateIfExists;
  TLoadErrorEvent FOnLoadError;
  TNotifyEvent FOnChange;
};

}  // namespace exif
