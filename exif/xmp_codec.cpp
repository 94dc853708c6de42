#include "exif/xmp_codec.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlversion.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/text.h"
#include "exif/metadata_block.h"
#include "exif/xmp.h"

namespace exif {

namespace {

constexpr char kRDFNamespace[] = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr char kXMLNamespace[] = "http://www.w3.org/XML/1998/namespace";
constexpr char kMetaNamespace[] = "adobe:ns:meta/";

// A structure level is written as two elements (the property and its rdf:Description). Bounding
// the nesting keeps every written packet within the parser's own depth limit, so whatever loads
// can be saved and loaded again.
constexpr int kMaxPropertyDepth = 100;

std::string_view View(const xmlChar* text) {
  return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

struct XmlStringFree {
  void operator()(xmlChar* text) const { xmlFree(text); }
};
struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct ParserFree {
  void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};
using XmlString = std::unique_ptr<xmlChar, XmlStringFree>;

void InitParserOnce() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

// Far more attributes (namespace declarations included) on one element than any real packet
// carries; libxml2 handles them in time quadratic in their number.
constexpr int kMaxAttributes = 10000;

thread_local bool refused = false;

// Entity definitions (and with them entity bombs and external entities) live in a document type
// declaration. An XMP packet never has one, so parsing ends right there.
void StopAtDoctype(void* user_data, const xmlChar*, const xmlChar*, const xmlChar*) {
  refused = true;
  xmlStopParser(static_cast<xmlParserCtxtPtr>(user_data));
}

// libxml2 has checked and stored the attributes of a start tag (in quadratic time) before any
// handler sees them, so they are counted on the bytes first: '=' outside quoted values, one per
// attribute. Comments, CDATA sections and processing instructions are skipped; after anything
// else starting with "<!" the parser refuses the packet by itself.
bool AttributeCountsWithinLimit(std::string_view text) {
  const size_t end = text.size();
  size_t pos = 0;
  const auto skip_past = [&](std::string_view marker) {
    const size_t at = text.find(marker, pos);
    pos = at == std::string_view::npos ? end : at + marker.size();
  };
  while ((pos = text.find('<', pos)) != std::string_view::npos) {
    ++pos;
    const std::string_view rest = text.substr(pos);
    if (rest.starts_with("!--")) {
      skip_past("-->");
    } else if (rest.starts_with("![CDATA[")) {
      skip_past("]]>");
    } else if (rest.starts_with("!")) {
      return true;
    } else if (rest.starts_with("?")) {
      skip_past("?>");
    } else {
      int attributes = 0;
      while (pos < end && text[pos] != '>' && text[pos] != '<') {
        const char c = text[pos++];
        if (c == '"' || c == '\'') {
          skip_past(std::string_view(&c, 1));
        } else if (c == '=' && ++attributes > kMaxAttributes) {
          return false;
        }
      }
    }
  }
  return true;
}

#if LIBXML_VERSION >= 21200
void IgnoreError(void*, const xmlError*) {}
#else
void IgnoreError(void*, xmlErrorPtr) {}
#endif

bool IsNameStart(char32_t c) {
  return (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || c == 0x200C || c == 0x200D ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) ||
         (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

}  // namespace

bool XMPCodec::IsFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (size_t pos = 0; pos < name.size();) {
    const size_t start = pos;
    const char32_t c = common::DecodeUtf8(name, pos);
    if (c == 0xFFFD && name.substr(start, pos - start) != "\xEF\xBF\xBD") return false;
    if (IsNameStart(c)) continue;
    if (start == 0) return false;
    if (!(c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
          (c >= 0x300 && c <= 0x36F) || c == 0x203F || c == 0x2040)) {
      return false;
    }
  }
  return true;
}

namespace {

bool InNamespace(const xmlNode* node, const char* uri) {
  return node->ns != nullptr && View(node->ns->href) == uri;
}

bool IsRDF(const xmlNode* node, std::string_view name) {
  return node->type == XML_ELEMENT_NODE && InNamespace(node, kRDFNamespace) &&
         View(node->name) == name;
}

std::string Attribute(xmlNode* node, const char* name, const char* ns) {
  XmlString value(ns ? xmlGetNsProp(node, BAD_CAST name, BAD_CAST ns)
                     : xmlGetNoNsProp(node, BAD_CAST name));
  return std::string(View(value.get()));
}

bool HasAttribute(xmlNode* node, const char* name, const char* ns) {
  return (ns ? xmlHasNsProp(node, BAD_CAST name, BAD_CAST ns)
             : xmlHasNsProp(node, BAD_CAST name, nullptr)) != nullptr;
}

// rdf:RDF as the root, or as a child of x:xmpmeta (x:xapmeta in older packets).
xmlNode* FindRDF(xmlNode* root) {
  if (root == nullptr) return nullptr;
  if (IsRDF(root, "RDF")) return root;
  const std::string_view name = View(root->name);
  if (name != "xmpmeta" && name != "xapmeta") return nullptr;
  for (xmlNode* child = root->children; child != nullptr; child = child->next) {
    if (IsRDF(child, "RDF")) return child;
  }
  return nullptr;
}

// libxml2 keeps an ampersand in a namespace declaration as the reference "&#38;" (it does so for
// every attribute value it has not decoded; namespace names are never decoded afterwards).
std::string NamespaceURI(const xmlNs* ns) {
  std::string uri(View(ns->href));
  for (size_t at = uri.find("&#38;"); at != std::string::npos; at = uri.find("&#38;", at + 1)) {
    uri.replace(at, 5, "&");
  }
  return uri;
}

bool IsNamespaceUsable(const xmlNs* ns) {
  if (ns == nullptr || ns->href == nullptr || *ns->href == 0) return false;
  return View(ns->href) != kXMLNamespace;
}

bool HasElementChild(const xmlNode* node) {
  for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) return true;
  }
  return false;
}

bool HasPropertyAttribute(const xmlNode* node) {
  for (const xmlAttr* attr = node->properties; attr != nullptr; attr = attr->next) {
    if (IsNamespaceUsable(attr->ns) && View(attr->ns->href) != kRDFNamespace) return true;
  }
  return false;
}

}  // namespace

class XMPCodec::Reader {
 public:
  explicit Reader(TXMPPacket& packet) : packet_(packet) {}

