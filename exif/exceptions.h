// The error classes of the metadata library and of its byte streams.
//
// Metadata errors derive from EVantorExifException. The stream classes (EStreamError and its
// EReadError, EWriteError, EFOpenError) stand apart and derive straight from std::runtime_error:
// they report a failing byte source or sink, not bad metadata, and code that only wants to know
// whether something went wrong catches std::runtime_error (or std::exception) for both.
#pragma once

#include <stdexcept>
#include <string>

namespace exif {

// ---- Stream layer ----

class EStreamError : public std::runtime_error {
 public:
  explicit EStreamError(const std::string& message) : std::runtime_error(message) {}
  // Writing to, or resizing, a stream that refuses changes.
  static EStreamError ReadOnly();
};

// A read that had to deliver a fixed number of bytes got fewer.
class EReadError : public EStreamError {
 public:
  EReadError();
};

// A write that could not store every byte (disk full, closed descriptor...).
class EWriteError : public EStreamError {
 public:
  explicit EWriteError(const std::string& reason = std::string());
};

// A file that could not be opened or created; the message names the file and the system's reason.
class EFOpenError : public EStreamError {
 public:
  EFOpenError(const std::string& file_name, const std::string& reason);
};

// The general "not allowed now" error (outside the metadata hierarchy, as a misuse of an API).
class EInvalidOperation : public std::runtime_error {
 public:
  explicit EInvalidOperation(const std::string& message) : std::runtime_error(message) {}
};

// ---- Metadata ----

class EVantorExifException : public std::runtime_error {
 public:
  explicit EVantorExifException(const std::string& message) : std::runtime_error(message) {}
};

class EInvalidTiffData : public EVantorExifException {
 public:
  EInvalidTiffData();
  explicit EInvalidTiffData(const std::string& message) : EVantorExifException(message) {}
};

class EInvalidJPEGHeader : public EVantorExifException {
 public:
  EInvalidJPEGHeader();
};

class EInvalidPSDHeader : public EVantorExifException {
 public:
  EInvalidPSDHeader();
};

class EUnsupportedGraphicFormat : public EVantorExifException {
 public:
  EUnsupportedGraphicFormat();
};

class EExifDataPatcherError : public EVantorExifException {
 public:
  explicit EExifDataPatcherError(const std::string& message) : EVantorExifException(message) {}
};

class ETagAlreadyExists : public EInvalidTiffData {
 public:
  explicit ETagAlreadyExists(int tag_id);
  int TagID() const { return tag_id_; }

 private:
  int tag_id_;
};

class ENotOnlyASCIIError : public EInvalidTiffData {
 public:
  ENotOnlyASCIIError();
};

class EInvalidMakerNoteFormat : public EInvalidTiffData {
 public:
  EInvalidMakerNoteFormat();
};

class EIllegalEditOfExifData : public EExifDataPatcherError {
 public:
  EIllegalEditOfExifData();
};

}  // namespace exif
