// Hostile bytes for the XMP reader. Whatever loads is read in full, edited, saved, and must load
// again to the same tree.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "exif/xmp.h"

namespace {

// Line breaks and tabs in attribute values (about, languages, namespace names) read back as
// blanks, and every line break in text as a line feed.
std::string Normalized(std::string text, bool attribute) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') continue;
      c = '\n';
    }
    if (attribute && (c == '\n' || c == '\t')) c = ' ';
    out += c;
  }
  return out;
}

size_t read_sink = 0;

// Array items are written as rdf:li, so only a structure field keeps its namespace and only a
// field or an alternative's item its name.
void Dump(const exif::TXMPProperty& property, exif::TXMPPropertyKind container, std::string& out) {
  if (container == exif::xpStructure) out += Normalized(property.NamespaceInfo().URI, true);
  out += '|';
  if (container == exif::xpStructure || container == exif::xpAltArray) {
    out += Normalized(property.Name(), true);
  }
  out += '|' + std::to_string(property.Kind()) + '|' + Normalized(property.Value(), false) + '\n';
  read_sink += property.ReadValue().size();
  for (int i = 0; i < property.SubPropertyCount(); ++i) {
    if (&property.SubProperties(i).Schema() != &property.Schema() ||
        property.SubProperties(i).ParentProperty() != &property) {
      std::abort();
    }
    Dump(property.SubProperties(i), property.Kind(), out);
  }
  out += "end\n";
}

std::string Dump(exif::TXMPPacket& packet) {
  std::string out = Normalized(packet.AboutAttributeValue(), true) + '\n';
  for (int i = 0; i < packet.GetSchemaCount(); ++i) {
    const exif::TXMPSchema& schema = packet.Schemas(i);
    out += "schema " + Normalized(schema.URI(), true) + ' ' + std::to_string(schema.Kind()) + '\n';
    for (int j = 0; j < schema.PropertyCount(); ++j)
      Dump(schema.Properties(j), exif::xpStructure, out);
  }
  return out;
}

[[noreturn]] void Fail(const char* what, const std::string& a, const std::string& b) {
  std::fprintf(stderr, "%s\n--- first ---\n%s\n--- second ---\n%s\n", what, a.c_str(), b.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  exif::TXMPPacket packet;
  packet.SetDataToLazyLoad(input);
  if (packet.Empty()) std::abort();
  try {
    packet.GetSchemaCount();
  } catch (const exif::EInvalidXMPPacket&) {
    if (!packet.Empty()) std::abort();
    return 0;
  }
  const std::string loaded = Dump(packet);

  // Untouched, the packet is written as it was read.
  exif::TXMPPacket cached;
  cached.LoadFromBytes(packet.SaveToBytes());
  if (Dump(cached) != loaded) Fail("cached text reads differently", loaded, Dump(cached));

  packet.SetUpdatePolicy(exif::xwAlwaysUpdate);
  packet.UpdateProperty(exif::xsTIFF, "Make", exif::xpSimple, "Fuzz & <Co> \"'");
  packet.UpdateProperty(exif::xsDublinCore, "subject", exif::xpBagArray, "a, b;;c");
  packet.UpdateProperty(exif::xsDublinCore, "title", exif::xpAltArray, "title");
  packet.UpdateProperty(exif::xsDublinCore, "creator", exif::xpSeqArray, "x;y");
  packet.UpdateProperty(exif::xsExif, "UserComment", exif::xpAltArray, "");
  packet.UpdateProperty(exif::xsXMPBasic, "Rating", 3);
  packet.SetUpdatePolicy(exif::xwUpdateIfExists);
  packet.UpdateProperty(exif::xsTIFF, "Model", exif::xpSimple, "model");
  packet.UpdateProperty(exif::xsDublinCore, "rights", exif::xpAltArray, "rights");
  packet.SetUpdatePolicy(exif::xwRemove);
  packet.UpdateProperty(exif::xsTIFF, "Software", exif::xpSimple, "x");
  // Change the kind of the first property of every schema, keeping what a kind change keeps.
  for (int i = 0; i < packet.GetSchemaCount(); ++i) {
    exif::TXMPSchema& schema = packet.Schemas(i);
    if (schema.PropertyCount() == 0) continue;
    exif::TXMPProperty& first = schema.Properties(0);
    first.SetKind(static_cast<exif::TXMPPropertyKind>((first.Kind() + i + 1) % 5));
  }

  const std::string edited = Dump(packet);
  const std::string saved = packet.SaveToBytes();
  exif::TXMPPacket reloaded;
  try {
    reloaded.LoadFromBytes(saved);
  } catch (const exif::EInvalidXMPPacket&) {
    Fail("saved packet does not load", input, saved);
  }
  if (Dump(reloaded) != edited) Fail("saved packet reads differently", edited, Dump(reloaded));
  return 0;
}