  bool Load(xmlNode* rdf) {
    bool first = true;
    for (xmlNode* node = rdf->children; node != nullptr; node = node->next) {
      if (!IsRDF(node, "Description")) continue;
      if (first) {
        first = false;
        if (HasAttribute(node, "about", kRDFNamespace)) {
          about_ = Attribute(node, "about", kRDFNamespace);
        } else {
          about_ = Attribute(node, "about", nullptr);
        }
      }
      if (!LoadMembers(node, nullptr, 0)) return false;
    }
    return true;
  }

  void Commit(std::string raw_xml) {
    std::sort(schemas_.begin(), schemas_.end(),
              [](const auto& a, const auto& b) { return a->URI() < b->URI(); });
    packet_.FSchemas = std::move(schemas_);
    packet_.FAboutAttributeValue = std::move(about_);
    packet_.FDataToLazyLoad.reset();
    packet_.FRawXMLCache = std::move(raw_xml);
  }

 private:
  // One prefix per namespace URI. A prefix that cannot be written back as it stands (the default
  // namespace, or "rdf" bound elsewhere) becomes the known one, or a made-up one.
  const TXMPNamespaceInfo& NamespaceOf(const xmlNs* ns) {
    std::string uri = NamespaceURI(ns);
    auto found = namespaces_.find(uri);
    if (found != namespaces_.end()) return found->second;
    std::string prefix(View(ns->prefix));
    if (!IsFieldName(prefix) || prefix == "xml" || prefix == "xmlns" ||
        (prefix == "rdf" && uri != kRDFNamespace)) {
      prefix = XMPNamespaceInfo(XMPNamespaceFromURI(uri)).Prefix;
      if (prefix.empty()) prefix = "ns" + std::to_string(++made_up_prefixes_);
    }
    TXMPNamespaceInfo info{std::move(prefix), uri};
    return namespaces_.emplace(std::move(uri), std::move(info)).first->second;
  }

  static std::string Key(const void* owner, const TXMPNamespaceInfo& ns, std::string_view name) {
    std::string key = std::to_string(reinterpret_cast<uintptr_t>(owner));
    key += '|';
    key += ns.URI;
    key += '|';
    key += name;
    return key;
  }

