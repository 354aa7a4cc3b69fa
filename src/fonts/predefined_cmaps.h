#pragma once
// The predefined CMaps of the four Adobe CJK collections that the library
// does not carry (90ms-RKSJ-H, GBK-EUC-H, KSCms-UHC-H, UniJIS-UTF16-H and
// the others): read from the CMap folder of the installed poppler-data
// package (PAGEWREN_CMAP_DIR, one sub-folder per collection) the first time
// a font names one, with the parents they name through usecmap, and kept
// for the life of the process.
//
// Hostile input: the name comes from a document. Only names of letters,
// digits, '-', '_' and '.' (not starting with '.', at most
// kMaxPredefinedNameLength bytes) are looked up, so no name reaches outside
// the folder; a file larger than kMaxPredefinedCMapBytes is not read;
// usecmap chains stop after kMaxUseCMapDepth parents. A name that cannot be
// read gives nothing, never an error.
//
// Locking: the cache of loaded CMaps is behind one mutex, not held while a
// file is read or parsed; two threads that load the same name at once both
// parse it and the first result is kept. Results are immutable and shared.
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "fonts/cid_collections.h"
#include "fonts/cmap.h"

namespace pagewren::fonts {

struct PredefinedCMap {
  CMap cmap;
  // The collection of the folder it was found in; none for the collections
  // without a CID-to-Unicode chart (Adobe-KR, Adobe-Japan2).
  std::optional<CidCollection> collection;
};

inline constexpr std::size_t kMaxPredefinedNameLength = 64;
inline constexpr std::size_t kMaxPredefinedCMapBytes = 4u << 20;
inline constexpr int kMaxUseCMapDepth = 4;

namespace fontdata {

// The predefined CMap of that name, loaded on first use; nothing when the
// name is not a file name of the folder or the file cannot be read.
std::shared_ptr<const PredefinedCMap> predefined_cmap(std::string_view name);

}  // namespace fontdata
}  // namespace pagewren::fonts
