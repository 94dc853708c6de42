// Builders shared by the tag and cache tests: raw ID3v2 tags byte by byte, and the outside
// reference (mutagen under the system Python).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/testdata.h"

namespace thumbs_test {

using Bytes = std::vector<uint8_t>;

inline Bytes ToBytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

inline void PutSyncSafe(Bytes& out, uint32_t v) {
  for (int shift : {21, 14, 7, 0})
    out.push_back(static_cast<uint8_t>((v >> shift) & 0x7F));
}

inline void PutBigEndian(Bytes& out, uint32_t v, int bytes = 4) {
  for (int i = bytes - 1; i >= 0; --i)
    out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A version 3 frame: identifier, big-endian size, flag word, data (with any extra bytes).
inline Bytes Frame3(std::string_view id, const Bytes& data, uint16_t flags = 0) {
  Bytes out = ToBytes(id);
  PutBigEndian(out, static_cast<uint32_t>(data.size()));
  PutBigEndian(out, flags, 2);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

inline Bytes Frame4(std::string_view id, const Bytes& data, uint16_t flags = 0) {
  Bytes out = ToBytes(id);
  PutSyncSafe(out, static_cast<uint32_t>(data.size()));
  PutBigEndian(out, flags, 2);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// A tag header announcing `body` plus `padding` bytes, then body and zero padding.
inline Bytes Tag(uint8_t major, uint8_t flags, const Bytes& body, uint32_t padding = 0) {
  Bytes out = {'I', 'D', '3', major, 0, flags};
  PutSyncSafe(out, static_cast<uint32_t>(body.size() + padding));
  out.insert(out.end(), body.begin(), body.end());
  out.resize(out.size() + padding, 0);
  return out;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline const char* kPython = "/usr/bin/python3";

// True when the system Python can import mutagen.
inline bool HaveMutagen() {
  return testsupport::RunCommand(std::string(kPython) + " -c 'import mutagen.id3' 2>/dev/null") ==
         0;
}

// Runs a Python script (given as text) with arguments; its stdout goes to `out`.
inline int RunPython(const std::string& script, const std::vector<std::string>& args,
                     std::string* out) {
  std::string command = std::string(kPython) + " -c " + testsupport::ShellQuote(script);
  for (const std::string& a : args)
    command += " " + testsupport::ShellQuote(a);
  return testsupport::RunCommand(command, out);
}

}  // namespace thumbs_test

#define REQUIRE_MUTAGEN()                                                             \
  do {                                                                                \
    if (!::thumbs_test::HaveMutagen())                                                \
      GTEST_SKIP() << "mutagen is not installed for /usr/bin/python3 (scripts/setup " \
                      "installs python3-mutagen)";                                    \
  } while (0)