  // A property given twice keeps the later definition.
  void Reset(TXMPProperty& property) {
    Forget(property);
    property.FKind = xpSimple;
    property.FValue.clear();
    property.FSubProperties.clear();
  }

  void Forget(const TXMPProperty& property) {
    for (const auto& sub : property.FSubProperties) {
      properties_.erase(Key(&property, sub->FNamespace, sub->FName));
      Forget(*sub);
    }
  }

  TXMPProperty& TopLevel(const TXMPNamespaceInfo& ns, std::string_view name) {
    TXMPSchema*& schema = schema_index_[ns.URI];
    if (schema == nullptr) {
      schemas_.push_back(std::unique_ptr<TXMPSchema>(new TXMPSchema(&packet_, ns)));
      schema = schemas_.back().get();
    }
    const std::string key = Key(schema, ns, name);
    if (auto found = properties_.find(key); found != properties_.end()) {
      Reset(*found->second);
      return *found->second;
    }
    schema->FProperties.push_back(std::unique_ptr<TXMPProperty>(
        new TXMPProperty(schema, nullptr, schema->FNamespace, std::string(name))));
    TXMPProperty* property = schema->FProperties.back().get();
    properties_.emplace(key, property);
    return *property;
  }

  TXMPProperty& Field(TXMPProperty& parent, const TXMPNamespaceInfo& ns, std::string_view name) {
    const std::string key = Key(&parent, ns, name);
    if (auto found = properties_.find(key); found != properties_.end()) {
      Reset(*found->second);
      return *found->second;
    }
    TXMPProperty* field = &parent.AppendSubProperty(ns, std::string(name));
    properties_.emplace(key, field);
    return *field;
  }

  // Attributes and child elements of an rdf:Description (or of a parseType="Resource" element):
  // properties of their schemas at the top, fields of `parent` below.
  bool LoadMembers(xmlNode* node, TXMPProperty* parent, int depth) {
    for (xmlAttr* attr = node->properties; attr != nullptr; attr = attr->next) {
      if (!IsNamespaceUsable(attr->ns) || View(attr->ns->href) == kRDFNamespace ||
          !IsFieldName(View(attr->name))) {
        continue;
      }
      const TXMPNamespaceInfo& ns = NamespaceOf(attr->ns);
      const std::string_view name = View(attr->name);
      TXMPProperty& property = parent ? Field(*parent, ns, name) : TopLevel(ns, name);
      XmlString value(xmlNodeListGetString(node->doc, attr->children, 1));
      property.FValue = View(value.get());
    }
    for (xmlNode* child = node->children; child != nullptr; child = child->next) {
      // Names libxml2 let through despite a namespace error cannot be written back.
      if (child->type != XML_ELEMENT_NODE || !IsNamespaceUsable(child->ns) ||
          !IsFieldName(View(child->name))) {
        continue;
      }
      const TXMPNamespaceInfo& ns = NamespaceOf(child->ns);
      const std::string_view name = View(child->name);
      TXMPProperty& property = parent ? Field(*parent, ns, name) : TopLevel(ns, name);
      if (!LoadProperty(child, property, depth + 1)) return false;
    }
    return true;
  }

  bool LoadProperty(xmlNode* node, TXMPProperty& property, int depth) {
    if (depth > kMaxPropertyDepth) return false;
    if (Attribute(node, "parseType", kRDFNamespace) == "Resource") {
      property.FKind = xpStructure;
      return LoadMembers(node, &property, depth);
    }
    for (xmlNode* child = node->children; child != nullptr; child = child->next) {
      if (child->type != XML_ELEMENT_NODE || !InNamespace(child, kRDFNamespace)) continue;
      const std::string_view name = View(child->name);
      if (name == "Description") {
        property.FKind = xpStructure;
        return LoadMembers(child, &property, depth);
      }
      TXMPPropertyKind kind;
      if (name == "Alt") {
        kind = xpAltArray;
      } else if (name == "Bag") {
        kind = xpBagArray;
      } else if (name == "Seq") {
        kind = xpSeqArray;
      } else {
        continue;
      }
      property.FKind = kind;
      for (xmlNode* li = child->children; li != nullptr; li = li->next) {
        if (!IsRDF(li, "li")) continue;
        std::string item_name;
        if (kind == xpAltArray) item_name = Attribute(li, "lang", kXMLNamespace);
        TXMPProperty& item = property.AppendSubProperty(property.FNamespace, std::move(item_name));
        if (!LoadProperty(li, item, depth + 1)) return false;
      }
      return true;
    }
    // An element without content but with property attributes is the short form of a
    // structure, and rdf:resource holds a URI value; both are common in real packets.
    XmlString content(xmlNodeGetContent(node));
    const std::string_view text = View(content.get());
    const bool blank = text.find_first_not_of(" \t\r\n") == std::string_view::npos;
    if (blank && !HasElementChild(node) && HasPropertyAttribute(node)) {
      property.FKind = xpStructure;
      return LoadMembers(node, &property, depth);
    }
    property.FKind = xpSimple;
    if (blank && HasAttribute(node, "resource", kRDFNamespace)) {
      property.FValue = Attribute(node, "resource", kRDFNamespace);
    } else {
      property.FValue = text;
    }
    return true;
  }

