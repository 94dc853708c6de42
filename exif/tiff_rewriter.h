// Writing a new TIFF structure from a parsed one. A client callback sees every output directory
// and may add, replace or drop tags and sub-directories; strips, tiles and the JPEG thumbnail are
// copied across and their offsets rewritten; a maker note keeps its offset.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "exif/stream.h"
#include "exif/tiff.h"

namespace exif {

class TTiffDirectoryRewriter;

// The client's hook into a rewrite.
class ITiffRewriteCallback {
 public:
  virtual ~ITiffRewriteCallback() = default;
  // Called once per output directory before any source tag is taken over: the only moment at
  // which the rewriter accepts AddTag, AddSubDirectory and IgnoreDirectory.
  virtual void AddTagsToWrite(TTiffDirectoryRewriter& rewriter) = 0;
  // Called for every source tag that would be copied; setting `keep` to false drops it.
  virtual void KeepSourceTag(const ITiffDirectory& source, uint16_t tag_id, uint16_t data_type,
                             bool& keep) = 0;
};

// One output directory. Made by RewriteTiffStream (and by AddSubDirectory); lives for one
// rewrite.
class TTiffDirectoryRewriter {
  struct Context;
  class Key {
    friend class TTiffDirectoryRewriter;
    friend void RewriteTiffStream(TStream&, TStream&, ITiffRewriteCallback*);
    Key() = default;
  };

 public:
  TTiffDirectoryRewriter(Key, Context& context, TTiffDirectoryRewriter* parent,
                         const ITiffDirectory& source, ITiffRewriteCallback* callback, int depth);
  ~TTiffDirectoryRewriter();
  TTiffDirectoryRewriter(const TTiffDirectoryRewriter&) = delete;
  TTiffDirectoryRewriter& operator=(const TTiffDirectoryRewriter&) = delete;

  // The directory being rewritten; ParsedSource() is set when it was read from a file.
  const ITiffDirectory& Source() const { return *source_; }
  const TFoundTiffDirectory* ParsedSource() const { return parsed_source_.get(); }
  // The directory holding the pointer to this one; nullptr for the main chain.
  TTiffDirectoryRewriter* Parent() const { return parent_; }

  // Adds a copy of `tag`. ETagAlreadyExists when the ID is taken; EInvalidOperation
  // ("Tags can only be added during AddTagsToWrite") outside the callback.
  void AddTag(const ITiffTag& tag);
  // Adds a tag whose data is what `data_source` saves; the element count is the saved size
  // divided by the element size of `data_type`.
  void AddTag(uint16_t tag_id, IStreamPersist& data_source, uint16_t data_type);
  // Adds a tag from element values in host byte order.
  void AddTag(uint16_t tag_id, uint16_t data_type, std::string_view host_order_data);
  // Writes `sub_directory` (parsed or in memory, kept alive by the caller until the rewrite is
  // done) as a sub-directory behind a LONG pointer tag `offset_id`, with its own callback.
  void AddSubDirectory(uint16_t offset_id, const ITiffDirectory& sub_directory,
                       ITiffRewriteCallback* callback);
  // The directory is not written at all.
  void IgnoreDirectory();
  bool Ignored() const { return !rewrite_source_; }

  // The IDs that will be written, ascending (complete after the callback phase).
  std::vector<uint16_t> TagIDs() const;
  bool HasTag(uint16_t tag_id) const;

 private:
  friend void RewriteTiffStream(TStream&, TStream&, ITiffRewriteCallback*);
  struct TagToWrite;
  struct InternalTag;
  struct ExternalTag;
  struct SubDirTag;
  struct Layout;
  struct ImageBlock {
    int64_t byte_count;
    int64_t source_offset;  // relative to the source's TIFF header
    int64_t new_offset = 0;
  };

  void CheckAddAllowed() const;
  void InsertTag(std::unique_ptr<TagToWrite> tag, bool raise_if_present);
  TagToWrite* FindTagToWrite(uint16_t tag_id) const;
  void RemoveTag(uint16_t tag_id);
  void MergeSourceTags();
  void FindImageBlocks();
  void LayOut(Layout& layout);
  void WriteTo(TStream& out, int64_t out_base, uint32_t next_offset);

  Context& context_;
  TTiffDirectoryRewriter* parent_;
  const ITiffDirectory* source_;
  std::shared_ptr<const TFoundTiffDirectory> parsed_source_;
  ITiffRewriteCallback* callback_;
  int depth_;
  std::vector<std::unique_ptr<TagToWrite>> tags_;  // ascending ID
  bool rewrite_source_ = true;
  bool done_initialization_ = false;
  std::vector<ImageBlock> image_blocks_;
  std::shared_ptr<TTiffParser> image_parser_;
  int64_t offset_ = 0;
};

// Writes the whole TIFF structure of `in` (which must be at a TIFF header: EInvalidTiffData
// otherwise) to `out` at its position, in the same byte order, applying `callback` (may be
// null) to every directory of the main chain and to every sub-directory. The output position
// ends after the written structure.
void RewriteTiffStream(TStream& in, TStream& out, ITiffRewriteCallback* callback);

// A callback for a metadata object stored under one tag: in the first directory of the chain,
// when the source has no such tag and the object is not empty, adds the tag (UNDEFINED) with
// the object's saved bytes.
class TSimpleTiffRewriteCallbackImpl : public ITiffRewriteCallback {
 public:
  TSimpleTiffRewriteCallbackImpl(IStreamPersistEx& owner, uint16_t metadata_tag_id)
      : owner_(owner), metadata_tag_id_(metadata_tag_id) {}
  void AddTagsToWrite(TTiffDirectoryRewriter& rewriter) override;
  void KeepSourceTag(const ITiffDirectory&, uint16_t, uint16_t, bool&) override {}

 private:
  IStreamPersistEx& owner_;
  uint16_t metadata_tag_id_;
};

}  // namespace exif
