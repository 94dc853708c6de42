// TXMPPacket: parsing, the write policies, the written layout, lazy loading and the pass-through
// of untouched packets, and hostile input.
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "exif/xmp.h"

namespace exif {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Builds XMP text in memory, loads it into TXMPPacket and checks the resulting tree through Dump,
// a text rendering of every schema and property with its namespace, name, kind and simple value.
// Other tests drive the update methods under each write policy and compare saved text byte for
// byte. They also cover pass-through of untouched and lazily loaded data, the change and
// load-error callbacks, date conversion, and rejection of malformed or hostile input with
// EInvalidXMPPacket. SetDataToLazyLoad strips kSignature when the data starts with it.
const std::string kSignature("http://ns.adobe.com/xap/1.0/\0", 29);

std::string Wrap(const std::string& descriptions) {
  // The begin attribute holds the UTF-8 byte order mark, and a blank padding line precedes the end
  // instruction. The text ends right after "?>", so pass-through saves of it gain exactly one
  // trailing blank.
  return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
         "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n" +
         descriptions +
         "</rdf:RDF>\n</x:xmpmeta>\n"
         "                                        \n"
         "<?xpacket end=\"w\"?>";
}

const char* KindName(TXMPPropertyKind kind) {
  switch (kind) {
    case xpSimple:
      return "simple";
    case xpStructure:
      return "struct";
    case xpAltArray:
      return "alt";
    case xpBagArray:
      return "bag";
    case xpSeqArray:
      return "seq";
  }
  // Reached only for a value outside the listed kinds.
  return "?";
}

void DumpProperty(const TXMPProperty& property, int depth, std::string& out) {
  // Every property line carries its own namespace URI. Unnamed array items therefore show two
  // blanks between URI and kind, as in "mm/  struct" below.
  out += std::string(static_cast<size_t>(depth) * 2, ' ') + property.NamespaceInfo().URI + " " +
         property.Name() + " " + KindName(property.Kind());
  // Brackets make leading and trailing blanks in values visible.
  if (property.Kind() == xpSimple) out += " = [" + property.Value() + "]";
  out += "\n";
  for (int i = 0; i < property.SubPropertyCount(); ++i) {
    DumpProperty(property.SubProperties(i), depth + 1, out);
  }
}

// The whole tree as text, for comparing packets.
std::string Dump(TXMPPacket& packet) {
  std::string out;
  // GetSchemaCount also parses waiting lazy data, so Dump works on packets that have not been read
  // yet.
  for (int i = 0; i < packet.GetSchemaCount(); ++i) {
    const TXMPSchema& schema = packet.Schemas(i);
    out += "schema " + schema.URI() + "\n";
    for (int j = 0; j < schema.PropertyCount(); ++j)
      DumpProperty(schema.Properties(j), 1, out);
  }
  // The about value heads the dump, so a change in it also makes two dumps differ.
  return "about [" + packet.AboutAttributeValue() + "]\n" + out;
}

std::vector<std::string> Items(TXMPPacket& packet, TXMPNamespace schema, const char* name) {
  std::vector<std::string> items;
  const TXMPProperty* property = packet.FindProperty(schema, name);
  // A single "<missing>" entry tells an absent property apart from an array with no items.
  if (property == nullptr) return {"<missing>"};
  for (int i = 0; i < property->SubPropertyCount(); ++i) {
    items.push_back(property->SubProperties(i).Value());
  }
  return items;
}

std::string ValueOf(TXMPPacket& packet, TXMPNamespace schema, const char* name) {
  const TXMPProperty* property = packet.FindProperty(schema, name);
  // ReadValue gives text for arrays too: the x-default item of an alt, or the items joined for a
  // bag, as the checks in ReadsEveryFormOfProperty show.
  return property ? property->ReadValue() : "<missing>";
}

// A packet with every form of property the reader knows.
const std::string kRichPacket = Wrap(R"(
 <rdf:Description rdf:about="uuid:faf5bdd5" xmlns:tiff="http://ns.adobe.com/tiff/1.0/"
    xmlns:xmp="http://ns.adobe.com/xap/1.0/" tiff:Make="Canon" xmp:Rating="3">
  <tiff:Model>EOS 5D</tiff:Model>
 </rdf:Description>
 <rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/">
  <dc:title><rdf:Alt><rdf:li xml:lang="x-default">Dunes</rdf:li><rdf:li xml:lang="de-DE">D&#xFC;nen</rdf:li></rdf:Alt></dc:title>
  <dc:subject><rdf:Bag><rdf:li>sand</rdf:li><rdf:li> wind &amp; sun</rdf:li></rdf:Bag></dc:subject>
  <dc:creator><rdf:Seq><rdf:li>Ann</rdf:li></rdf:Seq></dc:creator>
 </rdf:Description>
 <rdf:Description rdf:about="" xmlns:xmpMM="http://ns.adobe.com/xap/1.0/mm/"
    xmlns:stEvt="http://ns.adobe.com/xap/1.0/sType/ResourceEvent#"
    xmlns:stRef="http://ns.adobe.com/xap/1.0/sType/ResourceRef#">
  <xmpMM:History><rdf:Seq>
   <rdf:li rdf:parseType="Resource"><stEvt:action>saved</stEvt:action><stEvt:when>2019-05-01</stEvt:when></rdf:li>
   <rdf:li><rdf:Description stEvt:action="converted"/></rdf:li>
  </rdf:Seq></xmpMM:History>
  <xmpMM:DerivedFrom rdf:parseType="Resource"><stRef:documentID>doc-1</stRef:documentID></xmpMM:DerivedFrom>
 </rdf:Description>
 <rdf:Description about="" xmlns="http://ns.example.com/plain/1.0/"><Flag>yes</Flag></rdf:Description>
)");

TEST(XMPPacket, ReadsEveryFormOfProperty) {
  TXMPPacket packet;
  packet.LoadFromBytes(kRichPacket);
  // Schemas come out sorted by URI rather than in document order. &#xFC; is decoded to its two
  // UTF-8 bytes. Alt items are named by their xml:lang, and an rdf:li wrapping an rdf:Description
  // reads as a structure just like parseType="Resource".
  EXPECT_EQ(Dump(packet),
            "about [uuid:faf5bdd5]\n"
            "schema http://ns.adobe.com/tiff/1.0/\n"
            "  http://ns.adobe.com/tiff/1.0/ Make simple = [Canon]\n"
            "  http://ns.adobe.com/tiff/1.0/ Model simple = [EOS 5D]\n"
            "schema http://ns.adobe.com/xap/1.0/\n"
            "  http://ns.adobe.com/xap/1.0/ Rating simple = [3]\n"
            "schema http://ns.adobe.com/xap/1.0/mm/\n"
            "  http://ns.adobe.com/xap/1.0/mm/ History seq\n"
            "    http://ns.adobe.com/xap/1.0/mm/  struct\n"
            "      http://ns.adobe.com/xap/1.0/sType/ResourceEvent# action simple = [saved]\n"
            "      http://ns.adobe.com/xap/1.0/sType/ResourceEvent# when simple = [2019-05-01]\n"
            "    http://ns.adobe.com/xap/1.0/mm/  struct\n"
            "      http://ns.adobe.com/xap/1.0/sType/ResourceEvent# action simple = [converted]\n"
            "  http://ns.adobe.com/xap/1.0/mm/ DerivedFrom struct\n"
            "    http://ns.adobe.com/xap/1.0/sType/ResourceRef# documentID simple = [doc-1]\n"
            "schema http://ns.example.com/plain/1.0/\n"
            "  http://ns.example.com/plain/1.0/ Flag simple = [yes]\n"
            "schema http://purl.org/dc/elements/1.1/\n"
            "  http://purl.org/dc/elements/1.1/ title alt\n"
            "    http://purl.org/dc/elements/1.1/ x-default simple = [Dunes]\n"
            "    http://purl.org/dc/elements/1.1/ de-DE simple = [D\xC3\xBCnen]\n"
            "  http://purl.org/dc/elements/1.1/ subject bag\n"
            "    http://purl.org/dc/elements/1.1/  simple = [sand]\n"
            "    http://purl.org/dc/elements/1.1/  simple = [ wind & sun]\n"
            "  http://purl.org/dc/elements/1.1/ creator seq\n"
            "    http://purl.org/dc/elements/1.1/  simple = [Ann]\n");
  // A known URI maps to its schema kind; any other URI maps to xsUnknown.
  EXPECT_EQ(packet.FindSchema(xsTIFF)->Kind(), xsTIFF);
  EXPECT_EQ(packet.FindSchema("http://ns.example.com/plain/1.0/")->Kind(), xsUnknown);
  // A namespace without a prefix gets one, so that it can be written back.
  EXPECT_FALSE(packet.FindSchema("http://ns.example.com/plain/1.0/")->PreferredPrefix().empty());
  // Reading an alt gives its x-default item.
  EXPECT_EQ(ValueOf(packet, xsDublinCore, "title"), "Dunes");
  EXPECT_EQ(ValueOf(packet, xsDublinCore, "subject"), "sand, wind & sun");
}

TEST(XMPPacket, ReadsShortStructuresAndResourceValues) {
  TXMPPacket packet;
  packet.LoadFromBytes(Wrap(R"(<rdf:Description rdf:about=""
      xmlns:xmpRights="http://ns.adobe.com/xap/1.0/rights/"
      xmlns:xmpTPg="http://ns.adobe.com/xap/1.0/t/pg/"
      xmlns:stDim="http://ns.adobe.com/xap/1.0/sType/Dimensions#">
    <xmpRights:WebStatement rdf:resource="http://example.com/terms"/>
    <xmpTPg:MaxPageSize stDim:w="4" stDim:h="3"/>
    <xmpTPg:NPages xml:lang="en"> 2 </xmpTPg:NPages>
    </rdf:Description>)"));
  // rdf:resource gives a simple value, and field attributes on an empty property element make a
  // structure. xml:lang on a simple property is dropped, while blanks inside the value are kept.
  EXPECT_EQ(
      Dump(packet),
      "about []\n"
      "schema http://ns.adobe.com/xap/1.0/rights/\n"
      "  http://ns.adobe.com/xap/1.0/rights/ WebStatement simple = [http://example.com/terms]\n"
      "schema http://ns.adobe.com/xap/1.0/t/pg/\n"
      "  http://ns.adobe.com/xap/1.0/t/pg/ MaxPageSize struct\n"
      "    http://ns.adobe.com/xap/1.0/sType/Dimensions# w simple = [4]\n"
      "    http://ns.adobe.com/xap/1.0/sType/Dimensions# h simple = [3]\n"
      "  http://ns.adobe.com/xap/1.0/t/pg/ NPages simple = [ 2 ]\n");
}

TEST(XMPPacket, RewrittenTreeLoadsBackUnchanged) {
  TXMPPacket packet;
  packet.LoadFromBytes(kRichPacket);
  const std::string before = Dump(packet);
  packet.UpdateProperty(xsTIFF, "Model", xpSimple, "EOS 6D");
  // A real change discards the loaded text, so the save below is a fresh layout.
  ASSERT_TRUE(packet.RawXMLCache().empty());
  const std::string saved = packet.SaveToBytes();

  TXMPPacket reloaded;
  reloaded.LoadFromBytes(saved);
  // Setting the old value back must give exactly the dump of the original tree.
  reloaded.UpdateProperty(xsTIFF, "Model", xpSimple, "EOS 5D");
  EXPECT_EQ(Dump(reloaded), before);
  // Fields of another namespace declare it where they stand.
  EXPECT_THAT(saved, HasSubstr("\t\t\t<xmpMM:History>\n"
                               "\t\t\t\t<rdf:Seq>\n"
                               "\t\t\t\t\t<rdf:li>\n"
                               "\t\t\t\t\t\t<rdf:Description>\n"
                               "\t\t\t\t\t\t\t<stEvt:action xmlns:stEvt=\"http://ns.adobe.com/xap/"
                               "1.0/sType/ResourceEvent#\">saved</stEvt:action>\n"));
}

// A packet without its xpacket wrapper is kept as libxml2 writes it, which leaves "<" in a
// namespace name bare; such a packet must still save as something that loads.
TEST(XMPPacket, UnwrappedPacketWithAnEscapedNamespaceNameSavesLoadably) {
  const std::string text =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
      "rdf:about=\"\" xmlns:a=\"http&lt;://x/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "a:b=\"1\" dc:format=\"image/jpeg\"/></rdf:RDF></x:xmpmeta>";
  TXMPPacket packet;
  packet.LoadFromBytes(text);
  const std::string loaded = Dump(packet);
  TXMPPacket reloaded;
  // Saving must produce text the parser accepts, even though the namespace name held an escaped
  // "<".
  ASSERT_NO_THROW(reloaded.LoadFromBytes(packet.SaveToBytes()));
  EXPECT_EQ(Dump(reloaded), loaded);
}

TEST(XMPPacket, WritesTheFixedLayoutWithSchemasInURIOrder) {
  TXMPPacket packet;
  packet.SetUpdatePolicy(xwAlwaysUpdate);
  packet.UpdateProperty(xsDublinCore, "title", xpAltArray, "A <b> & 'c' \"d\"");
  packet.UpdateProperty(xsTIFF, "Make", xpSimple, "Canon \t ");
  packet.UpdateProperty(xsDublinCore, "subject", xpBagArray, "sea;sun; beach");
  packet.UpdateProperty(xsXMPBasic, "Rating", 5);
  // The fixed layout uses an empty begin attribute, one tab per level, and one description per
  // schema in URI order (tiff, then xap, then purl). Trailing blanks in "Canon \t " are trimmed.
  // Quotes and apostrophes are escaped as entities, and the text ends in "?>" followed by one
  // blank, with no padding.
  EXPECT_EQ(packet.SaveToBytes(),
            "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
            "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" VantorExifVersion=\"1.5.1\">\n"
            "\t<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
            "\t\t<rdf:Description rdf:about=\"\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\">\n"
            "\t\t\t<tiff:Make>Canon</tiff:Make>\n"
            "\t\t</rdf:Description>\n"
            "\t\t<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n"
            "\t\t\t<xmp:Rating>5</xmp:Rating>\n"
            "\t\t</rdf:Description>\n"
            "\t\t<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
            "\t\t\t<dc:title>\n"
            "\t\t\t\t<rdf:Alt>\n"
            "\t\t\t\t\t<rdf:li xml:lang=\"x-default\">A &lt;b&gt; &amp; &apos;c&apos; "
            "&quot;d&quot;</rdf:li>\n"
            "\t\t\t\t</rdf:Alt>\n"
            "\t\t\t</dc:title>\n"
            "\t\t\t<dc:subject>\n"
            "\t\t\t\t<rdf:Bag>\n"
            "\t\t\t\t\t<rdf:li>sea</rdf:li>\n"
            "\t\t\t\t\t<rdf:li>sun</rdf:li>\n"
            "\t\t\t\t\t<rdf:li> beach</rdf:li>\n"
            "\t\t\t\t</rdf:Bag>\n"
            "\t\t\t</dc:subject>\n"
            "\t\t</rdf:Description>\n"
            "\t</rdf:RDF>\n"
            "</x:xmpmeta>\n"
            "<?xpacket end=\"w\"?> ");
}

TEST(XMPPacket, EmptyPacketWritesALoadableShell) {
  TXMPPacket packet;
  // A new packet has neither a tree nor waiting data.
  EXPECT_TRUE(packet.Empty());
  TXMPPacket reloaded;
  // Even an empty packet saves a shell that loads back as empty.
  reloaded.LoadFromBytes(packet.SaveToBytes());
  EXPECT_TRUE(reloaded.Empty());
}

TEST(XMPPacket, UntouchedPacketPassesThroughByteForByte) {
  // Waiting data is copied as it came (zero bytes included), without the APP1 signature.
  const std::string packet_text = Wrap(
      "<rdf:Description rdf:about=\"\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" "
      "tiff:Make=\"Canon\"/>\n");
  const std::string with_zeros = packet_text + std::string(3, '\0');
  TXMPPacket packet;
  packet.SetDataToLazyLoad(kSignature + with_zeros);
  EXPECT_FALSE(packet.Empty());
  // Before anything reads it, the waiting data is saved exactly, trailing zeros included, minus
  // the signature.
  EXPECT_EQ(packet.SaveToBytes(), with_zeros);

  // Once read, the text as loaded is written (zero bytes read as blanks), ending in one space.
  EXPECT_EQ(ValueOf(packet, xsTIFF, "Make"), "Canon");
  EXPECT_FALSE(packet.HasDataToLazyLoad());
  // The three zero bytes become three blanks. Since the text already ends in a blank, no further
  // blank is added.
  EXPECT_EQ(packet.SaveToBytes(), packet_text + "   ");
  TXMPPacket no_blank;
  no_blank.LoadFromBytes(packet_text);
  // Text ending without a blank gains exactly one.
  EXPECT_EQ(no_blank.SaveToBytes(), packet_text + " ");

  // Updates that change nothing keep the text too.
  packet.SetUpdatePolicy(xwAlwaysUpdate);
  // Setting the same value, removing an absent property and clearing an absent property with an
  // empty value are all no-ops, so the loaded text survives.
  packet.UpdateProperty(xsTIFF, "Make", xpSimple, "Canon");
  packet.RemoveProperty(xsTIFF, "Model");
  packet.UpdateProperty(xsExif, "UserComment", xpAltArray, "");
  EXPECT_EQ(packet.SaveToBytes(), packet_text + "   ");
}

TEST(XMPPacket, AnUpdateRelaysTheWholePacket) {
  TXMPPacket packet;
  // No signature precedes this data, and lazy loading accepts that too.
  packet.SetDataToLazyLoad(kRichPacket);
  packet.SetUpdatePolicy(xwAlwaysUpdate);
  packet.UpdateProperty(xsTIFF, "Make", xpSimple, "Nikon");
  const std::string saved = packet.SaveToBytes();
  // The empty begin attribute marks a new layout rather than pass-through text.
  EXPECT_TRUE(saved.starts_with("<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"));
  EXPECT_THAT(saved, HasSubstr("<tiff:Make>Nikon</tiff:Make>"));
  // Schemas sorted by URI, each in its own description carrying the packet's about value.
  const std::vector<std::string> order = {
      "http://ns.adobe.com/tiff/1.0/", "http://ns.adobe.com/xap/1.0/",
      "http://ns.adobe.com/xap/1.0/mm/", "http://ns.example.com/plain/1.0/",
      "http://purl.org/dc/elements/1.1/"};
  std::vector<std::string> uris;
  // Every description in the new layout repeats the packet's about value.
  const std::string head = "\t\t<rdf:Description rdf:about=\"uuid:faf5bdd5\" xmlns:";
  for (size_t at = saved.find(head); at != std::string::npos; at = saved.find(head, at + 1)) {
    // Takes the first xmlns URI after the description's opening. This works because each
    // description declares its own schema's namespace first.
    const size_t start = saved.find("=\"", at + head.size()) + 2;
    uris.push_back(saved.substr(start, saved.find("\">\n", start) - start));
  }
  EXPECT_EQ(uris, order);
}

TEST(XMPPacket, UpdateIfExistsLeavesMissingSchemasAndPropertiesAlone) {
  TXMPPacket packet;
  const std::string text = Wrap(
      "<rdf:Description rdf:about=\"\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" "
      "tiff:Make=\"Canon\"/>\n");
  packet.LoadFromBytes(text);
  int changes = 0;
  // The counter records every change notification, so the updates below can be shown to be silent
  // no-ops.
  packet.SetOnChange([&](TXMPPacket&) { ++changes; });
  // xwUpdateIfExists is the default policy for a loaded packet.
  ASSERT_EQ(packet.UpdatePolicy(), xwUpdateIfExists);
  packet.UpdateProperty(xsDublinCore, "title", xpAltArray, "Title");
  packet.UpdateProperty(xsTIFF, "Model", xpSimple, "EOS");
  // None of these targets exists: the Dublin Core schema is absent, and so is tiff:Model.
  packet.UpdateBagProperty(xsDublinCore, "subject", {"a"});
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(packet.FindSchema(xsDublinCore), nullptr);
  // Nothing changed, so the loaded text passes through with one added blank.
  EXPECT_EQ(packet.SaveToBytes(), text + " ");

  // An existing property is updated under this policy and fires exactly one notification.
  packet.UpdateProperty(xsTIFF, "Make", xpSimple, "Nikon");
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(ValueOf(packet, xsTIFF, "Make"), "Nikon");
}

TEST(XMPPacket, EmptyValueRemovesUnderEveryPolicy) {
  for (TXMPWritePolicy policy : {xwAlwaysUpdate, xwUpdateIfExists, xwRemove}) {
    TXMPPacket packet;
    packet.LoadFromBytes(kRichPacket);
    packet.SetUpdatePolicy(policy);
    // An empty value, an empty item list and a nullopt date each remove the property, even under
    // xwAlwaysUpdate.
    packet.UpdateProperty(xsDublinCore, "title", xpAltArray, "");
    packet.UpdateProperty(xsTIFF, "Model", xpSimple, "");
    packet.UpdateBagProperty(xsDublinCore, "subject", {});
    packet.UpdateDateTimeProperty(xsXMPBasic, "Rating", std::nullopt, false);
    EXPECT_EQ(packet.FindProperty(xsDublinCore, "title"), nullptr) << policy;
    EXPECT_EQ(packet.FindProperty(xsTIFF, "Model"), nullptr) << policy;
    EXPECT_EQ(packet.FindProperty(xsDublinCore, "subject"), nullptr) << policy;
    EXPECT_EQ(packet.FindProperty(xsXMPBasic, "Rating"), nullptr) << policy;
    // A property that was not named in any call must survive.
    EXPECT_NE(packet.FindProperty(xsTIFF, "Make"), nullptr) << policy;
  }
}

TEST(XMPPacket, RemovePolicyRemovesWhateverTheValue) {
  TXMPPacket packet;
  packet.LoadFromBytes(kRichPacket);
  packet.SetUpdatePolicy(xwRemove);
  // Under xwRemove, even a nonempty value removes the property.
  packet.UpdateProperty(xsTIFF, "Model", xpSimple, "EOS");
  packet.UpdateProperty(xsExif, "UserComment", xpAltArray, "text");
  EXPECT_EQ(packet.FindProperty(xsTIFF, "Model"), nullptr);
  // Under xwRemove, the missing schema is not created just to remove from it.
  EXPECT_EQ(packet.FindSchema(xsExif), nullptr);
}

TEST(XMPPacket, ArrayValuesSplitAtCommasAndSemicolons) {
  struct Case {
    const char* value;
    std::vector<std::string> items;
  };
  // Commas and semicolons both split. Empty items between separators are kept, but a single
  // trailing separator adds no item. Trailing blanks are trimmed before splitting, so "a; " splits
  // like "a;" and gives one item, while inner blanks such as "b " stay.
  const Case cases[] = {
      {"a, b;;c", {"a", " b", "", "c"}},
      {"sea;sun; beach", {"sea", "sun", " beach"}},
      {"one", {"one"}},
      {"a;", {"a"}},
      {";a", {"", "a"}},
      {"a;;", {"a", ""}},
      {"a; ", {"a"}},  // trailing blanks go first
      {"a,b ,c", {"a", "b ", "c"}},
  };
  for (const Case& c : cases) {
    for (TXMPPropertyKind kind : {xpBagArray, xpSeqArray}) {
      TXMPPacket packet;
      packet.SetUpdatePolicy(xwAlwaysUpdate);
      packet.UpdateProperty(xsDublinCore, "subject", kind, c.value);
      EXPECT_EQ(packet.FindProperty(xsDublinCore, "subject")->Kind(), kind);
      EXPECT_EQ(Items(packet, xsDublinCore, "subject"), c.items) << c.value;
    }
  }
}

TEST(XMPPacket, ArrayUpdateReplacesAllItems) {
  TXMPPacket packet;
  packet.LoadFromBytes(kRichPacket);
  // subject exists, so the default policy updates it, and the two old items are replaced by the
  // single "x".
  packet.UpdateProperty(xsDublinCore, "subject", xpBagArray, "x");
  EXPECT_EQ(Items(packet, xsDublinCore, "subject"), std::vector<std::string>{"x"});
  // Items passed as a list are taken whole, so "Bea, Cy" is not split at its comma.
  packet.UpdateSeqProperty(xsDublinCore, "creator", {"Bea, Cy", "Dan"});
  EXPECT_EQ(Items(packet, xsDublinCore, "creator"), (std::vector<std::string>{"Bea, Cy", "Dan"}));
}

TEST(XMPPacket, AltUpdateSetsTheDefaultLanguageOnly) {
  TXMPPacket packet;
  packet.LoadFromBytes(
      Wrap(R"(<rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:rights><rdf:Alt><rdf:li xml:lang="fr-FR">Droits</rdf:li></rdf:Alt></dc:rights>
    </rdf:Description>)"));
  // Trailing blanks are trimmed. The new x-default item goes first, and the fr-FR item stays.
  packet.UpdateProperty(xsDublinCore, "rights", xpAltArray, "(c) Ann  ");
  const TXMPProperty& rights = *packet.FindProperty(xsDublinCore, "rights");
  ASSERT_EQ(rights.SubPropertyCount(), 2);
  EXPECT_EQ(rights.SubProperties(0).Name(), "x-default");
  EXPECT_EQ(rights.SubProperties(0).Value(), "(c) Ann");
  EXPECT_EQ(rights.SubProperties(1).Name(), "fr-FR");
  EXPECT_EQ(rights.SubProperties(1).Value(), "Droits");
}

TEST(XMPPacket, LowerCaseTiffTwinFollowsButIsNeverCreated) {
  const std::string only_lower = Wrap(
      "<rdf:Description rdf:about=\"\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\">"
      "<tiff:make>old</tiff:make></rdf:Description>");
  {
    TXMPPacket packet;
    packet.LoadFromBytes(only_lower);
    packet.SetUpdatePolicy(xwAlwaysUpdate);
    // With tiff:Make absent, xwAlwaysUpdate creates it and also updates the existing lowercase
    // tiff:make.
    packet.UpdateProperty(xsTIFF, "Make", xpSimple, "Canon");
    EXPECT_EQ(ValueOf(packet, xsTIFF, "Make"), "Canon");
    EXPECT_EQ(ValueOf(packet, xsTIFF, "make"), "Canon");
    // No twin where none was.
    packet.UpdateProperty(xsTIFF, "Model", xpSimple, "EOS");
    EXPECT_EQ(packet.FindProperty(xsTIFF, "model"), nullptr);
    packet.UpdateProperty(xsTIFF, "Orientation", 6);
    EXPECT_EQ(packet.FindProperty(xsTIFF, "orientation"), nullptr);
  }
  {
    // Without tiff:Make, xwUpdateIfExists stops before the twin.
    TXMPPacket packet;
    packet.LoadFromBytes(only_lower);
    // Under xwUpdateIfExists, the absent tiff:Make is not created, and the lowercase field keeps
    // its old value.
    packet.UpdateProperty(xsTIFF, "Make", xpSimple, "Canon");
    EXPECT_EQ(ValueOf(packet, xsTIFF, "make"), "old");
  }
  {
    // Other schemas have no twins.
    TXMPPacket packet;
    packet.LoadFromBytes(
        Wrap("<rdf:Description rdf:about=\"\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\">"
             "<exif:flash>1</exif:flash></rdf:Description>"));
    packet.SetUpdatePolicy(xwAlwaysUpdate);
    // exif:flash is not touched when Flash is written.
    packet.UpdateProperty(xsExif, "Flash", xpSimple, "2");
    EXPECT_EQ(ValueOf(packet, xsExif, "flash"), "1");
  }
}

TEST(XMPPacket, StructureTakesNoSingleValue) {
  TXMPPacket packet;
  packet.SetUpdatePolicy(xwAlwaysUpdate);
  try {
    // The throw comes before anything is created, so the packet stays empty.
    packet.UpdateProperty(xsXMPMediaManagement, "DerivedFrom", xpStructure, "x");
    FAIL() << "no exception";
  } catch (const EInvalidXMPOperation& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a single value to a structure property");
  }
  EXPECT_TRUE(packet.Empty());

  packet.LoadFromBytes(kRichPacket);
  TXMPProperty& derived = *packet.FindProperty(xsXMPMediaManagement, "DerivedFrom");
  // A failed SetValue leaves the structure's one field in place.
  EXPECT_THROW(derived.SetValue("x"), EInvalidXMPOperation);
  EXPECT_EQ(derived.SubPropertyCount(), 1);
}

TEST(XMPPacket, MisuseMessages) {
  TXMPPacket packet;
  packet.SetUpdatePolicy(xwAlwaysUpdate);
  packet.UpdateProperty(xsTIFF, "Make", xpSimple, "Canon");
  TXMPProperty& make = *packet.FindProperty(xsTIFF, "Make");
  const auto message = [](auto&& action) {
    try {
      action();
    } catch (const EInvalidXMPOperation& e) {
      return std::string(e.what());
    }
    return std::string("no exception");
  };
  EXPECT_EQ(message([&] { make.AddSubProperty("x"); }),
            "Property type does not support sub-properties");
  make.SetKind(xpStructure);
  // Once Make is a structure, sub-properties are allowed but must be named.
  EXPECT_EQ(message([&] { make.AddSubProperty(""); }), "Sub-properties must be named");
  // A schema with an empty preferred prefix cannot take new properties, since its items could not
  // be written.
  TXMPSchema& unnamed = packet.FindOrAddSchema("urn:example:unnamed", "");
  EXPECT_EQ(message([&] { unnamed.FindOrAddProperty("p"); }),
            "The schema's PreferredPrefix property must be set before a new item can be added");
}

TEST(XMPPacket, KindChangesKeepOrDropSubProperties) {
  TXMPPacket packet;
  packet.LoadFromBytes(kRichPacket);
  TXMPProperty& subject = *packet.FindProperty(xsDublinCore, "subject");
  // Bag items have no names, so each gets "SubProp" plus its index.
  subject.SetKind(xpStructure);
  ASSERT_EQ(subject.SubPropertyCount(), 2);
  EXPECT_EQ(subject.SubProperties(0).Name(), "SubProp0");
  EXPECT_EQ(subject.SubProperties(1).Name(), "SubProp1");
  EXPECT_EQ(subject.SubProperties(1).Value(), " wind & sun");
  // Structure to array keeps the fields as items, while a simple property drops every
  // sub-property.
  subject.SetKind(xpSeqArray);
  EXPECT_EQ(subject.SubPropertyCount(), 2);
  subject.SetKind(xpSimple);
  EXPECT_EQ(subject.SubPropertyCount(), 0);

  TXMPProperty& creator = *packet.FindProperty(xsDublinCore, "creator");
  creator.SetKind(xpAltArray);
  EXPECT_EQ(creator.SubProperties(0).Name(), "SubProp0");
  // ReadValue of the converted alt gives its only item.
  EXPECT_EQ(creator.ReadValue(), "Ann");

  // Language names that cannot name a field, and repeated ones, are replaced.
  packet.LoadFromBytes(
      Wrap(R"(<rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:title><rdf:Alt><rdf:li xml:lang="x-default">a</rdf:li><rdf:li xml:lang="en US">b</rdf:li>
    <rdf:li xml:lang="x-default">c</rdf:li><rdf:li xml:lang="SubProp2">d</rdf:li></rdf:Alt></dc:title>
    </rdf:Description>)"));
  TXMPProperty& title = *packet.FindProperty(xsDublinCore, "title");
  title.SetKind(xpStructure);
  std::vector<std::string> names;
  for (int i = 0; i < title.SubPropertyCount(); ++i)
    names.push_back(title.SubProperties(i).Name());
  // "x-default" stays. "en US" has a blank and becomes SubProp1, and the repeated x-default
  // becomes SubProp2. The original "SubProp2" now clashes and becomes SubProp3: each replaced name
  // uses the item's own index.
  EXPECT_EQ(names, (std::vector<std::string>{"x-default", "SubProp1", "SubProp2", "SubProp3"}));

  // What a conversion leaves behind still saves and loads.
  TXMPPacket reloaded;
  reloaded.LoadFromBytes(packet.SaveToBytes());
  EXPECT_EQ(Dump(reloaded), Dump(packet));
}

TEST(XMPPacket, DateTimeText) {
  // The integer part counts days and the fraction is the time of day: 0.521354166667 × 86400 =
  // 45045 seconds, which is 12:30:45.
  const std::optional<TXMPDateTime> date = DecodeDateTimeValue(43586.521354166667);
  ASSERT_TRUE(date.has_value());
  EXPECT_EQ(*date, (TXMPDateTime{2019, 5, 1, 12, 30, 45, 0}));
  EXPECT_EQ(FormatXMPDateTime(*date, false), "2019-05-01T12:30:45.000");
  // Milliseconds are always written with three digits, so 7 gives ".007".
  EXPECT_EQ(FormatXMPDateTime({2001, 2, 3, 4, 5, 6, 7}, false), "2001-02-03T04:05:06.007");
  EXPECT_EQ(DecodeDateTimeValue(0.0), (TXMPDateTime{1899, 12, 30, 0, 0, 0, 0}));
  // For negative values the fraction still counts forward within the day: -1.25 is the day before
  // day zero, at 06:00.
  EXPECT_EQ(DecodeDateTimeValue(-1.25), (TXMPDateTime{1899, 12, 29, 6, 0, 0, 0}));
  EXPECT_EQ(DecodeDateTimeValue(-693593.0), (TXMPDateTime{1, 1, 1, 0, 0, 0, 0}));
  // -693593 is the earliest accepted day; anything earlier decodes to nullopt.
  EXPECT_EQ(DecodeDateTimeValue(-700000.0), std::nullopt);

  TXMPPacket packet;
  packet.SetUpdatePolicy(xwAlwaysUpdate);
  packet.UpdateDateTimeProperty(xsXMPBasic, "CreateDate", 43586.521354166667, false);
  EXPECT_EQ(ValueOf(packet, xsXMPBasic, "CreateDate"), "2019-05-01T12:30:45.000");
  // An undecodable date removes the existing value instead of writing one.
  packet.UpdateDateTimeProperty(xsXMPBasic, "CreateDate", -700000.0, false);
  EXPECT_EQ(packet.FindProperty(xsXMPBasic, "CreateDate"), nullptr);
}

TEST(XMPPacket, DateTimeWithLocalBias) {
  const char* old_tz = std::getenv("TZ");
  const std::string saved_tz = old_tz ? old_tz : "";
  const auto with_zone = [](const char* zone, const TXMPDateTime& date) {
    // tzset makes the C library reread TZ, so the offset follows the zone for that call.
    setenv("TZ", zone, 1);
    tzset();
    return FormatXMPDateTime(date, true);
  };
  EXPECT_EQ(with_zone("UTC0", {2019, 5, 1, 12, 0, 0, 0}), "2019-05-01T12:00:00.000+00:00");
  // A POSIX TZ string gives the offset with inverted sign, so "IST-5:30" writes +05:30.
  EXPECT_EQ(with_zone("IST-5:30", {2019, 5, 1, 12, 0, 0, 0}), "2019-05-01T12:00:00.000+05:30");
  // Within one zone, the offset follows daylight saving at the given date: -04:00 in July, -05:00
  // in January.
  EXPECT_EQ(with_zone("EST5EDT,M3.2.0,M11.1.0", {2019, 7, 1, 12, 0, 0, 0}),
            "2019-07-01T12:00:00.000-04:00");
  EXPECT_EQ(with_zone("EST5EDT,M3.2.0,M11.1.0", {2019, 1, 1, 12, 0, 0, 0}),
            "2019-01-01T12:00:00.000-05:00");
  // The caller's TZ is restored, or removed if it was not set, so later tests see the zone they
  // started with.
  if (old_tz) {
    setenv("TZ", saved_tz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(XMPPacket, TextThatXMLCannotCarryIsLeftOut) {
  TXMPPacket packet;
  packet.SetUpdatePolicy(xwAlwaysUpdate);
  packet.UpdateProperty(xsDublinCore, "title", xpAltArray,
                        "a\x01"
                        "b\x1F\tc\xFF"
                        "d & <e>");
  packet.SetAboutAttributeValue("x\"<y>");
  TXMPPacket reloaded;
  reloaded.LoadFromBytes(packet.SaveToBytes());
  // Control bytes other than tab are dropped, the invalid byte FF becomes U+FFFD, and markup
  // characters survive through escaping.
  EXPECT_EQ(ValueOf(reloaded, xsDublinCore, "title"),
            "ab\tc\xEF\xBF\xBD"
            "d & <e>");
  // Quotes and angle brackets in the about value are escaped in its attribute and read back
  // intact.
  EXPECT_EQ(reloaded.AboutAttributeValue(), "x\"<y>");
}

TEST(XMPPacket, PrefixBoundTwiceIsDeclaredWhereItChanges) {
  // "p" names two namespaces: the schema's, and that of a field which itself holds a field of
  // the schema's namespace.
  const std::string text = Wrap(R"(<rdf:Description rdf:about="" xmlns:p="urn:a">
      <p:Outer rdf:parseType="Resource">
        <p:Mid xmlns:p="urn:b" rdf:parseType="Resource"><q:Inner xmlns:q="urn:a">v</q:Inner></p:Mid>
      </p:Outer>
      <rdf:foo xmlns:rdf="urn:c">w</rdf:foo>
    </rdf:Description>)");
  TXMPPacket packet;
  packet.LoadFromBytes(text);
  packet.SetUpdatePolicy(xwAlwaysUpdate);
  // The update forces a new layout, so the rebinding of "p" and "rdf" must be declared afresh
  // where each field stands.
  packet.UpdateProperty(xsTIFF, "Make", xpSimple, "x");
  TXMPPacket reloaded;
  reloaded.LoadFromBytes(packet.SaveToBytes());
  EXPECT_EQ(Dump(reloaded), Dump(packet));
  EXPECT_THAT(Dump(reloaded), HasSubstr("urn:a Inner simple = [v]"));
  // A field whose prefix rebinds "rdf" to another namespace is still an ordinary field, not RDF
  // syntax.
  EXPECT_THAT(Dump(reloaded), HasSubstr("urn:c foo simple = [w]"));
}

TEST(XMPPacket, AmpersandInANamespaceName) {
  TXMPPacket packet;
  packet.LoadFromBytes(Wrap(
      R"(<rdf:Description rdf:about="" xmlns:a="urn:x&amp;y&#38;z"><a:p>v</a:p></rdf:Description>)"));
  // Both the entity and the character reference decode to "&", and schemas are looked up by the
  // decoded URI.
  ASSERT_NE(packet.FindSchema("urn:x&y&z"), nullptr);
  // Changing the about value forces a new layout, in which the "&" must be escaped again.
  packet.SetAboutAttributeValue("changed");
  TXMPPacket reloaded;
  reloaded.LoadFromBytes(packet.SaveToBytes());
  EXPECT_EQ(Dump(reloaded), Dump(packet));
}

TEST(XMPPacket, NamesThatCannotBeWrittenBackAreSkipped) {
  // libxml2 reports these as namespace errors only: a name with a leading colon, and a prefix
  // that was never declared.
  TXMPPacket packet;
  packet.LoadFromBytes(Wrap(R"(<rdf:Description rdf:about="" xmlns="urn:d" xmlns:p="urn:p">
      <:bad>1</:bad><q:undeclared>2</q:undeclared><p:good>3</p:good></rdf:Description>)"));
  // Only p:good survives. The default-namespace schema urn:d ends up with no properties, so it
  // does not appear.
  EXPECT_EQ(Dump(packet),
            "about []\n"
            "schema urn:p\n"
            "  urn:p good simple = [3]\n");
}

TEST(XMPPacket, DuplicatePropertyKeepsTheLaterDefinition) {
  TXMPPacket packet;
  packet.LoadFromBytes(Wrap(R"(
    <rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/" dc:format="a"/>
    <rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/">
      <dc:format>b</dc:format>
      <dc:s rdf:parseType="Resource"><dc:f>1</dc:f></dc:s>
      <dc:s rdf:parseType="Resource"><dc:g>2</dc:g><dc:g>3</dc:g></dc:s>
    </rdf:Description>)"));
  // A later definition replaces an earlier one whole: format's element beats its attribute, the
  // second s drops field f, and the second g within one structure wins.
  EXPECT_EQ(Dump(packet),
            "about []\n"
            "schema http://purl.org/dc/elements/1.1/\n"
            "  http://purl.org/dc/elements/1.1/ format simple = [b]\n"
            "  http://purl.org/dc/elements/1.1/ s struct\n"
            "    http://purl.org/dc/elements/1.1/ g simple = [3]\n");
}

TEST(XMPPacket, ChangeNotification) {
  TXMPPacket packet;
  int changes = 0;
  packet.SetOnChange([&](TXMPPacket& sender) {
    EXPECT_EQ(&sender, &packet);
    ++changes;
  });
  // Lazy loading, parsing and LoadFromBytes are loads, not changes, so they notify nobody.
  packet.SetDataToLazyLoad(kRichPacket);
  packet.GetSchemaCount();
  packet.LoadFromBytes(kRichPacket);
  EXPECT_EQ(changes, 0);
  // After LoadFromBytes, the loaded text is kept for pass-through.
  EXPECT_FALSE(packet.RawXMLCache().empty());

  packet.UpdateProperty(xsTIFF, "Model", xpSimple, "EOS 5D");  // same value
  packet.RemoveProperty(xsTIFF, "Artist");                     // absent
  EXPECT_EQ(changes, 0);
  packet.UpdateProperty(xsTIFF, "Model", xpSimple, "EOS 6D");
  EXPECT_EQ(changes, 1);
  // The first real change fires once and drops the kept text.
  EXPECT_TRUE(packet.RawXMLCache().empty());
  packet.RemoveProperty(xsTIFF, "Model");
  EXPECT_EQ(changes, 2);
  // Clear counts as a change.
  packet.Clear();
  EXPECT_EQ(changes, 3);
  EXPECT_TRUE(packet.Empty());
}

TEST(XMPPacket, BadPacketsAreRejected) {
  // The cases are: empty input, non-XML, xmpmeta without rdf:RDF, a wrong RDF namespace, RDF under
  // a foreign root, a truncated packet, an undefined entity, and an invalid UTF-8 sequence.
  const std::string cases[] = {
      "",
      "not xml at all",
      "<?xpacket begin=\"\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>",
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"urn:wrong\"/></x:xmpmeta>",
      "<other><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/></other>",
      kRichPacket.substr(0, kRichPacket.size() / 2),
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">&undefined;</rdf:RDF></x:xmpmeta>",
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\xC3\x28</rdf:RDF></x:xmpmeta>",
  };
  for (const std::string& text : cases) {
    TXMPPacket packet;
    // Loading a good packet first lets the last check show that a failed load leaves the previous
    // tree intact.
    packet.LoadFromBytes(kRichPacket);
    const std::string before = Dump(packet);
    try {
      packet.LoadFromBytes(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const EInvalidXMPPacket& e) {
      EXPECT_STREQ(e.what(), "XMP packet is not valid");
    }
    EXPECT_EQ(Dump(packet), before);
  }
}

TEST(XMPPacket, MinimalPacketsAreAccepted) {
  // A bare rdf:RDF root and an x:xapmeta root are both accepted as empty packets.
  for (const char* text :
       {"<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/>",
        "<x:xapmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/></x:xapmeta>"}) {
    TXMPPacket packet;
    EXPECT_NO_THROW(packet.LoadFromBytes(text)) << text;
    EXPECT_TRUE(packet.Empty());
    // Without the packet wrapper the parser's own text is kept.
    EXPECT_THAT(packet.SaveToBytes(), HasSubstr("<rdf:RDF"));
  }
}

TEST(XMPPacket, LoadErrorHandlerReplacesTheException) {
  TXMPPacket packet;
  std::string reported;
  // With a handler set, a failed load calls it instead of throwing. The handler receives the data
  // without the signature.
  packet.SetOnLoadError([&](TXMPPacket&, std::string_view data) { reported = data; });
  packet.LoadFromBytes(kSignature + "<broken");
  EXPECT_EQ(reported, "<broken");
}

TEST(XMPPacket, DamagedWaitingDataFailsAtFirstAccessOnly) {
  TXMPPacket packet;
  packet.SetDataToLazyLoad(kSignature + "<?xpacket begin=\"\"?><x:xmpmeta");
  // Empty is false while damaged data is still waiting, because nothing has parsed it yet.
  EXPECT_FALSE(packet.Empty());
  packet.SetUpdatePolicy(xwAlwaysUpdate);
  // The first access parses the waiting data and throws.
  EXPECT_THROW(packet.UpdateProperty(xsTIFF, "Make", xpSimple, "Canon"), EInvalidXMPPacket);
  // The waiting data is gone; the packet works from empty now.
  EXPECT_TRUE(packet.Empty());
  packet.UpdateProperty(xsTIFF, "Make", xpSimple, "Canon");
  EXPECT_EQ(packet.GetSchemaCount(), 1);
}

TEST(XMPPacket, HostilePacketsFailWithTheMessage) {
  const std::string rdf_open =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
      "rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">";
  const std::string rdf_close = "</rdf:Description></rdf:RDF></x:xmpmeta>";

  // Each of 30 entity levels holds four copies of the one before, so l29 would expand to 4^29
  // (about 2.9e17) copies of "ha".
  std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE x:xmpmeta [\n<!ENTITY l0 \"ha\">\n";
  for (int i = 1; i < 30; ++i) {
    const std::string previous = "&l" + std::to_string(i - 1) + ";";
    laughs += "<!ENTITY l" + std::to_string(i) + " \"" + previous + previous + previous + previous +
              "\">\n";
  }
  laughs += "]>\n" + rdf_open + "<dc:format>&l29;</dc:format>" + rdf_close;

  // The next three inputs pull in an external general entity, an external parameter entity and an
  // external DTD subset.
  const std::string external =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE x:xmpmeta [<!ENTITY pw SYSTEM "
      "\"file:///etc/passwd\">]>\n" +
      rdf_open + "<dc:format>&pw;</dc:format>" + rdf_close;
  const std::string parameter =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE x:xmpmeta [<!ENTITY % p SYSTEM "
      "\"http://127.0.0.1:9/x.dtd\"> %p;]>\n" +
      rdf_open + rdf_close;
  const std::string external_dtd =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE x:xmpmeta SYSTEM \"file:///etc/passwd\">\n" + rdf_open +
      rdf_close;

  // 10000 nested structures must be refused.
  std::string deep_xml = rdf_open;
  for (int i = 0; i < 10000; ++i)
    deep_xml += "<dc:a rdf:parseType=\"Resource\">";
  for (int i = 0; i < 10000; ++i)
    deep_xml += "</dc:a>";
  deep_xml += rdf_close;

  // Deep enough for a property tree that could not be written and read again, yet well within
  // the XML parser's own limit.
  std::string deep_tree = rdf_open;
  for (int i = 0; i < 150; ++i)
    deep_tree += "<dc:a rdf:parseType=\"Resource\">";
  for (int i = 0; i < 150; ++i)
    deep_tree += "</dc:a>";
  deep_tree += rdf_close;

  // Attributes cost libxml2 quadratic time; far more than any real packet has are refused.
  std::string attributes = rdf_open + "<dc:s rdf:parseType=\"Resource\"><dc:f";
  // 20000 attributes on a single element.
  for (int i = 0; i < 20000; ++i)
    attributes += " dc:a" + std::to_string(i) + "='1'";
  attributes += "/></dc:s>" + rdf_close;

  for (const std::string* text : std::vector<const std::string*>{
           &laughs, &external, &parameter, &external_dtd, &deep_xml, &deep_tree, &attributes}) {
    TXMPPacket packet;
    // Each input gets a packet header in front and is loaded lazily, so the refusal happens at
    // first access.
    packet.SetDataToLazyLoad("<?xpacket begin=\"\"?>" + *text);
    try {
      packet.GetSchemaCount();
      ADD_FAILURE() << "accepted: " << text->substr(0, 200);
    } catch (const EInvalidXMPPacket& e) {
      EXPECT_STREQ(e.what(), "XMP packet is not valid");
    }
    // After a refusal, the packet is empty and its saved shell carries nothing that an external
    // reference could have pulled in.
    EXPECT_TRUE(packet.Empty());
    EXPECT_THAT(packet.SaveToBytes(), Not(HasSubstr("root:")));
  }

  // A tree as deep as the writer can carry loads, saves and loads again.
  std::string deep_ok = rdf_open;
  // 99 levels loads and round-trips while 150 levels is refused, so the accepted depth lies
  // between these two counts.
  for (int i = 0; i < 99; ++i)
    deep_ok += "<dc:a rdf:parseType=\"Resource\">";
  for (int i = 0; i < 99; ++i)
    deep_ok += "</dc:a>";
  deep_ok += rdf_close;
  TXMPPacket packet;
  packet.LoadFromBytes(deep_ok);
  packet.SetUpdatePolicy(xwAlwaysUpdate);
  packet.UpdateProperty(xsTIFF, "Make", xpSimple, "x");
  TXMPPacket reloaded;
  EXPECT_NO_THROW(reloaded.LoadFromBytes(packet.SaveToBytes()));
}

TEST(XMPPacket, AttributeCountSkipsCommentsAndQuotedValues) {
  // 30000 "=" signs sit in a comment, a processing instruction, a quoted value and CDATA. None of
  // them may count toward the attribute limit that refuses the 20000-attribute input above.
  const std::string many(30000, '=');
  TXMPPacket packet;
  packet.LoadFromBytes(Wrap("<!-- " + many + " --><?pi " + many + " ?>" +
                            "<rdf:Description rdf:about=\"" + many +
                            "\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" dc:format='a=b'>"
                            "<dc:title><![CDATA[" +
                            many + "]]></dc:title></rdf:Description>"));
  // "=" inside a single-quoted attribute value is part of the value.
  EXPECT_EQ(ValueOf(packet, xsDublinCore, "format"), "a=b");
  EXPECT_EQ(ValueOf(packet, xsDublinCore, "title"), many);
}

TEST(XMPPacket, PacketsParseOnSeveralThreadsAtOnce) {
  TXMPPacket reference;
  reference.LoadFromBytes(kRichPacket);
  const std::string expected = Dump(reference);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, so the counters need no locking.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        TXMPPacket packet;
        packet.SetDataToLazyLoad(kRichPacket);
        if (Dump(packet) != expected) ++failures[t];
        TXMPPacket bad;
        // The empty handler turns the rejection into a silent failure, so the thread does not
        // throw; the packet must still end up empty.
        bad.SetOnLoadError([](TXMPPacket&, std::string_view) {});
        bad.LoadFromBytes("<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>");
        if (!bad.Empty()) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace exif