  TXMPPacket& packet_;
  std::vector<std::unique_ptr<TXMPSchema>> schemas_;
  std::unordered_map<std::string, TXMPSchema*> schema_index_;
  std::unordered_map<std::string, TXMPProperty*> properties_;
  std::unordered_map<std::string, TXMPNamespaceInfo> namespaces_;
  std::string about_;
  int made_up_prefixes_ = 0;
};

class XMPCodec::Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void Packet(const TXMPPacket& packet) {
    out_ += "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
    out_ += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" VantorExifVersion=\"1.5.1\">\n";
    out_ += "\t<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
    for (const auto& schema : packet.FSchemas) {
      out_ += "\t\t<rdf:Description rdf:about=\"";
      Escaped(packet.FAboutAttributeValue);
      out_ += "\" xmlns:";
      out_ += schema->PreferredPrefix();
      out_ += "=\"";
      Escaped(schema->URI());
      out_ += "\">\n";
      scope_.assign({{"x", kMetaNamespace},
                     {"rdf", kRDFNamespace},
                     {schema->PreferredPrefix(), schema->URI()}});
      for (const auto& property : schema->FProperties) {
        Property(*property, 3, schema->URI(), xpStructure);
      }
      out_ += "\t\t</rdf:Description>\n";
    }
    out_ += "\t</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?> ";
  }

 private:
  // The five XML entities; characters XML cannot carry at all are left out, and broken UTF-8
  // becomes U+FFFD, so that the packet always parses again.
  void Escaped(std::string_view text) {
    for (size_t pos = 0; pos < text.size();) {
      const unsigned char c = static_cast<unsigned char>(text[pos]);
      if (c >= 0x80) {
        const char32_t cp = common::DecodeUtf8(text, pos);
        if (cp != 0xFFFE && cp != 0xFFFF) common::AppendUtf8(out_, cp);
        continue;
      }
      ++pos;
      switch (c) {
        case '<':
          out_ += "&lt;";
          break;
        case '>':
          out_ += "&gt;";
          break;
        case '&':
          out_ += "&amp;";
          break;
        case '\'':
          out_ += "&apos;";
          break;
        case '"':
          out_ += "&quot;";
          break;
        default:
          if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') out_ += static_cast<char>(c);
          break;
      }
    }
  }

  std::string_view Bound(std::string_view prefix) const {
    for (auto it = scope_.rbegin(); it != scope_.rend(); ++it) {
      if (it->first == prefix) return it->second;
    }
    return {};
  }

