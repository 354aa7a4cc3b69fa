#pragma once
// Embedded files: the entries of the catalog's /Names /EmbeddedFiles name
// tree, each a dictionary whose /EF holds the file's stream; listing,
// reading, adding, changing and removing them by name.
//
// Names are stored and compared as the caller's bytes; file names and
// descriptions are text strings. The listing never fails; it reads the tree
// 50 levels deep, skips a node listed below itself and visits at most
// 100,000 nodes per call. Writers fail with invalid-argument errors and work
// through the store's change set (no lock of their own); every write
// rebuilds the tree as one flat node sorted by name. Removed entries leave
// their objects unreferenced (they may be shared) for garbage collection.
//
// Before the password of an encrypted document is given, the names are
// ciphertext: the listing is empty, and every access by name and every
// write fails with the core's document-locked error.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/object.h"
#include "core/store.h"

namespace pagewren::edit::embfile {

struct Entry {
  core::Bytes name;
  core::ObjectRef filespec;
};

struct EmbeddedFileInfo {
  std::string name;
  std::string filename;
  std::string ufilename;
  std::string desc;
  std::uint64_t size = 0;
  std::uint64_t length = 0;
};

// The options of an add or an update; absent ones are not written.
struct FileFields {
  std::optional<std::string> filename;
  std::optional<std::string> ufilename;
  std::optional<std::string> desc;
};

std::vector<Entry> embfile_entries(core::DocumentStore& store);
// The names sorted by their bytes (stable); duplicates are listed each time.
std::vector<core::Bytes> embfile_names(core::DocumentStore& store);
// "no such embedded file".
core::Result<core::ObjectRef> embfile_find(core::DocumentStore& store, core::BytesView name);

// "embedded file name already exists"; /F defaults to the name, /UF to /F.
core::Status embfile_add(core::DocumentStore& store, core::BytesView name, core::Bytes data, const FileFields& fields);
core::Status embfile_del(core::DocumentStore& store, core::BytesView name);
core::Result<core::Bytes> embfile_get(core::DocumentStore& store, core::BytesView name);
// New data are stored unfiltered (/Length, /DL, /Params /Size; /Params
// /CheckSum dropped); the given fields replace theirs; a modification date
// goes into /Params /ModDate.
core::Status embfile_upd(core::DocumentStore& store, core::BytesView name, std::optional<core::Bytes> data,
                         const FileFields& fields, std::optional<std::string> mod_date);
core::Result<EmbeddedFileInfo> embfile_info(core::DocumentStore& store, core::BytesView name);

}  // namespace pagewren::edit::embfile
