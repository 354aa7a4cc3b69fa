#pragma once
// The compact form of a full save: the objects that are not streams packed
// into deflated object streams (/Type /ObjStm), and the cross-reference data
// written as a deflated cross-reference stream (/Type /XRef), which alone
// can point into object streams.
//
// Only the full writer uses this; it packs before it encrypts (an object
// stream is encrypted as a whole, its members are not) and writes the
// cross-reference stream last, unencrypted. No locks; plain functions over
// the writer's private objects.
#include <cstdint>
#include <map>
#include <span>
#include <utility>

#include "core/object.h"
#include "core/writer.h"

namespace pagewren::core::writer {

// Where a packed object sits: its object stream and its index there.
struct PackedEntry {
  std::uint32_t stream = 0;
  std::uint32_t index = 0;
};
using PackedMap = std::map<std::uint32_t, PackedEntry>;

// How many objects one object stream holds at most.
inline constexpr std::size_t kObjectsPerStream = 100;

// Moves every object of `map` that is not a stream and is numbered at most
// `highest_packed` into new object streams of at most kObjectsPerStream
// members, in ascending number order; the streams are added to `map` under
// the numbers from `first_number` on, their bodies deflated. Returns where
// each moved object went. Fails only when the numbers run out (Unsupported
// "no object number left for object streams").
//
// Readers trust a packed object's number only up to the file's length (a
// number beyond it is what a crafted table uses to make them work in
// proportion): a writer that packs numbers above what it will write pads
// the file to the highest one (pad_to_packed_numbers), and so bounds them.
Result<PackedMap> pack_object_streams(ObjectMap& map, std::uint32_t first_number, std::uint32_t highest_packed);

// The bound on packed numbers a save of `objects` objects uses: sparse
// numbering past it leaves objects unpacked, and the padding stays small.
inline std::uint32_t packing_bound(std::size_t objects) {
  const std::uint64_t bound = std::uint64_t{16} * objects + 4096;
  return bound > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(bound);
}

// Appends a comment line so that the output is at least as long as the
// highest packed number.
void pad_to_packed_numbers(Bytes& out, const PackedMap& packed);

// Appends object `number`, the cross-reference stream: object 0 and the gaps
// free, the written objects at their offsets (`offsets`, ascending), the
// packed ones in their streams, in subsections over runs of numbers in use;
// its dictionary holds the trailer's entries (`fields`, whose size must be
// `number` + 1). The entries are deflated behind the PNG "up" predictor.
void append_xref_stream(Bytes& out, std::uint32_t number,
                        std::span<const std::pair<std::uint32_t, std::uint64_t>> offsets, const PackedMap& packed,
                        const TrailerFields& fields);

}  // namespace pagewren::core::writer