  // `container` is the kind of the enclosing property; xpStructure also stands for the schema.
  void Property(const TXMPProperty& property, int indent, std::string_view schema_uri,
                TXMPPropertyKind container) {
    const size_t scope_size = scope_.size();
    std::string name;
    out_.append(static_cast<size_t>(indent), '\t');
    out_ += '<';
    if (container == xpStructure) {
      const TXMPNamespaceInfo& ns = property.FNamespace;
      name = ns.Prefix + ':' + property.FName;
      out_ += name;
      // Also declared where an enclosing element bound the prefix to another namespace.
      if (ns.URI != schema_uri || Bound(ns.Prefix) != ns.URI) {
        out_ += " xmlns:";
        out_ += ns.Prefix;
        out_ += "=\"";
        Escaped(ns.URI);
        out_ += '"';
        scope_.emplace_back(ns.Prefix, ns.URI);
      }
    } else {
      name = "rdf:li";
      out_ += name;
      if (container == xpAltArray) {
        out_ += " xml:lang=\"";
        Escaped(property.FName);
        out_ += '"';
      }
    }
    out_ += '>';
    if (property.FKind == xpSimple) {
      Escaped(property.FValue);
    } else {
      const char* tag = property.FKind == xpStructure  ? "Description"
                        : property.FKind == xpAltArray ? "Alt"
                        : property.FKind == xpBagArray ? "Bag"
                                                       : "Seq";
      out_ += '\n';
      out_.append(static_cast<size_t>(indent + 1), '\t');
      out_ += "<rdf:";
      out_ += tag;
      out_ += ">\n";
      for (const auto& sub : property.FSubProperties) {
        Property(*sub, indent + 2, schema_uri, property.FKind);
      }
      out_.append(static_cast<size_t>(indent + 1), '\t');
      out_ += "</rdf:";
      out_ += tag;
      out_ += ">\n";
      out_.append(static_cast<size_t>(indent), '\t');
    }
    out_ += "</";
    out_ += name;
    out_ += ">\n";
    scope_.resize(scope_size);
  }

  std::string& out_;
  std::vector<std::pair<std::string_view, std::string_view>> scope_;
};

namespace {

// The well-formed document of `text`, or none. `converted`: the text was turned into UTF-8 from
// another encoding, so the encoding it declares is ignored.
std::unique_ptr<xmlDoc, DocFree> ReadDocument(const std::string& text, bool converted = false) {
  InitParserOnce();
  std::unique_ptr<xmlParserCtxt, ParserFree> ctxt(xmlNewParserCtxt());
  if (ctxt == nullptr || ctxt->sax == nullptr) throw std::bad_alloc();
  // Both handlers belong to this parser only; no global libxml2 state is touched.
  ctxt->sax->internalSubset = StopAtDoctype;
  ctxt->sax->serror = IgnoreError;
  refused = false;
  // No network, no DTD loading, no entity substitution, default size and depth limits.
  std::unique_ptr<xmlDoc, DocFree> doc(
      xmlCtxtReadMemory(ctxt.get(), text.data(), static_cast<int>(text.size()), nullptr,
                        converted ? "UTF-8" : nullptr,
                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                            (converted ? XML_PARSE_IGNORE_ENC : 0)));
  if (doc == nullptr || std::exchange(refused, false) || !ctxt->wellFormed) return nullptr;
  return doc;
}

}  // namespace

bool XMPCodec::Parse(TXMPPacket& packet, std::string_view data) {
  // UTF-16 and UTF-32 packets are read as UTF-8 text; their own declaration of the encoding must
  // then not count.
  bool converted = false;
  std::string text = XMPTextAsUtf8(data, &converted);
  // Zero bytes (padding some writers leave inside the packet) count as blanks.
  std::replace(text.begin(), text.end(), '\0', ' ');
  if (text.empty() || text.size() > static_cast<size_t>(INT_MAX)) return false;
  if (!AttributeCountsWithinLimit(text)) return false;

  const std::unique_ptr<xmlDoc, DocFree> doc = ReadDocument(text, converted);
  if (doc == nullptr) return false;
  xmlNode* rdf = FindRDF(xmlDocGetRootElement(doc.get()));
  if (rdf == nullptr) return false;

  Reader reader(packet);
  if (!reader.Load(rdf)) return false;
  std::string raw_xml;
  // A transcoded text may still declare its old encoding; the parser's own text does not.
  if (!converted && text.starts_with("<?xpacket ")) {
    raw_xml = std::move(text);
  } else {
    xmlChar* dump = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(doc.get(), &dump, &size, "UTF-8");
    XmlString hold(dump);
    if (dump != nullptr && size > 0) raw_xml.assign(reinterpret_cast<const char*>(dump), size);
    // libxml2 writes namespace names without escaping them: one that held "&lt;" comes out
    // with a bare "<". Such a text would not load again, so the tree is written instead.
    if (!raw_xml.empty() && ReadDocument(raw_xml) == nullptr) raw_xml.clear();
  }
  reader.Commit(std::move(raw_xml));
  return true;
}

void XMPCodec::Write(const TXMPPacket& packet, std::string& out) {
  Writer(out).Packet(packet);
}

}  // namespace exif
