#pragma once
// Writing a finished output file to a path: the one routine every writer of
// files uses (document saves, pixmaps, images).
//
// The bytes are complete in memory before the file system is touched. The
// file the user meant is kept:
// - symbolic links are followed (relative ones from the link's directory)
//   and the data goes beside the final target, so a link stays a link;
// - an existing regular file with one name is replaced atomically: a
//   temporary file in the target's directory is written, flushed to the
//   disk, given the old file's permission bits (and owner and group where
//   the process may set them) and renamed over it, and the rename is
//   flushed too;
// - a target with more than one hard link, or one that is not a regular
//   file (a device, a pipe), is rewritten in place, so every name sees the
//   new bytes;
// - a new file is created with the process's default mode (0666 less the
//   umask), through a temporary file renamed into place as well (no reader
//   sees it half written), but not flushed: there is no old file to keep.
// A failure before the final rename leaves an existing file untouched and
// removes the temporary file. Failures are Io errors whose text reads
// "{system text} (os error {number})", as opening's do.
//
// No lock is taken; two writers of one path race as two renames do.
#include <string>

#include "core/error.h"

namespace pagewren::core {

Status write_file_atomic(const std::string& path, BytesView bytes);

}  // namespace pagewren::core
