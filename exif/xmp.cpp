/*
 * Implements the XMP tree: a packet owns schemas kept sorted by URI, a schema owns properties, a
 * property owns sub-properties. Every change climbs Changed() from property to schema to packet,
 * which empties the raw text cache and fires OnChange. Waiting bytes are parsed by NeedData on the
 * first schema access, and bytes that fail are either kept verbatim or reported. The Update* calls
 * apply the write policy, write trimmed text by property kind and skip writes that change nothing.
 * SaveToBytes uses kept bytes, then the raw cache, then waiting bytes, and only then lays out the
 * tree through XMPCodec.
 */
#include "exif/xmp.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <set>
#include <utility>

#include "exif/xmp_codec.h"

namespace exif {

namespace {

constexpr char kStructureValueError[] = "Cannot assign a single value to a structure property";
constexpr char kUnnamedError[] = "Sub-properties must be named";
constexpr char kNoSubPropertiesError[] = "Property type does not support sub-properties";
constexpr char kNoPrefixError[] =
    "The schema's PreferredPrefix property must be set before a new item can be added";
constexpr char kUnknownSchemaError[] = "A schema of an unknown namespace needs its URI";
constexpr char kXDefault[] = "x-default";
// The XMP APP1 signature: the XMP basic namespace URI and one zero byte.
constexpr std::string_view kSignature{"http://ns.adobe.com/xap/1.0/\0", 29};

// Indexed directly by TXMPNamespace, so entries must stay in the enum's order; the size of
// xsUnknown + 1 leaves the last, empty entry for xsUnknown.
const std::array<TXMPNamespaceInfo, xsUnknown + 1> kNamespaces = {{
    {"rdf", "http://www.w3.org/1999/02/22-rdf-syntax-ns#"},
    {"crs", "http://ns.adobe.com/camera-raw-settings/1.0/"},
    {"xmpG", "http://ns.adobe.com/xap/1.0/g/"},
    {"stDim", "http://ns.adobe.com/xap/1.0/sType/Dimensions#"},
    {"dc", "http://purl.org/dc/elements/1.1/"},
    {"stFnt", "http://ns.adobe.com/xap/1.0/sType/Font#"},
    {"exif", "http://ns.adobe.com/exif/1.0/"},
    {"aux", "http://ns.adobe.com/exif/1.0/aux/"},
    {"Iptc4xmpCore", "http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/"},
    {"stJob", "http://ns.adobe.com/xap/1.0/sType/Job#"},
    {"MicrosoftPhoto", "http://ns.microsoft.com/photo/1.0/"},
    {"pdf", "http://ns.adobe.com/pdf/1.3/"},
    {"photoshop", "http://ns.adobe.com/photoshop/1.0/"},
    {"stEvt", "http://ns.adobe.com/xap/1.0/sType/ResourceEvent#"},
    {"stRef", "http://ns.adobe.com/xap/1.0/sType/ResourceRef#"},
    {"xmpGImg", "http://ns.adobe.com/xap/1.0/g/img/"},
    {"tiff", "http://ns.adobe.com/tiff/1.0/"},
    {"stVer", "http://ns.adobe.com/xap/1.0/sType/Version#"},
    {"xmp", "http://ns.adobe.com/xap/1.0/"},
    {"xmpBJ", "http://ns.adobe.com/xap/1.0/bj/"},
    {"xmpDM", "http://ns.adobe.com/xmp/1.0/DynamicMedia/"},
    {"xmpMM", "http://ns.adobe.com/xap/1.0/mm/"},
    {"xmpTPg", "http://ns.adobe.com/xap/1.0/t/pg/"},
    {"xmpRights", "http://ns.adobe.com/xap/1.0/rights/"},
    {"", ""},
}};

// Drops every trailing byte at or below space, control characters and NUL included; the unsigned
// cast keeps bytes above 127 from counting as blanks.
std::string_view TrimRight(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ')
    text.remove_suffix(1);
  return text;
}

// Only ASCII A to Z change; every other byte, UTF-8 included, is copied as is.
std::string AsciiLower(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

// Every piece ended by "," or ";" is an item, even an empty one; the rest after the last
// separator only when it is not empty.
std::vector<std::string> SplitArrayValue(std::string_view value) {
  // For example "a,,b;" gives "a", "", "b", and "a, b" gives "a" and " b" since pieces keep their
  // spaces; an empty value gives no items.
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == ',' || value[i] == ';') {
      pieces.emplace_back(value.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < value.size()) pieces.emplace_back(value.substr(start));
  return pieces;
}

// Days since 1970-01-01 to a proleptic Gregorian date.
void CivilFromDays(int64_t days, int& year, int& month, int& day) {
  // Traced for 0: days 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, so day 1, month 1 and
  // year 369 + 1600 + 1 = 1970.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

}  // namespace

const TXMPNamespaceInfo& XMPNamespaceInfo(TXMPNamespace kind) {
  if (kind < xsRDF || kind > xsUnknown) kind = xsUnknown;
  return kNamespaces[kind];
}

TXMPNamespace XMPNamespaceFromURI(std::string_view uri) {
  for (int i = xsRDF; i < xsUnknown; ++i) {
    if (kNamespaces[i].URI == uri) return static_cast<TXMPNamespace>(i);
  }
  return xsUnknown;
}

std::optional<TXMPDateTime> DecodeDateTimeValue(double value) {
  // 0001-01-01 and 9999-12-31 as day counts from 1899-12-30.
  if (!std::isfinite(value) || value < -693593.0 || value >= 2958466.0) return std::nullopt;
  int64_t days = static_cast<int64_t>(std::trunc(value));
  // The fraction's magnitude is used, so a negative value still counts its time forward: -1.25
  // gives day -1 (1899-12-29) at 06:00.
  int64_t ms = std::llround(std::fabs(value - static_cast<double>(days)) * 86400000.0);
  // Rounding to whole milliseconds can reach a full day when the fraction is within half a
  // millisecond of 1; that rolls over to 00:00:00.000 of the next day.
  if (ms >= 86400000) {
    ms -= 86400000;
    ++days;
  }
  TXMPDateTime result;
  // Subtracting 25569 rebases the count from 1899-12-30 to the 1970-01-01 start CivilFromDays
  // takes; for example 1.5 gives 1899-12-31 12:00:00.000.
  CivilFromDays(days - 25569, result.Year, result.Month, result.Day);
  result.Hour = static_cast<int>(ms / 3600000);
  result.Minute = static_cast<int>(ms / 60000 % 60);
  result.Second = static_cast<int>(ms / 1000 % 60);
  result.Millisecond = static_cast<int>(ms % 1000);
  return result;
}

std::string FormatXMPDateTime(const TXMPDateTime& value, bool apply_local_bias) {
  char text[96];
  // The precision pads with zeros, so year 5 prints as 0005; a negative snprintf result yields
  // empty text instead of a bad length.
  int length = std::snprintf(text, sizeof text, "%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3d", value.Year,
                             value.Month, value.Day, value.Hour, value.Minute, value.Second,
                             value.Millisecond);
  std::string result(text, static_cast<size_t>(std::max(length, 0)));
  if (apply_local_bias) {
    std::tm local{};
    local.tm_year = value.Year - 1900;
    local.tm_mon = value.Month - 1;
    local.tm_mday = value.Day;
    local.tm_hour = value.Hour;
    local.tm_min = value.Minute;
    local.tm_sec = value.Second;
    // With -1, mktime decides whether daylight saving applied, so the offset is the one at that
    // date, not today's.
    local.tm_isdst = -1;
    long offset = 0;  // seconds east of UTC
    // If mktime fails the offset stays 0 and the suffix is +00:00. Otherwise, for example, -19800
    // seconds gives 330 minutes and "-05:30".
    if (std::mktime(&local) != static_cast<std::time_t>(-1)) offset = local.tm_gmtoff;
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    length = std::snprintf(text, sizeof text, "%s%.2ld:%.2ld", offset < 0 ? "-" : "+", minutes / 60,
                           minutes % 60);
    result.append(text, static_cast<size_t>(std::max(length, 0)));
  }
  return result;
}

// --- TXMPProperty ---

TXMPProperty::TXMPProperty(TXMPSchema* schema, TXMPProperty* parent, TXMPNamespaceInfo ns,
                           std::string name)
    : FSchema(schema), FParent(parent), FNamespace(std::move(ns)), FName(std::move(name)) {}

TXMPProperty::~TXMPProperty() = default;

void TXMPProperty::Changed() {
  FSchema->Changed();
}

// Sub-properties survive moves among the non-simple kinds; only entering simple drops them and
// only leaving simple drops the value. The same kind returns without a notification.
void TXMPProperty::SetKind(TXMPPropertyKind kind) {
  if (kind == FKind) return;
  const TXMPPropertyKind old = FKind;
  FKind = kind;
  if (kind == xpSimple) {
    FSubProperties.clear();
  } else {
    if (old == xpSimple) FValue.clear();
    if (kind == xpAltArray) {
      for (size_t i = 0; i < FSubProperties.size(); ++i) {
        if (FSubProperties[i]->FName.empty()) {
          // Names use the item's index, so an unnamed second item becomes SubProp1 even when the
          // first item has a name.
          FSubProperties[i]->FName = "SubProp" + std::to_string(i);
        }
      }
    } else if (kind == xpStructure) {
      // Fields are elements, each named once: an item name that cannot be one (empty, a
      // language such as "en US", a repeat) becomes "SubProp<index>" as well.
      std::set<std::pair<std::string, std::string>> used;
      for (size_t i = 0; i < FSubProperties.size(); ++i) {
        TXMPProperty& sub = *FSubProperties[i];
        // Names count as taken per namespace URI and name, checked in order, so the first holder
        // keeps a name and later repeats are renamed; if SubProp<i> is taken too, underscores are
        // appended until free, as in SubProp1_.
        if (!XMPCodec::IsFieldName(sub.FName) || used.count({sub.FNamespace.URI, sub.FName}) != 0) {
          sub.FName = "SubProp" + std::to_string(i);
          while (used.count({sub.FNamespace.URI, sub.FName}) != 0)
            sub.FName += '_';
        }
        used.insert({sub.FNamespace.URI, sub.FName});
      }
    }
  }
  Changed();
}

void TXMPProperty::SetValue(std::string_view value) {
  switch (FKind) {
    case xpSimple:
      // Equal text is no change and fires nothing.
      if (FValue != value) {
        FValue = value;
        Changed();
      }
      break;
    case xpStructure:
      throw EInvalidXMPOperation(kStructureValueError);
    case xpAltArray: {
      // An x-default item is found wherever it sits; a missing one is created at the front and
      // reported.
      TXMPProperty* item = FindSubProperty(kXDefault);
      if (item == nullptr) {
        // The default language leads an alternative array.
        FSubProperties.insert(
            FSubProperties.begin(),
            std::unique_ptr<TXMPProperty>(new TXMPProperty(FSchema, this, FNamespace, kXDefault)));
        item = FSubProperties.front().get();
        Changed();
      }
      // Forces the item to simple, in case it was loaded as another kind, so the text always lands
      // in its value.
      item->SetKind(xpSimple);
      item->SetValue(value);
      break;
    }
    case xpBagArray:
    case xpSeqArray: {
      std::vector<std::string> pieces = SplitArrayValue(value);
      // Items are compared one to one with the pieces; for example items a and b against "a;b"
      // match, so nothing changes or fires.
      bool same = pieces.size() == FSubProperties.size();
      for (size_t i = 0; same && i < pieces.size(); ++i) {
        const TXMPProperty& item = *FSubProperties[i];
        same = item.FKind == xpSimple && item.FValue == pieces[i];
      }
      if (same) return;
      // Any difference rebuilds the whole list; AppendSubProperty does not notify, so one Changed
      // covers all items.
      FSubProperties.clear();
      for (std::string& piece : pieces)
        AppendSubProperty(FNamespace, {}).FValue = std::move(piece);
      Changed();
      break;
    }
  }
}

std::string TXMPProperty::ReadValue() const {
  switch (FKind) {
    case xpSimple:
      return FValue;
    case xpStructure:
      return {};
    case xpAltArray: {
      // x-default wins wherever it sits; otherwise the first item, read recursively by its own
      // kind.
      if (const TXMPProperty* item = FindSubProperty(kXDefault)) return item->ReadValue();
      return FSubProperties.empty() ? std::string() : FSubProperties.front()->ReadValue();
    }
    case xpBagArray:
    case xpSeqArray: {
      std::string result;
      for (size_t i = 0; i < FSubProperties.size(); ++i) {
        if (i > 0) result += ',';
        result += FSubProperties[i]->ReadValue();
      }
      return result;
    }
  }
  return {};
}

TXMPProperty& TXMPProperty::SubProperties(int index) const {
  return *FSubProperties.at(static_cast<size_t>(index));
}

TXMPProperty* TXMPProperty::FindSubProperty(std::string_view name) const {
  for (const auto& sub : FSubProperties) {
    if (sub->FName == name) return sub.get();
  }
  return nullptr;
}

TXMPProperty& TXMPProperty::AddSubProperty(std::string_view name) {
  // A structure returns an existing field of that name without reporting a change; arrays accept
  // any name, repeats and empty names included.
  if (FKind == xpSimple) throw EInvalidXMPOperation(kNoSubPropertiesError);
  if (FKind == xpStructure) {
    if (name.empty()) throw EInvalidXMPOperation(kUnnamedError);
    if (TXMPProperty* existing = FindSubProperty(name)) return *existing;
  }
  TXMPProperty& sub = AppendSubProperty(FNamespace, std::string(name));
  Changed();
  return sub;
}

bool TXMPProperty::RemoveSubProperty(std::string_view name) {
  for (auto it = FSubProperties.begin(); it != FSubProperties.end(); ++it) {
    if ((*it)->FName == name) {
      // Only the first match goes; later sub-properties of the same name stay.
      FSubProperties.erase(it);
      Changed();
      return true;
    }
  }
  return false;
}

// Does not notify: callers report once after all appends.
TXMPProperty& TXMPProperty::AppendSubProperty(TXMPNamespaceInfo ns, std::string name) {
  FSubProperties.push_back(std::unique_ptr<TXMPProperty>(
      new TXMPProperty(FSchema, this, std::move(ns), std::move(name))));
  return *FSubProperties.back();
}

// --- TXMPSchema ---

TXMPSchema::TXMPSchema(TXMPPacket* owner, TXMPNamespaceInfo ns)
    : FOwner(owner), FNamespace(std::move(ns)), FKind(XMPNamespaceFromURI(FNamespace.URI)) {}

TXMPSchema::~TXMPSchema() = default;

void TXMPSchema::Changed() {
  FOwner->Changed();
}

TXMPProperty& TXMPSchema::Properties(int index) const {
  return *FProperties.at(static_cast<size_t>(index));
}

TXMPProperty* TXMPSchema::FindProperty(std::string_view name) const {
  for (const auto& property : FProperties) {
    if (property->FName == name) return property.get();
  }
  return nullptr;
}

TXMPProperty& TXMPSchema::FindOrAddProperty(std::string_view name) {
  if (TXMPProperty* existing = FindProperty(name)) return *existing;
  // The prefix check comes after the lookup, so existing properties stay reachable in a schema
  // without a prefix.
  if (FNamespace.Prefix.empty()) throw EInvalidXMPOperation(kNoPrefixError);
  if (name.empty()) throw EInvalidXMPOperation(kUnnamedError);
  FProperties.push_back(std::unique_ptr<TXMPProperty>(
      new TXMPProperty(this, nullptr, FNamespace, std::string(name))));
  Changed();
  return *FProperties.back();
}

bool TXMPSchema::RemoveProperty(std::string_view name) {
  for (auto it = FProperties.begin(); it != FProperties.end(); ++it) {
    if ((*it)->FName == name) {
      FProperties.erase(it);
      Changed();
      return true;
    }
  }
  return false;
}

void TXMPSchema::RemoveProperties(std::initializer_list<std::string_view> names) {
  for (std::string_view name : names)
    RemoveProperty(name);
}

// --- TXMPPacket ---

TXMPPacket::TXMPPacket() = default;
TXMPPacket::~TXMPPacket() = default;

void TXMPPacket::Changed() {
  // With the cache empty, SaveToBytes lays the tree out anew instead of repeating the loaded text.
  FRawXMLCache.clear();
  if (FOnChange) FOnChange(*this);
}

void TXMPPacket::SetDataToLazyLoad(std::string data) {
  FSchemas.clear();
  FAboutAttributeValue.clear();
  FRawXMLCache.clear();
  FUnloadable.reset();
  FDataToLazyLoad = std::move(data);
}

std::string_view TXMPPacket::DataToLazyLoad() const {
  return FDataToLazyLoad ? std::string_view(*FDataToLazyLoad) : std::string_view();
}

bool TXMPPacket::Empty() const {
  return !FDataToLazyLoad && !FUnloadable && FSchemas.empty();
}

void TXMPPacket::NeedData() {
  if (!FDataToLazyLoad) return;
  // The bytes are moved out and the optional reset before parsing, so a failed parse is not
  // retried on the next lookup.
  const std::string data = std::move(*FDataToLazyLoad);
  FDataToLazyLoad.reset();
  if (!FKeepUnloadable) {
    LoadFromBytes(data);
    return;
  }
  std::string_view packet = data;
  if (packet.starts_with(kSignature)) packet.remove_prefix(kSignature.size());
  // On failure the bytes after the signature are kept and OnLoadError, if set, is told; nothing is
  // raised in this mode.
  if (XMPCodec::Parse(*this, packet)) return;
  FUnloadable = std::string(packet);
  if (FOnLoadError) FOnLoadError(*this, packet);
}

TXMPSchema* TXMPPacket::FindSchema(TXMPNamespace kind) {
  NeedData();
  if (kind < xsRDF || kind >= xsUnknown) return nullptr;
  return FindSchema(kNamespaces[kind].URI);
}

TXMPSchema* TXMPPacket::FindSchema(std::string_view uri) {
  NeedData();
  auto it = std::lower_bound(
      FSchemas.begin(), FSchemas.end(), uri,
      [](const auto& schema, std::string_view key) { return schema->URI() < key; });
  return it != FSchemas.end() && (*it)->URI() == uri ? it->get() : nullptr;
}

TXMPSchema& TXMPPacket::AddSchema(TXMPNamespaceInfo ns) {
  auto it = std::lower_bound(
      FSchemas.begin(), FSchemas.end(), ns.URI,
      [](const auto& schema, const std::string& key) { return schema->URI() < key; });
  // Inserting at the lower bound keeps FSchemas sorted for the binary search in FindSchema. No
  // duplicate check and no notification here: FindOrAddSchema looks up first and reports the
  // change.
  it = FSchemas.insert(it, std::unique_ptr<TXMPSchema>(new TXMPSchema(this, std::move(ns))));
  return **it;
}

TXMPSchema& TXMPPacket::FindOrAddSchema(TXMPNamespace kind) {
  if (kind < xsRDF || kind >= xsUnknown) throw EInvalidXMPOperation(kUnknownSchemaError);
  return FindOrAddSchema(kNamespaces[kind].URI, kNamespaces[kind].Prefix);
}

TXMPSchema& TXMPPacket::FindOrAddSchema(std::string_view uri, std::string_view preferred_prefix) {
  if (TXMPSchema* existing = FindSchema(uri)) return *existing;
  TXMPNamespaceInfo ns{std::string(preferred_prefix), std::string(uri)};
  // An empty preferred prefix takes the known namespace's prefix for that URI; an unknown URI
  // leaves it empty, and FindOrAddProperty then refuses new properties there.
  if (ns.Prefix.empty()) ns.Prefix = XMPNamespaceInfo(XMPNamespaceFromURI(uri)).Prefix;
  TXMPSchema& schema = AddSchema(std::move(ns));
  Changed();
  return schema;
}

int TXMPPacket::GetSchemaCount() {
  NeedData();
  return static_cast<int>(FSchemas.size());
}

TXMPSchema& TXMPPacket::Schemas(int index) {
  NeedData();
  return *FSchemas.at(static_cast<size_t>(index));
}

TXMPProperty* TXMPPacket::FindProperty(TXMPNamespace kind, std::string_view name) {
  TXMPSchema* schema = FindSchema(kind);
  return schema ? schema->FindProperty(name) : nullptr;
}

void TXMPPacket::UpdateProperty(TXMPNamespace schema, std::string_view name, TXMPPropertyKind kind,
                                std::string_view value) {
  DoUpdateProperty(FUpdatePolicy, schema, name, kind, value);
}

void TXMPPacket::UpdateProperty(TXMPNamespace schema, std::string_view name, int64_t value) {
  DoUpdateProperty(FUpdatePolicy, schema, name, xpSimple, std::to_string(value));
}

void TXMPPacket::DoUpdateProperty(TXMPWritePolicy policy, TXMPNamespace schema,
                                  std::string_view name, TXMPPropertyKind kind,
                                  std::string_view value) {
  NeedData();
  // Kept unloadable bytes make every update a no-op, so they are saved back exactly as read.
  if (FUnloadable) return;
  // Removal happens under every policy; an empty value never creates anything.
  if (policy == xwRemove || value.empty()) {
    RemoveProperty(schema, name);
    return;
  }
  TXMPProperty* property = nullptr;
  // Any policy but xwAlwaysUpdate needs the property to exist already; otherwise the call ends
  // with no change.
  if (policy != xwAlwaysUpdate) {
    property = FindProperty(schema, name);
    if (property == nullptr) return;
  }
  // Refused before anything is created or changed.
  if (kind == xpStructure) throw EInvalidXMPOperation(kStructureValueError);
  // Only xwAlwaysUpdate arrives here without a property; schema and property are created as
  // needed.
  if (property == nullptr) property = &FindOrAddSchema(schema).FindOrAddProperty(name);
  property->SetKind(kind);
  // Trailing blanks are cut before SetValue, so "abc  " is stored as "abc" and rewriting it is no
  // change.
  property->SetValue(TrimRight(value));
  // Other software writes lower-case twins of the TIFF names; they follow but are never created.
  if (schema == xsTIFF && kind == xpSimple && !name.empty() &&
      !(name[0] >= 'a' && name[0] <= 'z')) {
    const std::string lower = AsciiLower(name);
    if (lower != name) {
      // The twin is updated under xwUpdateIfExists when the caller's policy was xwAlwaysUpdate, so
      // it is never created. The recursion ends at once, because the twin already equals its
      // lower-case form; the value is trimmed again inside.
      DoUpdateProperty(policy == xwAlwaysUpdate ? xwUpdateIfExists : policy, schema, lower, kind,
                       value);
    }
  }
}

void TXMPPacket::DoUpdateArray(TXMPNamespace schema, std::string_view name, TXMPPropertyKind kind,
                               const std::vector<std::string>& items) {
  NeedData();
  if (FUnloadable) return;
  // The same policy rules as DoUpdateProperty, but items are not trimmed and there is no TIFF
  // twin.
  if (FUpdatePolicy == xwRemove || items.empty()) {
    RemoveProperty(schema, name);
    return;
  }
  TXMPProperty* property = FindProperty(schema, name);
  if (property == nullptr) {
    if (FUpdatePolicy != xwAlwaysUpdate) return;
    property = &FindOrAddSchema(schema).FindOrAddProperty(name);
  }
  property->SetKind(kind);
  // The list is compared item by item; an unchanged list fires nothing here, though SetKind above
  // may already have reported a change of kind.
  bool same = property->FSubProperties.size() == items.size();
  for (size_t i = 0; same && i < items.size(); ++i) {
    const TXMPProperty& item = *property->FSubProperties[i];
    same = item.FKind == xpSimple && item.FValue == items[i];
  }
  if (same) return;
  property->FSubProperties.clear();
  for (const std::string& text : items) {
    property->AppendSubProperty(property->FNamespace, {}).FValue = text;
  }
  Changed();
}

void TXMPPacket::UpdateBagProperty(TXMPNamespace schema, std::string_view name,
                                   const std::vector<std::string>& items) {
  DoUpdateArray(schema, name, xpBagArray, items);
}

void TXMPPacket::UpdateSeqProperty(TXMPNamespace schema, std::string_view name,
                                   const std::vector<std::string>& items) {
  DoUpdateArray(schema, name, xpSeqArray, items);
}

void TXMPPacket::UpdateDateTimeProperty(TXMPNamespace schema, std::string_view name,
                                        const std::optional<TXMPDateTime>& value,
                                        bool apply_local_bias) {
  // A missing date removes the property under every policy, as an empty value would.
  if (!value) {
    RemoveProperty(schema, name);
    return;
  }
  DoUpdateProperty(FUpdatePolicy, schema, name, xpSimple,
                   FormatXMPDateTime(*value, apply_local_bias));
}

void TXMPPacket::UpdateDateTimeProperty(TXMPNamespace schema, std::string_view name, double value,
                                        bool apply_local_bias) {
  UpdateDateTimeProperty(schema, name, DecodeDateTimeValue(value), apply_local_bias);
}

bool TXMPPacket::RemoveProperty(TXMPNamespace schema, std::string_view name) {
  TXMPSchema* found = FindSchema(schema);
  return found != nullptr && found->RemoveProperty(name);
}

void TXMPPacket::RemoveProperties(TXMPNamespace schema,
                                  std::initializer_list<std::string_view> names) {
  for (std::string_view name : names)
    RemoveProperty(schema, name);
}

void TXMPPacket::LoadFromBytes(std::string_view data) {
  if (data.starts_with(kSignature)) data.remove_prefix(kSignature.size());
  if (!XMPCodec::Parse(*this, data)) {
    LoadError(data);
    return;
  }
  // FUnloadable is dropped only after a successful parse.
  FUnloadable.reset();
}

void TXMPPacket::LoadError(std::string_view data) {
  // Without a handler a failed load raises; with one, the handler is told and the load simply
  // returns.
  if (!FOnLoadError) throw EInvalidXMPPacket("XMP packet is not valid");
  FOnLoadError(*this, data);
}

std::string TXMPPacket::SaveToBytes() const {
  std::string out;
  SaveToBytes(out);
  return out;
}

void TXMPPacket::SaveToBytes(std::string& out) const {
  // Precedence: kept unloadable bytes, then the loaded text while unchanged, then unparsed waiting
  // bytes, and only then a fresh layout.
  if (FUnloadable) {
    out += *FUnloadable;
    return;
  }
  if (!FRawXMLCache.empty()) {
    out += FRawXMLCache;
    // One trailing space is added unless present, so "abc" saves as "abc ".
    if (FRawXMLCache.back() != ' ') out += ' ';
    return;
  }
  if (FDataToLazyLoad) {
    std::string_view data = *FDataToLazyLoad;
    if (data.starts_with(kSignature)) data.remove_prefix(kSignature.size());
    out += data;
    return;
  }
  XMPCodec::Write(*this, out);
}

void TXMPPacket::Clear() {
  // Notifies only when something was actually dropped, so clearing an empty packet stays silent.
  const bool had_content = !FSchemas.empty() || FDataToLazyLoad || !FRawXMLCache.empty() ||
                           !FAboutAttributeValue.empty() || FUnloadable;
  FUnloadable.reset();
  FSchemas.clear();
  FAboutAttributeValue.clear();
  FDataToLazyLoad.reset();
  FRawXMLCache.clear();
  if (had_content) Changed();
}

void TXMPPacket::SetAboutAttributeValue(std::string value) {
  NeedData();
  if (value == FAboutAttributeValue) return;
  FAboutAttributeValue = std::move(value);
  Changed();
}

}  // namespace exif
