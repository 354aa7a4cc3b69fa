/*
 * Rewrites a serialized ONNX model at the level of its protobuf fields, so that the runtime gets
 * fewer nodes and, where asked, 8-bit convolutions and matrix products. simplify_graph splits the
 * model into its top-level fields, has a Graph read the graph field, runs the float folds and then
 * the quantizing passes on it, and puts the fields together again. What no pass touches is copied
 * byte for byte from the input, because the parsed structures hold views into the caller's buffer,
 * which must stay alive throughout. The passes share the Graph's maps of producers, readers and
 * cached constants, and they find their patterns through tensor names. A model that can't be read,
 * or in which nothing applies, gives nullopt.
 */
#include "ocr/paddle/graph_simplify.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>

namespace pagewren::ocr::paddle::simplify {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Protobuf wire types.
enum : std::uint8_t { kVarint = 0, kFixed64 = 1, kLength = 2, kFixed32 = 5 };

// Field numbers of the ONNX messages read here.
enum : std::uint32_t {
  // Numbers repeat because protobuf numbers the fields of each message type separately: 5 is an
  // initializer in a graph, an attribute in a node and a tensor in an attribute. A constant is
  // meaningful only while reading or writing the message its prefix names.
  kModelGraph = 7,
  kGraphNode = 1,
  kGraphInitializer = 5,
  kGraphInput = 11,
  kGraphOutput = 12,
  kValueInfoName = 1,
  kNodeInput = 1,
  kNodeOutput = 2,
  kNodeName = 3,
  kNodeOpType = 4,
  kNodeAttribute = 5,
  kNodeDomain = 7,
  kAttributeName = 1,
  kAttributeFloat = 2,
  kAttributeInt = 3,
  kAttributeString = 4,
  kAttributeTensor = 5,
  kAttributeGraph = 6,
  kAttributeInts = 8,
  kAttributeGraphs = 11,
  kAttributeType = 20,
  kTensorDims = 1,
  kTensorDataType = 2,
  kTensorSegment = 3,
  kTensorFloatData = 4,
  kTensorName = 8,
  kTensorRawData = 9,
  kTensorExternalData = 13,
  kTensorDataLocation = 14,
  kModelOpsetImport = 8,
  kOpsetDomain = 1,
  kOpsetVersion = 2,
};

constexpr std::uint64_t kFloatType = 1;        // TensorProto.FLOAT
constexpr std::uint64_t kUint8Type = 2;
constexpr std::uint64_t kInt8Type = 3;
constexpr std::uint64_t kInt32Type = 6;
constexpr std::uint64_t kInt64Type = 7;
// These number the kind of an attribute, a different enumeration from the tensor element types
// above, so the two sets must not be mixed even though both have 1 for float.
constexpr std::uint64_t kAttributeFloatType = 1;
constexpr std::uint64_t kAttributeIntType = 2;
constexpr std::uint64_t kAttributeTensorType = 4;
// 2^28 is 268,435,456 values, or 1 GiB as 32-bit floats. The cap also keeps the product of a
// tensor's dimensions, and that product times 4, far from overflow.
constexpr std::uint64_t kMaxTensorValues = std::uint64_t{1} << 28;
// 2^20 is 1,048,576. It bounds the per-channel and per-column vectors that the passes allocate
// from dimensions given by the model.
constexpr std::int64_t kMaxChannels = std::int64_t{1} << 20;
// The runtime's own operator domain (its QuantizeLinear and
// DequantizeLinear take a per-channel axis under any standard opset).
constexpr std::string_view kRuntimeDomain = "com.microsoft";

// Both spans point into the buffer the reader was given and own nothing. Copying `whole` to the
// output reproduces the field exactly, which is how unchanged parts pass through.
struct Field {
  std::uint32_t number = 0;
  std::uint8_t wire = 0;
  std::uint64_t value = 0;  // varint and fixed fields
  Bytes payload;            // length-delimited fields
  Bytes whole;              // the field as read, its key included
};

// A forward cursor over one message. Nested messages are read by opening another reader on a
// field's payload. A loop over next() ends in the same way at the end and on an error, so callers
// must ask failed() afterwards before they use what they collected.
class WireReader {
 public:
  explicit WireReader(Bytes data) : data_(data) {}

  // The next field; false at the end and on malformed input (failed()).
  bool next(Field& f) {
    if (pos_ >= data_.size()) return false;
    const std::size_t start = pos_;
    std::uint64_t key = 0;
    // The low three bits of the key are the wire type and the rest is the field number, which
    // protobuf limits to 1 through 2^29 - 1. For example the key byte 0x3A is 58: 58 >> 3 is field
    // 7 and 58 & 7 is wire type 2, a length-delimited field.
    if (!varint(key) || (key >> 3) == 0 || (key >> 3) > 0x1FFFFFFF) return fail();
    f.number = static_cast<std::uint32_t>(key >> 3);
    f.wire = static_cast<std::uint8_t>(key & 7);
    f.value = 0;
    f.payload = {};
    switch (f.wire) {
      case kVarint:
        if (!varint(f.value)) return fail();
        break;
      case kFixed64:
        // pos_ never passes the end of the data, so the subtraction can't wrap.
        if (data_.size() - pos_ < 8) return fail();
        f.value = little_endian(8);
        break;
      case kFixed32:
        if (data_.size() - pos_ < 4) return fail();
        f.value = little_endian(4);
        break;
      case kLength: {
        std::uint64_t n = 0;
        // The length is compared with the bytes that remain. Testing pos_ + n against the size
        // instead could overflow for a huge n and let it through.
        if (!varint(n) || n > data_.size() - pos_) return fail();
        f.payload = data_.subspan(pos_, static_cast<std::size_t>(n));
        pos_ += static_cast<std::size_t>(n);
        break;
      }
      default: return fail();  // groups
    }
    // Taken from `start`, before the key was read, so that the raw copy is a complete field.
    f.whole = data_.subspan(start, pos_ - start);
    return true;
  }

  bool failed() const { return failed_; }

  // Reads a packed run of varints; false on malformed bytes.
  static bool packed_varints(Bytes data, std::vector<std::int64_t>& out) {
    // Values are appended to `out`, so a list split over several packed fields joins up in order.
    // On failure `out` keeps the values read so far, and the callers give up the whole message.
    WireReader r(data);
    while (r.pos_ < data.size()) {
      std::uint64_t v = 0;
      if (!r.varint(v)) return false;
      out.push_back(static_cast<std::int64_t>(v));
    }
    return true;
  }

 private:
  // Seven bits per byte, lowest group first, with the high bit saying that more follow. The bytes
  // AC 02 give 0x2C + (2 << 7) = 44 + 256 = 300. The shift runs from 0 to 63 in sevens, so a value
  // that goes on past ten bytes is refused.
  bool varint(std::uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (pos_ >= data_.size()) return false;
      const std::uint8_t b = data_[pos_++];
      v |= std::uint64_t{b & 0x7Fu} << shift;
      if ((b & 0x80) == 0) return true;
    }
    return false;
  }
  // The caller must have checked that n bytes remain; nothing is checked here.
  std::uint64_t little_endian(int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= std::uint64_t{data_[pos_ + static_cast<std::size_t>(i)]} << (8 * i);
    pos_ += static_cast<std::size_t>(n);
    return v;
  }
  // Returns false so that next() can end with it directly. Moving to the end makes later next()
  // calls return false too instead of reading on from the middle of a broken field.
  bool fail() {
    failed_ = true;
    pos_ = data_.size();
    return false;
  }

  Bytes data_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

// Appends fields to `out` in the order of the calls. Nested messages are built in a writer of
// their own first, because the length goes in front of the content.
class WireWriter {
 public:
  // The reverse of WireReader::varint. For 300 the first byte is the low seven bits with the high
  // bit set, 0xAC (the cast drops the higher bits), and then 300 >> 7 = 2 ends the number.
  void varint(std::uint64_t v) {
    while (v >= 0x80) {
      out.push_back(static_cast<std::uint8_t>(v | 0x80));
      v >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(v));
  }
  // Field 20 as a varint has the key 20 << 3 | 0 = 160, which itself takes two bytes, A0 01; hence
  // the key goes through varint() rather than out as one byte.
  void key(std::uint32_t number, std::uint8_t wire) { varint(std::uint64_t{number} << 3 | wire); }
  void varint_field(std::uint32_t number, std::uint64_t v) {
    key(number, kVarint);
    varint(v);
  }
  void bytes_field(std::uint32_t number, Bytes b) {
    key(number, kLength);
    varint(b.size());
    raw(b);
  }
  void string_field(std::uint32_t number, std::string_view s) {
    bytes_field(number, Bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  }
  void float_field(std::uint32_t number, float f) {
    key(number, kFixed32);
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(f);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  }
  // No key or length is added: the bytes must be the content of a field whose header is already
  // written, or complete fields with their own keys.
  void raw(Bytes b) { out.insert(out.end(), b.begin(), b.end()); }

  std::vector<std::uint8_t> out;
};

std::string text_of(Bytes b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

float float_of_bits(std::uint64_t bits) { return std::bit_cast<float>(static_cast<std::uint32_t>(bits)); }

// Values lie in row-major order, and their number is the product of `dims`. Empty `dims` mean rank
// 0, which still has one value.
struct FloatTensor {
  std::vector<std::int64_t> dims;
  std::vector<float> values;
  std::string name;
};

// A 32-bit float tensor held in the message itself.
std::optional<FloatTensor> read_tensor(Bytes proto) {
  FloatTensor t;
  Bytes raw;
  bool have_raw = false;
  std::uint64_t type = 0;
  WireReader r(proto);
  Field f;
  while (r.next(f)) {
    switch (f.number) {
      // A repeated number may come as one field per value or packed in a single length-delimited
      // field; both are valid protobuf, and both are accepted here and for the float values below.
      case kTensorDims:
        if (f.wire == kVarint) t.dims.push_back(static_cast<std::int64_t>(f.value));
        else if (f.wire != kLength || !WireReader::packed_varints(f.payload, t.dims)) return std::nullopt;
        break;
      case kTensorDataType: type = f.value; break;
      case kTensorFloatData:
        if (f.wire == kFixed32) {
          t.values.push_back(float_of_bits(f.value));
        } else if (f.wire == kLength && f.payload.size() % 4 == 0) {
          for (std::size_t i = 0; i < f.payload.size(); i += 4) {
            std::uint32_t bits = 0;
            for (int k = 0; k < 4; ++k) bits |= std::uint32_t{f.payload[i + static_cast<std::size_t>(k)]} << (8 * k);
            t.values.push_back(std::bit_cast<float>(bits));
          }
        } else {
          return std::nullopt;
        }
        break;
      case kTensorName: t.name = text_of(f.payload); break;
      case kTensorRawData:
        raw = f.payload;
        have_raw = true;
        break;
      // A segment or external data means the values aren't all in this message. Refusing the
      // tensor makes it count as no known constant, so the folds leave its readers alone.
      case kTensorSegment:
      case kTensorExternalData: return std::nullopt;
      case kTensorDataLocation:
        if (f.value != 0) return std::nullopt;
        break;
      default: break;
    }
  }
  // `type` starts at 0, so a tensor that states no type is refused along with those of other
  // types.
  if (r.failed() || type != kFloatType) return std::nullopt;
  std::uint64_t count = 1;
  for (std::int64_t d : t.dims) {
    // The division tests whether count * d would pass the cap before multiplying. With count 2^20
    // and d 2^10 the limit is 2^28 / 2^10 = 2^18, which count exceeds, so the tensor is refused. A
    // dimension of 0 is allowed and makes the count 0.
    if (d < 0 || (d > 0 && count > kMaxTensorValues / static_cast<std::uint64_t>(d))) return std::nullopt;
    count *= static_cast<std::uint64_t>(d);
  }
  if (count > kMaxTensorValues) return std::nullopt;
  // Raw bytes and typed float values are two ways to hold the same content, so a tensor with both
  // is refused, as is one whose raw length isn't four bytes per value.
  if (have_raw) {
    if (!t.values.empty() || raw.size() != count * 4) return std::nullopt;
    t.values.resize(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < t.values.size(); ++i) {
      std::uint32_t bits = 0;
      for (int k = 0; k < 4; ++k) bits |= std::uint32_t{raw[i * 4 + static_cast<std::size_t>(k)]} << (8 * k);
      t.values[i] = std::bit_cast<float>(bits);
    }
  }
  // Catches typed values whose number disagrees with the dimensions, and a tensor with dimensions
  // but no values at all.
  if (t.values.size() != count) return std::nullopt;
  return t;
}

// Writes the values as raw bytes whichever way they were read. The name is kept, since an
// initializer is found by the name in its tensor.
std::vector<std::uint8_t> tensor_bytes(const FloatTensor& t) {
  WireWriter w;
  for (std::int64_t d : t.dims) w.varint_field(kTensorDims, static_cast<std::uint64_t>(d));
  w.varint_field(kTensorDataType, kFloatType);
  if (!t.name.empty()) w.string_field(kTensorName, t.name);
  std::vector<std::uint8_t> raw(t.values.size() * 4);
  for (std::size_t i = 0; i < t.values.size(); ++i) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(t.values[i]);
    for (int k = 0; k < 4; ++k) raw[i * 4 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(bits >> (8 * k));
  }
  w.bytes_field(kTensorRawData, raw);
  return std::move(w.out);
}

// A tensor of any element type from its little-endian bytes.
std::vector<std::uint8_t> raw_tensor_bytes(const std::string& name, const std::vector<std::int64_t>& dims,
                                           std::uint64_t type, std::vector<std::uint8_t> raw) {
  // Nothing checks `raw` against the shape: the caller must pass exactly the product of `dims`
  // times the size of the element type.
  WireWriter w;
  for (std::int64_t d : dims) w.varint_field(kTensorDims, static_cast<std::uint64_t>(d));
  w.varint_field(kTensorDataType, type);
  w.string_field(kTensorName, name);
  w.bytes_field(kTensorRawData, raw);
  return std::move(w.out);
}

// Serializes byte by byte, so the result doesn't depend on the byte order of the machine. Integers
// pass through their unsigned type, which keeps the two's complement bits: an int8 of -50 becomes
// the byte 0xCE.
template <class T>
std::vector<std::uint8_t> little_endian_bytes(const std::vector<T>& values) {
  std::vector<std::uint8_t> raw(values.size() * sizeof(T));
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::uint64_t bits = 0;
    if constexpr (sizeof(T) == 4 && std::is_floating_point_v<T>) bits = std::bit_cast<std::uint32_t>(values[i]);
    else bits = static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<T>>(values[i]));
    for (std::size_t k = 0; k < sizeof(T); ++k) raw[i * sizeof(T) + k] = static_cast<std::uint8_t>(bits >> (8 * k));
  }
  return raw;
}

// `tensor` and `whole` are views into the model. The optionals tell an absent value from one that
// is 0, which matters when a Clip's bounds are compared.
struct Attribute {
  std::string name;
  std::uint64_t type = 0;
  std::optional<float> f;
  std::optional<std::int64_t> i;
  std::vector<std::int64_t> ints;
  std::string s;
  Bytes tensor;
  Bytes whole;
};

// A node as read, together with the edits made to it. A pass must set `changed` when it edits
// names, type or attributes, or the original bytes are written. A removed node stays in its
// vector, because the producer, reader and constant maps refer to nodes by index.
struct Node {
  std::vector<std::string> inputs, outputs;
  std::string name, op_type, domain;
  std::vector<Attribute> attributes;
  std::vector<Bytes> kept;  // other fields, as read
  Bytes whole;
  bool changed = false;
  bool removed = false;
  std::optional<FloatTensor> new_value;             // a Constant given a new value
  std::vector<std::vector<std::uint8_t>> replaced;  // new attributes, in place of all read ones
  bool attributes_dropped = false;                  // none written (when `replaced` is empty)
  std::vector<std::vector<std::uint8_t>> before, after;  // new nodes written next to this one

  const Attribute* attribute(std::string_view n) const {
    for (const Attribute& a : attributes)
      if (a.name == n) return &a;
    return nullptr;
  }
  // The standard operator set may be written as an empty domain or as "ai.onnx". An operator of
  // the same name in another domain must not match, as it may compute something else.
  bool is(std::string_view op) const { return op_type == op && (domain.empty() || domain == "ai.onnx"); }
};

std::optional<Attribute> read_attribute(Bytes proto, Bytes whole) {
  Attribute a;
  a.whole = whole;
  WireReader r(proto);
  Field f;
  while (r.next(f)) {
    switch (f.number) {
      case kAttributeName: a.name = text_of(f.payload); break;
      case kAttributeFloat:
        if (f.wire != kFixed32) return std::nullopt;
        a.f = float_of_bits(f.value);
        break;
      case kAttributeInt:
        if (f.wire != kVarint) return std::nullopt;
        a.i = static_cast<std::int64_t>(f.value);
        break;
      case kAttributeString: a.s = text_of(f.payload); break;
      case kAttributeTensor: a.tensor = f.payload; break;
      // A subgraph can read tensors of the outer graph by name, and a fold could rename or remove
      // one of those. So a single such attribute makes the node, the graph and finally
      // simplify_graph give up.
      case kAttributeGraph:
      case kAttributeGraphs: return std::nullopt;  // names inside a subgraph are not followed
      case kAttributeInts:
        if (f.wire == kVarint) a.ints.push_back(static_cast<std::int64_t>(f.value));
        else if (f.wire != kLength || !WireReader::packed_varints(f.payload, a.ints)) return std::nullopt;
        break;
      case kAttributeType: a.type = f.value; break;
      default: break;
    }
  }
  if (r.failed()) return std::nullopt;
  return a;
}

std::optional<Node> read_node(Bytes proto, Bytes whole) {
  Node n;
  n.whole = whole;
  WireReader r(proto);
  Field f;
  while (r.next(f)) {
    // Fields 1 through 7 of a node are text or messages, so another wire type means the bytes
    // aren't the node they seem to be. Fields with higher numbers are kept as read and written
    // back by node_bytes.
    if (f.number <= kNodeDomain && f.wire != kLength) return std::nullopt;  // all text or messages
    switch (f.number) {
      case kNodeInput: n.inputs.push_back(text_of(f.payload)); break;
      case kNodeOutput: n.outputs.push_back(text_of(f.payload)); break;
      case kNodeName: n.name = text_of(f.payload); break;
      case kNodeOpType: n.op_type = text_of(f.payload); break;
      case kNodeDomain: n.domain = text_of(f.payload); break;
      case kNodeAttribute: {
        std::optional<Attribute> a = read_attribute(f.payload, f.whole);
        if (!a) return std::nullopt;
        n.attributes.push_back(std::move(*a));
        break;
      }
      default: n.kept.push_back(f.whole); break;
    }
  }
  if (r.failed()) return std::nullopt;
  return n;
}

// Called for nodes that were changed or whose constant has a new value; the others are copied
// whole by Graph::bytes.
std::vector<std::uint8_t> node_bytes(const Node& n) {
  WireWriter w;
  for (const std::string& i : n.inputs) w.string_field(kNodeInput, i);
  for (const std::string& o : n.outputs) w.string_field(kNodeOutput, o);
  if (!n.name.empty()) w.string_field(kNodeName, n.name);
  w.string_field(kNodeOpType, n.op_type);
  if (!n.domain.empty()) w.string_field(kNodeDomain, n.domain);
  // `replaced` stands for the complete new attribute list, so the attributes that were read are
  // left out altogether. `attributes_dropped` is needed because an empty `replaced` would
  // otherwise mean that they stay.
  if (!n.replaced.empty() || n.attributes_dropped) {
    for (const auto& a : n.replaced) w.bytes_field(kNodeAttribute, a);
  } else {
    for (const Attribute& a : n.attributes) {
      // The tensor inside a Constant is rebuilt from the new values, while other attributes go out
      // as read.
      if (n.new_value && a.name == "value") {
        WireWriter attr;
        attr.string_field(kAttributeName, "value");
        attr.bytes_field(kAttributeTensor, tensor_bytes(*n.new_value));
        attr.varint_field(kAttributeType, kAttributeTensorType);
        w.bytes_field(kNodeAttribute, attr.out);
      } else {
        w.raw(a.whole);
      }
    }
  }
  for (Bytes k : n.kept) w.raw(k);
  return std::move(w.out);
}

std::vector<std::uint8_t> float_attribute(std::string_view name, float value) {
  WireWriter w;
  w.string_field(kAttributeName, name);
  w.float_field(kAttributeFloat, value);
  w.varint_field(kAttributeType, kAttributeFloatType);
  return std::move(w.out);
}

std::vector<std::uint8_t> int_attribute(std::string_view name, std::int64_t value) {
  WireWriter w;
  w.string_field(kAttributeName, name);
  w.varint_field(kAttributeInt, static_cast<std::uint64_t>(value));
  w.varint_field(kAttributeType, kAttributeIntType);
  return std::move(w.out);
}

// A Constant node giving the tensor `proto` under `name`.
std::vector<std::uint8_t> constant_node(const std::string& name, const std::vector<std::uint8_t>& proto) {
  // `name` serves as both the node's name and its output. Readers connect through the output, so
  // it must be unique in the graph; the callers take it from fresh_name.
  WireWriter attr;
  attr.string_field(kAttributeName, "value");
  attr.bytes_field(kAttributeTensor, proto);
  attr.varint_field(kAttributeType, kAttributeTensorType);
  WireWriter w;
  w.string_field(kNodeOutput, name);
  w.string_field(kNodeName, name);
  w.string_field(kNodeOpType, "Constant");
  w.bytes_field(kNodeAttribute, attr.out);
  return std::move(w.out);
}

std::vector<std::uint8_t> constant_node(const FloatTensor& t) { return constant_node(t.name, tensor_bytes(t)); }

// A node of `op` in `domain` (empty: the standard one).
std::vector<std::uint8_t> op_node(std::string_view op, std::string_view domain, const std::vector<std::string>& inputs,
                                  const std::vector<std::string>& outputs,
                                  const std::vector<std::vector<std::uint8_t>>& attributes = {}) {
  // The node is named after its first output, so `outputs` must not be empty.
  WireWriter w;
  for (const std::string& i : inputs) w.string_field(kNodeInput, i);
  for (const std::string& o : outputs) w.string_field(kNodeOutput, o);
  w.string_field(kNodeName, outputs.front());
  w.string_field(kNodeOpType, op);
  for (const auto& a : attributes) w.bytes_field(kNodeAttribute, a);
  if (!domain.empty()) w.string_field(kNodeDomain, domain);
  return std::move(w.out);
}

// Where a constant tensor is held: a Constant node or an initializer.
struct ConstantPlace {
  // One of the two is set and the other stays SIZE_MAX, meaning it isn't held there. The indices
  // point into Graph's nodes_ and initializers_.
  std::size_t node = SIZE_MAX;
  std::size_t initializer = SIZE_MAX;
};

struct Initializer {
  Bytes proto;
  std::optional<FloatTensor> new_value;
};

// read() must succeed before anything else is called. A pass starts with index(), matches patterns
// by tensor name, and edits nodes in place or marks them removed; bytes() then writes the result.
// Constants are decoded on demand into values_, changed there, and handed to their Constant node
// or initializer by changed().
class Graph {
 public:
  bool read(Bytes proto) {
    WireReader r(proto);
    Field f;
    std::set<std::string> inputs;
    while (r.next(f)) {
      // Fields are kept in file order, including those with no meaning here, so that bytes() can
      // walk the same list and copy them through.
      fields_.push_back(f);
      if (f.wire != kLength) continue;
      if (f.number == kGraphNode) {
        std::optional<Node> n = read_node(f.payload, f.whole);
        if (!n) return false;
        nodes_.push_back(std::move(*n));
      } else if (f.number == kGraphInitializer) {
        std::string name;
        WireReader t(f.payload);
        Field tf;
        while (t.next(tf))
          if (tf.number == kTensorName && tf.wire == kLength) name = text_of(tf.payload);
        if (t.failed()) return false;
        // Added even when it has no name: bytes() steps through this vector once per initializer
        // field, and a skipped entry would shift the ones after it. Only the name is read now;
        // tensor() decodes the values if a pass asks for them.
        initializers_.push_back(Initializer{f.payload, std::nullopt});
        if (!name.empty()) places_[name].initializer = initializers_.size() - 1;
      } else if (f.number == kGraphInput || f.number == kGraphOutput) {
        WireReader v(f.payload);
        Field vf;
        while (v.next(vf))
          if (vf.number == kValueInfoName && vf.wire == kLength)
            (f.number == kGraphInput ? inputs : outputs_).insert(text_of(vf.payload));
        if (v.failed()) return false;
      }
    }
    if (r.failed()) return false;
    // An initializer that is also a graph input may be fed by the caller:
    // not a constant.
    for (const std::string& name : inputs) places_.erase(name);
    // names_ gathers the tensor names of the whole graph, so that fresh_name can't hand out one
    // already in use.
    names_.insert(inputs.begin(), inputs.end());
    names_.insert(outputs_.begin(), outputs_.end());
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      const Node& n = nodes_[i];
      for (const std::string& o : n.outputs) names_.insert(o);
      for (const std::string& in : n.inputs) names_.insert(in);
      // With "value" as the sole attribute, attributes[0] is the tensor, which tensor() relies on.
      // Constants written in another form stay unknown to the passes.
      if (n.is("Constant") && n.outputs.size() == 1 && n.attributes.size() == 1 && n.attributes[0].name == "value")
        places_[n.outputs[0]] = ConstantPlace{i, SIZE_MAX};
    }
    for (const auto& [name, place] : places_) names_.insert(name);
    return true;
  }

  // Rebuilds who makes and who reads each tensor.
  void index() {
    // Each pass calls this once at its start, and it isn't repeated after a single fold. A node
    // that reads a tensor through two inputs is listed twice for it, so only_reader doesn't take
    // it for a single reader. Removed nodes count neither as producers nor as readers.
    producer_.clear();
    readers_.clear();
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      if (nodes_[i].removed) continue;
      for (const std::string& o : nodes_[i].outputs) producer_[o] = i;
      for (const std::string& in : nodes_[i].inputs)
        if (!in.empty()) readers_[in].push_back(i);
    }
  }

  // Replaces x * Clip(x + 3, 0, 6) / 6 by x * HardSigmoid(x), four nodes by two. At x = 1 the
  // first gives 1 * 4 / 6 = 0.667, and the second 1 * (1/6 + 0.5) = 0.667. The search starts at
  // the Clip, goes back to its Add and forward to the Mul and Div.
  std::size_t fold_hard_swishes() {
    index();
    std::size_t done = 0;
    for (std::size_t ci = 0; ci < nodes_.size(); ++ci) {
      Node& clip = nodes_[ci];
      if (clip.removed || !clip.is("Clip") || clip.inputs.empty() || clip.outputs.size() != 1) continue;
      if (!clip_bounds_are(clip, 0.0f, 6.0f)) continue;
      Node* add = made_by(clip.inputs[0], "Add");
      // The Add is about to be turned into the HardSigmoid, so its sum must have no other reader
      // and be no output of the graph. The same holds for the Clip's and the Mul's results, which
      // disappear.
      if (add == nullptr || only_reader(add->outputs[0]) != ci || !add->attributes.empty()) continue;
      const std::optional<std::string> x = other_than_scalar(*add, 3.0f);
      if (!x) continue;
      const std::optional<std::size_t> mi = only_reader(clip.outputs[0]);
      if (!mi) continue;
      Node& mul = nodes_[*mi];
      if (!mul.is("Mul") || mul.inputs.size() != 2 || mul.outputs.size() != 1 || !mul.attributes.empty()) continue;
      // The Mul may have its operands in either order, but one must be the very tensor the Add
      // read; with any other the expression isn't a hard swish.
      if (!((mul.inputs[0] == *x && mul.inputs[1] == clip.outputs[0]) ||
            (mul.inputs[1] == *x && mul.inputs[0] == clip.outputs[0])))
        continue;
      const std::optional<std::size_t> di = only_reader(mul.outputs[0]);
      if (!di) continue;
      Node& div = nodes_[*di];
      // Division has a fixed order: the product must be the first input and the constant 6 the
      // second.
      if (!div.is("Div") || div.inputs.size() != 2 || div.outputs.size() != 1 || div.inputs[0] != mul.outputs[0] ||
          scalar(div.inputs[1]) != 6.0f || !div.attributes.empty())
        continue;
      // The Add becomes the HardSigmoid, the Mul takes the Div's output.
      const std::string gate = fresh_name(div.outputs[0] + "/hard_sigmoid");
      // Reusing the Add and the Mul keeps the node order valid: the Add already came before the
      // Mul that now reads `gate`. The Mul takes over the Div's output name, so later readers and
      // graph outputs need no change.
      add->op_type = "HardSigmoid";
      add->inputs = {*x};
      add->outputs = {gate};
      add->replaced = {float_attribute("alpha", 1.0f / 6.0f), float_attribute("beta", 0.5f)};
      add->changed = true;
      mul.inputs = {*x, gate};
      mul.outputs = {div.outputs[0]};
      mul.changed = true;
      clip.removed = div.removed = true;
      ++done;
    }
    return done;
  }

  // A scale and a shift after a convolution go into its parameters: (w * x + c) * s + b equals (s
  // * w) * x + (s * c + b). With w = 3, c = 4, s = 2, b = 1 and x = 5, the chain gives 19 * 2 + 1
  // = 39, and the new weight 6 and bias 9 give 30 + 9 = 39.
  std::size_t fold_output_affines() {
    return fold_convs([&](std::size_t, Node& conv, FloatTensor* w, FloatTensor* bias) {
      const std::optional<std::size_t> mi = only_reader(conv.outputs[0]);
      if (!mi) return false;
      Node& mul = nodes_[*mi];
      if (!mul.is("Mul") || !mul.attributes.empty() || mul.outputs.size() != 1) return false;
      const std::optional<float> s = scalar_beside(mul, conv.outputs[0]);
      const std::optional<std::size_t> ai = only_reader(mul.outputs[0]);
      // Both intermediate results must have a single reader and not be graph outputs, since
      // neither tensor exists after the fold.
      if (!s || !ai) return false;
      Node& add = nodes_[*ai];
      if (!add.is("Add") || !add.attributes.empty() || add.outputs.size() != 1) return false;
      const std::optional<float> b = scalar_beside(add, mul.outputs[0]);
      if (!b) return false;
      for (float& v : w->values) v *= *s;
      for (float& v : bias->values) v = v * *s + *b;
      // changed() copies the values as they are at the call, so it must come after the loops
      // above.
      changed(conv.inputs[1]);
      changed(conv.inputs[2]);
      conv.outputs = {add.outputs[0]};
      conv.changed = true;
      mul.removed = add.removed = true;
      return true;
    });
  }

  // Takes a scale and a shift before a convolution into it: the weights are multiplied by s, and
  // each bias grows by b times the sum of its channel's weights. With weights 1 and 2, bias 1, s =
  // 3, b = 0.5 and both inputs 1, the chain gives 3.5 + 7 + 1 = 11.5; the folded weights 3 and 6
  // with bias 2.5 give the same.
  std::size_t fold_input_affines() {
    return fold_convs([&](std::size_t ci, Node& conv, FloatTensor* w, FloatTensor* bias) {
      Node* add = made_by(conv.inputs[0], "Add");
      if (add == nullptr || only_reader(conv.inputs[0]) != ci || !add->attributes.empty() || add->inputs.size() != 2)
        return false;
      // Add(m, b) with m = Mul(x, s).
      const std::size_t m_at = scalar(add->inputs[1]) ? 0 : 1;
      const std::string& b_name = add->inputs[1 - m_at];
      const std::optional<float> b = scalar(b_name);
      Node* mul = made_by(add->inputs[m_at], "Mul");
      if (!b || mul == nullptr || !mul->attributes.empty() || mul->inputs.size() != 2) return false;
      const std::size_t add_at = producer_.at(conv.inputs[0]);
      // The Mul's product must go to this Add alone, because the Mul is dropped.
      if (only_reader(mul->outputs[0]) != add_at) return false;
      const std::size_t x_at = scalar(mul->inputs[1]) ? 0 : 1;
      const std::optional<float> s = scalar(mul->inputs[1 - x_at]);
      // If both operands of the Mul are scalar constants, there is no data tensor to connect the
      // convolution to.
      if (!s || scalar(mul->inputs[x_at])) return false;
      const std::string x = mul->inputs[x_at];
      if (!pads_zeros(conv)) {
        // Zeros pad the border where the step would have left b, so the
        // step stays, as one depthwise 1 x 1 convolution (weights s, bias
        // b): the runtime keeps that in its blocked layout, where a
        // broadcast Mul and Add would have it reorder the tensor twice.
        const Attribute* group = conv.attribute("group");
        const std::int64_t groups = group && group->i ? *group->i : 1;
        // The second weight dimension counts the input channels per group, so times the groups it
        // gives the channels of the input: 32 groups of 1 make 32. Dividing the cap by the groups
        // tests that product without overflowing.
        if (w->dims.size() < 2 || groups <= 0 || w->dims[1] <= 0 || w->dims[1] > kMaxChannels / groups) return false;
        const std::int64_t channels = w->dims[1] * groups;
        const std::size_t count = static_cast<std::size_t>(channels);
        // With `group` equal to the channel count, each output channel reads just its own input
        // channel, so this computes x * s + b per channel. The Add's output name stays, and the
        // convolution behind it is left as it is.
        FloatTensor scale{{channels, 1, 1, 1}, std::vector<float>(count, *s), fresh_name(add->outputs[0] + "/scale")};
        FloatTensor shift{{channels}, std::vector<float>(count, *b), fresh_name(add->outputs[0] + "/shift")};
        add->op_type = "Conv";
        add->inputs = {x, scale.name, shift.name};
        add->replaced = {int_attribute("group", channels)};
        add->changed = true;
        added_constants_.push_back(constant_node(scale));
        added_constants_.push_back(constant_node(shift));
        mul->removed = true;
        return true;
      }
      // Each output channel's weights summed, before they are scaled.
      const std::size_t per = w->values.size() / bias->values.size();
      // The first weight dimension is the output channel, so channel m owns the `per` values from
      // m * per on. The sum runs in double to limit rounding over many weights.
      for (std::size_t m = 0; m < bias->values.size(); ++m) {
        double sum = 0;
        for (std::size_t k = 0; k < per; ++k) sum += w->values[m * per + k];
        bias->values[m] += static_cast<float>(*b * sum);
      }
      conv.inputs[0] = x;
      conv.changed = true;
      add->removed = true;
      changed(conv.inputs[2]);
      for (float& v : w->values) v *= *s;
      changed(conv.inputs[1]);
      mul->removed = true;
      return true;
    });
  }

  // Whether the graph means the same under operator set 10 as under 9
  // once its Slices take their bounds as inputs: standard operators alone,
  // of those that did not change from 9 to 10, and Slices whose bounds are
  // attributes.
  bool same_at_opset_10() const {
    // An operator missing from this list makes the answer false for the whole graph, and a model
    // at version 9 then gets no 8-bit convolutions. To extend the list, the operator must mean the
    // same in both versions.
    static const std::set<std::string_view> kUnchanged = {
        "Add",      "AveragePool",       "BatchNormalization", "Cast",     "Clip",    "Concat",  "Constant", "Conv",
        "Div",      "Flatten",           "Gemm",               "GlobalAveragePool",   "HardSigmoid",     "Identity",
        "MatMul",   "Mul",               "Pow",                "ReduceMean",          "Relu",            "Reshape",
        "Shape",    "Sigmoid",           "Slice",              "Softmax",             "Sqrt",            "Squeeze",
        "Sub",      "Transpose",         "Unsqueeze"};
    for (const Node& n : nodes_) {
      if (n.removed) continue;
      if (!(n.domain.empty() || n.domain == "ai.onnx") || !kUnchanged.contains(n.op_type)) return false;
      // Starts and ends must be there and at most one more attribute, which can be the axes.
      // move_slice_bounds_to_inputs relies on this.
      if (n.op_type == "Slice" && (n.inputs.size() != 1 || n.outputs.size() != 1 || n.attribute("starts") == nullptr ||
                                   n.attribute("ends") == nullptr || n.attributes.size() > 3))
        return false;
    }
    return true;
  }

  // Slice before operator set 10 has its bounds as attributes, after it as
  // inputs (in the order starts, ends, axes).
  void move_slice_bounds_to_inputs() {
    // To be called only after same_at_opset_10 has returned true. Each bound becomes a
    // one-dimensional int64 constant; for an output "y" the first is named "y/starts" unless that
    // is taken.
    for (Node& n : nodes_) {
      if (n.removed || n.op_type != "Slice") continue;
      for (const char* key : {"starts", "ends", "axes"}) {
        const Attribute* a = n.attribute(key);
        // Stops instead of going on to the next key, because inputs count by position and a gap
        // would put a later bound in the wrong place.
        if (a == nullptr) break;
        const std::string name = fresh_name(n.outputs[0] + "/" + key);
        added_constants_.push_back(constant_node(
            name, raw_tensor_bytes(name, {static_cast<std::int64_t>(a->ints.size())}, kInt64Type,
                                   little_endian_bytes(a->ints))));
        n.inputs.push_back(name);
      }
      n.replaced.clear();
      // Without this flag the empty `replaced` would make node_bytes write the old attributes next
      // to the new inputs.
      n.attributes_dropped = true;
      n.changed = true;
    }
  }

  std::size_t quantize_convs(std::span<const Int8Conv> table) {
    // The table refers to convolutions by node name, which the earlier folds leave as it was even
    // when the output is renamed. Entries whose node isn't found, or whose convolution doesn't
    // qualify, are passed over and not counted.
    index();
    std::size_t done = 0;
    for (const Int8Conv& q : table)
      if (const std::optional<std::size_t> ci = node_named(q.node)) done += quantize_conv(*ci, q) ? 1 : 0;
    return done;
  }

  std::size_t quantize_matmuls(std::span<const std::string_view> names) {
    // A new index is needed because the passes before may have removed nodes and rerouted their
    // inputs.
    index();
    std::size_t done = 0;
    for (std::string_view name : names)
      if (const std::optional<std::size_t> mi = node_named(name)) done += quantize_matmul(*mi) ? 1 : 0;
    return done;
  }

  std::vector<std::uint8_t> bytes() const {
    WireWriter w;
    bool nodes_written = false;
    std::size_t initializer = 0;
    for (const Field& f : fields_) {
      if (f.number == kGraphNode && f.wire == kLength) {
        // The nodes are written together at the place of the first node field; the later node
        // fields are skipped, as their content has already gone out.
        if (nodes_written) continue;
        nodes_written = true;
        // New constants first: they read nothing, so any place before
        // their readers keeps the nodes in order.
        for (const auto& c : added_constants_) w.bytes_field(kGraphNode, c);
        for (const Node& n : nodes_) {
          // The nodes in `before` make inputs of this one and those in `after` use its output, so
          // writing them around it keeps producers ahead of readers.
          for (const auto& b : n.before) w.bytes_field(kGraphNode, b);
          if (!n.removed) {
            if (n.changed || n.new_value) w.bytes_field(kGraphNode, node_bytes(n));
            else w.raw(n.whole);
          }
          for (const auto& a : n.after) w.bytes_field(kGraphNode, a);
        }
      } else if (f.number == kGraphInitializer && f.wire == kLength) {
        // The counter moves on for each initializer field, under the same condition as in read(),
        // which keeps it in step with the vector.
        const Initializer& init = initializers_[initializer++];
        if (init.new_value) w.bytes_field(kGraphInitializer, tensor_bytes(*init.new_value));
        else w.raw(f.whole);
      } else {
        w.raw(f.whole);
      }
    }
    return std::move(w.out);
  }

 private:
  bool clip_bounds_are(const Node& clip, float lo, float hi) {
    // Newer operator sets give Clip its bounds as inputs, older ones as attributes. In either form
    // both bounds must be there: a missing or unknown one is an empty optional, which equals no
    // number.
    if (clip.inputs.size() >= 3 && !clip.inputs[1].empty() && !clip.inputs[2].empty())
      return scalar(clip.inputs[1]) == lo && scalar(clip.inputs[2]) == hi;
    if (clip.inputs.size() != 1) return false;
    const Attribute* min = clip.attribute("min");
    const Attribute* max = clip.attribute("max");
    return min != nullptr && max != nullptr && min->f == lo && max->f == hi;
  }

  Node* made_by(const std::string& tensor, std::string_view op) {
    const auto it = producer_.find(tensor);
    if (it == producer_.end()) return nullptr;
    // The returned pointer stays valid through the passes, because nodes_ doesn't grow once read()
    // is done. The single-output condition lets callers replace the node without losing a second
    // result.
    Node& n = nodes_[it->second];
    return n.is(op) && n.outputs.size() == 1 ? &n : nullptr;
  }

  // The one node reading the tensor, when it is no graph output.
  std::optional<std::size_t> only_reader(const std::string& tensor) const {
    // A graph output is read by whoever runs the model, a reader that the index doesn't show.
    if (outputs_.contains(tensor)) return std::nullopt;
    const auto it = readers_.find(tensor);
    if (it == readers_.end() || it->second.size() != 1) return std::nullopt;
    return it->second[0];
  }

  FloatTensor* tensor(const std::string& name) {
    // A failed read is cached as an empty optional, so a tensor that can't be used isn't parsed
    // again. Once cached, the values include edits that a pass made in place.
    if (const auto it = values_.find(name); it != values_.end()) return it->second ? &*it->second : nullptr;
    const auto place = places_.find(name);
    std::optional<FloatTensor> t;
    if (place != places_.end()) {
      if (place->second.node != SIZE_MAX) {
        const Node& n = nodes_[place->second.node];
        if (!n.removed) t = read_tensor(n.attributes[0].tensor);
      } else {
        t = read_tensor(initializers_[place->second.initializer].proto);
      }
    }
    // A std::map never moves its entries, so the pointer returned stays valid while other tensors
    // are loaded. Callers hold the weights while they look up the bias and scalars.
    auto& slot = values_[name] = std::move(t);
    return slot ? &*slot : nullptr;
  }

  // A constant of one finite value and rank 0 or 1 (a higher rank would
  // broadcast what it meets to that rank).
  std::optional<float> scalar(const std::string& name) {
    const FloatTensor* t = tensor(name);
    if (t == nullptr || t->values.size() != 1 || t->dims.size() > 1 || !std::isfinite(t->values[0])) return std::nullopt;
    return t->values[0];
  }

  // For a two-input node, the input other than a scalar constant of value v.
  std::optional<std::string> other_than_scalar(const Node& n, float v) {
    if (n.inputs.size() != 2) return std::nullopt;
    // When both inputs are scalar constants neither is taken as the data, and the result is empty.
    if (scalar(n.inputs[1]) == v && !scalar(n.inputs[0])) return n.inputs[0];
    if (scalar(n.inputs[0]) == v && !scalar(n.inputs[1])) return n.inputs[1];
    return std::nullopt;
  }

  // For a two-input node reading `tensor`, the scalar constant beside it.
  std::optional<float> scalar_beside(const Node& n, const std::string& tensor) {
    if (n.inputs.size() != 2) return std::nullopt;
    // The second test refuses a node that reads the tensor on both sides, such as t * t, where no
    // constant stands beside it.
    if (n.inputs[0] == tensor && n.inputs[1] != tensor) return scalar(n.inputs[1]);
    if (n.inputs[1] == tensor && n.inputs[0] != tensor) return scalar(n.inputs[0]);
    return std::nullopt;
  }

  // A convolution with a bias whose weights and bias it alone reads.
  struct OwnedConv {
    FloatTensor* weights;
    FloatTensor* bias;
  };
  std::optional<OwnedConv> owned_conv(std::size_t ci) {
    const Node& conv = nodes_[ci];
    if (conv.removed || !conv.is("Conv") || conv.inputs.size() != 3 || conv.outputs.size() != 1) return std::nullopt;
    FloatTensor* w = owned_tensor(conv.inputs[1], ci);
    FloatTensor* bias = owned_tensor(conv.inputs[2], ci);
    // The folds index the weights by output channel, the first dimension, and need one bias value
    // for each of these channels.
    if (w == nullptr || bias == nullptr || w->dims.size() < 3 || w->dims[0] <= 0 ||
        bias->values.size() != static_cast<std::size_t>(w->dims[0]))
      return std::nullopt;
    return OwnedConv{w, bias};
  }

  // Calls `fold(index, conv, weights, bias)` for each convolution with its
  // own weights and bias; how many it folded (returned true for).
  template <class Fold>
  std::size_t fold_convs(Fold fold) {
    // A `fold` has to make all its checks before its first edit: returning false must leave the
    // graph untouched, since nothing here undoes a partial change.
    index();
    std::size_t done = 0;
    for (std::size_t ci = 0; ci < nodes_.size(); ++ci)
      if (const std::optional<OwnedConv> params = owned_conv(ci))
        if (fold(ci, nodes_[ci], params->weights, params->bias)) ++done;
    return done;
  }

  // A float constant read by node `reader` alone.
  FloatTensor* owned_tensor(const std::string& name, std::size_t reader) {
    // A constant with a second reader can't be rewritten, because the other node would then
    // compute with the changed values as well.
    if (only_reader(name) != reader) return nullptr;
    return tensor(name);
  }

  void changed(const std::string& name) {
    // Hands the edited values of a constant to the place that will be written. The name must have
    // gone through tensor() first, as at() throws for an unknown one. The values are copied, so an
    // edit after this call needs another call.
    const ConstantPlace& place = places_.at(name);
    const FloatTensor& t = *values_.at(name);
    if (place.node != SIZE_MAX) nodes_[place.node].new_value = t;
    else initializers_[place.initializer].new_value = t;
  }

  // A stored step q stands for the value scale * (q - zero).
  struct Quantizer {
    float scale;
    std::uint8_t zero;
  };

  // Unsigned 8-bit steps over [lo, hi] widened to hold 0 (which must be
  // exact: convolutions pad with it).
  static std::optional<Quantizer> activation_steps(float lo, float hi) {
    // The 256 steps span the widened range. For lo = -1 and hi = 4.1 the scale is 5.1 / 255 = 0.02
    // and the zero point 1 / 0.02 = 50, so -1 is stored as 0, 0 as 50 and 4.1 as 255.
    lo = std::min(lo, 0.0f);
    hi = std::max(hi, 0.0f);
    if (!std::isfinite(lo) || !std::isfinite(hi)) return std::nullopt;
    const float scale = (hi - lo) / 255.0f;
    // An empty range, where lo and hi both end up 0, gives scale 0 and is refused here, as is a
    // scale too small for a normal float, which would be unusable as a divisor.
    if (!(scale >= std::numeric_limits<float>::min()) || !std::isfinite(scale)) return std::nullopt;
    const float zero = std::clamp(std::round(-lo / scale), 0.0f, 255.0f);
    return Quantizer{scale, static_cast<std::uint8_t>(zero)};
  }

  // One convolution in the form the runtime turns into an 8-bit one: its
  // input quantized and dequantized, its weights per output channel in
  // signed 8 bits, its bias in 32 bits at the product of the two scales,
  // its output quantized and dequantized under the name it had.
  bool quantize_conv(std::size_t ci, const Int8Conv& q) {
    // The checks and the number work come first, and the node is edited only once nothing can
    // fail, so a false return leaves the graph as it was.
    Node& conv = nodes_[ci];
    if (!conv.is("Conv") || conv.inputs.size() < 2 || conv.inputs.size() > 3 || conv.outputs.size() != 1)
      return false;
    const FloatTensor* weights = owned_tensor(conv.inputs[1], ci);
    const bool has_bias = conv.inputs.size() == 3;
    const FloatTensor* bias = has_bias ? owned_tensor(conv.inputs[2], ci) : nullptr;
    if (weights == nullptr || weights->dims.size() < 3 || weights->dims[0] <= 0 || (has_bias && bias == nullptr))
      return false;
    const FloatTensor& w = *weights;
    const std::size_t channels = static_cast<std::size_t>(w.dims[0]);
    if (has_bias && bias->values.size() != channels) return false;
    const std::optional<Quantizer> x = activation_steps(q.input_min, q.input_max);
    const std::optional<Quantizer> y = activation_steps(q.output_min, q.output_max);
    if (!x || !y) return false;
    const std::size_t per = w.values.size() / channels;
    if (per == 0 || per * channels != w.values.size()) return false;
    std::vector<float> w_scale(channels), b_scale(channels);
    std::vector<std::int8_t> w_q(w.values.size());
    std::vector<std::int32_t> b_q(channels);
    for (std::size_t m = 0; m < channels; ++m) {
      const float b = has_bias ? bias->values[m] : 0.0f;
      float peak = 0;
      for (std::size_t k = 0; k < per; ++k) {
        const float v = w.values[m * per + k];
        if (!std::isfinite(v)) return false;
        peak = std::max(peak, std::fabs(v));
      }
      if (!std::isfinite(b)) return false;
      // A channel of (nearly) no weights takes a coarser step than its
      // weights need, so that its bias still fits 32 bits.
      const double step = std::max({double{peak} / 127.0, std::fabs(double{b}) / (double{x->scale} * 0x1p30),
                                    double{std::numeric_limits<float>::min()}});
      // The scale sends the channel's largest weight to 127. With a peak of 1.27 the step is 0.01,
      // and a weight of -0.5 becomes -50. The lower limit keeps a channel of zeros from dividing
      // by 0.
      w_scale[m] = static_cast<float>(step);
      if (!std::isfinite(w_scale[m])) return false;
      for (std::size_t k = 0; k < per; ++k)
        w_q[m * per + k] =
            static_cast<std::int8_t>(std::clamp(std::round(w.values[m * per + k] / w_scale[m]), -127.0f, 127.0f));
      // The bias must use exactly this product as its step, so that it adds to the integer sums of
      // input times weight. With an input scale of 0.02 and a weight scale of 0.01 the step is
      // 0.0002, and a bias of 0.5 becomes 2500.
      b_scale[m] = x->scale * w_scale[m];
      const double rounded = std::round(double{b} / double{b_scale[m]});
      // If the product of the scales underflows to 0, the quotient is infinite or NaN, and the
      // negated comparison refuses both before the cast, which would be undefined for them.
      if (!(std::fabs(rounded) <= 2147483647.0)) return false;  // NaN too
      b_q[m] = static_cast<std::int32_t>(rounded);
    }
    const std::string base = conv.outputs[0];
    const auto add = [&](const std::string& suffix, const std::vector<std::int64_t>& dims, std::uint64_t type,
                         std::vector<std::uint8_t> raw) { return add_constant(base + suffix, dims, type, std::move(raw)); };
    const std::int64_t m = static_cast<std::int64_t>(channels);
    const std::string xs = add("/x_scale", {}, kFloatType, little_endian_bytes(std::vector<float>{x->scale}));
    const std::string xz = add("/x_zero", {}, kUint8Type, {x->zero});
    const std::string wq = add("/w_int8", w.dims, kInt8Type, little_endian_bytes(w_q));
    const std::string ws = add("/w_scale", {m}, kFloatType, little_endian_bytes(w_scale));
    // The weights are spread evenly about 0, from -127 to 127, so their zero points are all 0.
    const std::string wz = add("/w_zero", {m}, kInt8Type, std::vector<std::uint8_t>(channels, 0));
    const std::string ys = add("/y_scale", {}, kFloatType, little_endian_bytes(std::vector<float>{y->scale}));
    const std::string yz = add("/y_zero", {}, kUint8Type, {y->zero});
    const std::string x_q = fresh_name(base + "/x_q"), x_back = fresh_name(base + "/x_dq");
    const std::string w_back = fresh_name(base + "/w_dq");
    const std::string y_float = fresh_name(base + "/y_float"), y_q = fresh_name(base + "/y_q");
    const auto axis0 = std::vector<std::vector<std::uint8_t>>{int_attribute("axis", 0)};
    // Quantizing and dequantizing right away leaves a float tensor rounded to the 8-bit steps. The
    // convolution therefore stays a valid float node, whether or not the runtime merges the group
    // into an integer one.
    conv.before.push_back(op_node("QuantizeLinear", kRuntimeDomain, {conv.inputs[0], xs, xz}, {x_q}));
    conv.before.push_back(op_node("DequantizeLinear", kRuntimeDomain, {x_q, xs, xz}, {x_back}));
    // Axis 0 of the weights is the output channel, which matches the one scale per channel in
    // `w_scale`.
    conv.before.push_back(op_node("DequantizeLinear", kRuntimeDomain, {wq, ws, wz}, {w_back}, axis0));
    std::vector<std::string> inputs = {x_back, w_back};
    if (has_bias) {
      // A bias is 32-bit integers in steps of the input's times the weights'.
      const std::string bq = add("/b_int32", {m}, kInt32Type, little_endian_bytes(b_q));
      const std::string bs = add("/b_scale", {m}, kFloatType, little_endian_bytes(b_scale));
      const std::string bz = add("/b_zero", {m}, kInt32Type, std::vector<std::uint8_t>(channels * 4, 0));
      inputs.push_back(fresh_name(base + "/b_dq"));
      conv.before.push_back(op_node("DequantizeLinear", kRuntimeDomain, {bq, bs, bz}, {inputs.back()}, axis0));
    }
    // The last node gives out the convolution's former output name, so its readers and any graph
    // output go on without a change.
    conv.after.push_back(op_node("QuantizeLinear", kRuntimeDomain, {y_float, ys, yz}, {y_q}));
    conv.after.push_back(op_node("DequantizeLinear", kRuntimeDomain, {y_q, ys, yz}, {base}));
    // The float weights and bias go with the Constant nodes that held them
    // (initializers nobody reads the runtime drops itself).
    for (std::size_t i = 1; i < conv.inputs.size(); ++i)
      if (const ConstantPlace& place = places_.at(conv.inputs[i]); place.node != SIZE_MAX) nodes_[place.node].removed = true;
    // Only now may the inputs be replaced: the loop above finds the float constants through the
    // old names.
    conv.inputs = std::move(inputs);
    conv.outputs = {y_float};
    conv.changed = true;
    return true;
  }

  // A product of a tensor and a constant K x N matrix, with the bias the
  // Add after it gives (a constant of N values it alone reads), becomes one
  // DynamicQuantizeMatMul of the runtime: the matrix in signed 8 bits with
  // a scale per column, the tensor quantized over its own range at each run.
  bool quantize_matmul(std::size_t mi) {
    Node& mm = nodes_[mi];
    if (!mm.is("MatMul") || mm.inputs.size() != 2 || mm.outputs.size() != 1 || !mm.attributes.empty()) return false;
    const FloatTensor* matrix = owned_tensor(mm.inputs[1], mi);
    if (matrix == nullptr || matrix->dims.size() != 2 || matrix->dims[0] <= 0 || matrix->dims[1] <= 0 ||
        matrix->dims[1] > kMaxChannels)
      return false;
    const std::size_t rows = static_cast<std::size_t>(matrix->dims[0]);
    const std::size_t cols = static_cast<std::size_t>(matrix->dims[1]);
    // Division confirms that the values fill rows * cols exactly, without forming a product that
    // could overflow.
    if (matrix->values.size() / cols != rows || matrix->values.size() % cols != 0) return false;
    // The bias: Add(product, b) or Add(b, product).
    Node* add = nullptr;
    std::string bias_name;
    // The bias is optional. If the reader isn't an Add, or its other operand isn't a suitable
    // vector, `add` stays null, the product alone is quantized and the Add remains a node of its
    // own.
    if (const std::optional<std::size_t> ai = only_reader(mm.outputs[0])) {
      Node& a = nodes_[*ai];
      if (a.is("Add") && a.inputs.size() == 2 && a.outputs.size() == 1 && a.attributes.empty() &&
          a.inputs[0] != a.inputs[1]) {
        const std::string& other = a.inputs[0] == mm.outputs[0] ? a.inputs[1] : a.inputs[0];
        const FloatTensor* b = owned_tensor(other, *ai);
        if (b != nullptr && b->dims.size() == 1 && b->values.size() == cols &&
            std::all_of(b->values.begin(), b->values.end(), [](float v) { return std::isfinite(v); })) {
          add = &a;
          bias_name = other;
        }
      }
    }
    // `scale` first collects the largest absolute value of each column and is then turned into a
    // step. A column with 2.54 and -1.0 gets 2.54 / 127 = 0.02, and the two values become 127 and
    // -50. The floor keeps a column of zeros from dividing by 0.
    std::vector<float> scale(cols, 0.0f);
    for (std::size_t k = 0; k < rows; ++k)
      for (std::size_t n = 0; n < cols; ++n) {
        const float v = matrix->values[k * cols + n];
        if (!std::isfinite(v)) return false;
        scale[n] = std::max(scale[n], std::fabs(v));
      }
    for (float& v : scale) v = std::max(v / 127.0f, std::numeric_limits<float>::min());
    std::vector<std::int8_t> q(matrix->values.size());
    for (std::size_t k = 0; k < rows; ++k)
      for (std::size_t n = 0; n < cols; ++n)
        q[k * cols + n] =
            static_cast<std::int8_t>(std::clamp(std::round(matrix->values[k * cols + n] / scale[n]), -127.0f, 127.0f));
    // With the Add absorbed the new node must answer to the Add's output name; otherwise it keeps
    // the product's.
    const std::string out = add != nullptr ? add->outputs[0] : mm.outputs[0];
    const auto constant = [&](const std::string& suffix, const std::vector<std::int64_t>& dims, std::uint64_t type,
                              std::vector<std::uint8_t> raw) { return add_constant(out + suffix, dims, type, std::move(raw)); };
    const std::int64_t n = static_cast<std::int64_t>(cols);
    // The inputs go by position: tensor, matrix, scale, zero point and, if there is one, the bias.
    std::vector<std::string> inputs = {mm.inputs[0], constant("/b_int8", matrix->dims, kInt8Type, little_endian_bytes(q)),
                                       constant("/b_scale", {n}, kFloatType, little_endian_bytes(scale)),
                                       constant("/b_zero", {n}, kInt8Type, std::vector<std::uint8_t>(cols, 0))};
    if (add != nullptr) {
      // The bias stays in float and in its present constant; just its reader changes.
      inputs.push_back(bias_name);
      add->removed = true;
    }
    // The float matrix goes with the Constant node that held it.
    if (const ConstantPlace& place = places_.at(mm.inputs[1]); place.node != SIZE_MAX) nodes_[place.node].removed = true;
    // The type and the domain have to change together, as this operator isn't in the standard set.
    // The matrix's old name was needed above, so the inputs are replaced after that lookup.
    mm.op_type = "DynamicQuantizeMatMul";
    mm.domain = std::string(kRuntimeDomain);
    mm.inputs = std::move(inputs);
    mm.outputs = {out};
    mm.changed = true;
    return true;
  }

  // A new Constant node of raw little-endian values, under a fresh name
  // made from `base`; returns the name.
  std::string add_constant(const std::string& base, const std::vector<std::int64_t>& dims, std::uint64_t type,
                           std::vector<std::uint8_t> raw) {
    const std::string name = fresh_name(base);
    added_constants_.push_back(constant_node(name, raw_tensor_bytes(name, dims, type, std::move(raw))));
    return name;
  }

  // The first node of that name still in the graph.
  std::optional<std::size_t> node_named(std::string_view name) const {
    for (std::size_t i = 0; i < nodes_.size(); ++i)
      if (!nodes_[i].removed && nodes_[i].name == name) return i;
    return std::nullopt;
  }

  bool pads_zeros(const Node& conv) const {
    // True when the convolution adds no border at all: automatic padding is unset, "NOTSET" or
    // "VALID", and `pads` is absent or all 0. Each output position then sees the full kernel,
    // which is what lets a shift of the input be moved into the bias.
    if (const Attribute* a = conv.attribute("auto_pad"); a && !a->s.empty() && a->s != "NOTSET" && a->s != "VALID")
      return false;
    if (const Attribute* a = conv.attribute("pads"))
      for (std::int64_t p : a->ints)
        if (p != 0) return false;
    return true;
  }

  std::string fresh_name(const std::string& base) {
    // If "y/scale" is taken, the next tries are "y/scale_2" and "y/scale_3". The name is recorded
    // at once, so a second call with the same base gets a different one.
    std::string name = base;
    for (int k = 2; names_.contains(name); ++k) name = base + "_" + std::to_string(k);
    names_.insert(name);
    return name;
  }

  std::vector<Field> fields_;
  std::vector<Node> nodes_;
  // Serialized Constant nodes, which bytes() writes ahead of the nodes read.
  std::vector<std::vector<std::uint8_t>> added_constants_;
  std::vector<Initializer> initializers_;
  std::map<std::string, ConstantPlace> places_;
  // Decoded constants by name, filled by tensor(). An edit made here reaches the output only
  // through changed().
  std::map<std::string, std::optional<FloatTensor>> values_;
  std::set<std::string> outputs_;
  std::set<std::string> names_;
  // Valid as of the latest index(); both maps hold indices into nodes_.
  std::map<std::string, std::size_t> producer_;
  std::map<std::string, std::vector<std::size_t>> readers_;
};

// An operator set the model imports: its domain and version.
struct OpsetImport {
  std::string domain;
  std::int64_t version = 0;
};

std::optional<OpsetImport> read_opset(Bytes proto) {
  // A message without a domain leaves it empty, which is the standard operator set; one without a
  // version leaves 0.
  OpsetImport o;
  WireReader r(proto);
  Field f;
  while (r.next(f)) {
    if (f.number == kOpsetDomain && f.wire == kLength) o.domain = text_of(f.payload);
    else if (f.number == kOpsetVersion && f.wire == kVarint) o.version = static_cast<std::int64_t>(f.value);
  }
  if (r.failed()) return std::nullopt;
  return o;
}

bool is_standard(std::string_view domain) { return domain.empty() || domain == "ai.onnx"; }

std::vector<std::uint8_t> opset_bytes(std::string_view domain, std::int64_t version) {
  WireWriter w;
  if (!domain.empty()) w.string_field(kOpsetDomain, domain);
  w.varint_field(kOpsetVersion, static_cast<std::uint64_t>(version));
  return std::move(w.out);
}

}  // namespace

// Reads the top level, runs the passes and returns the new model with the count of each change. An
// empty table or name list switches off the quantizing pass it belongs to, while the float folds
// run in either case.
std::optional<SimplifiedModel> simplify_graph(std::span<const std::uint8_t> model, std::span<const Int8Conv> int8_convs,
                                              std::span<const std::string_view> int8_matmuls) {
  WireReader r(model);
  Field f;
  std::vector<Field> fields;
  std::optional<std::size_t> graph_at;
  // The standard operator set's version and the runtime domain's, when
  // imported once each and readable.
  std::optional<std::int64_t> standard, runtime;
  std::optional<std::size_t> standard_at;  // its field
  bool opsets_known = true;
  while (r.next(f)) {
    if (f.number == kModelGraph && f.wire == kLength) {
      // A second graph field leaves open which one is meant, so the model is refused.
      if (graph_at) return std::nullopt;
      graph_at = fields.size();
    } else if (f.number == kModelOpsetImport) {
      const std::optional<OpsetImport> o = f.wire == kLength ? read_opset(f.payload) : std::nullopt;
      std::optional<std::int64_t>* slot = !o ? nullptr : is_standard(o->domain) ? &standard
                                                        : o->domain == kRuntimeDomain ? &runtime : nullptr;
      // An unreadable import, or a second one for a domain of interest, leaves the versions in
      // doubt. This turns off the quantizing passes, which depend on them, but not the float
      // folds. Imports of other domains are ignored.
      if (!o || (slot != nullptr && slot->has_value())) opsets_known = false;
      else if (slot != nullptr) *slot = o->version;
      if (slot == &standard) standard_at = fields.size();
    }
    fields.push_back(f);
  }
  if (r.failed() || !graph_at) return std::nullopt;
  Graph graph;
  if (!graph.read(fields[*graph_at].payload)) return std::nullopt;
  SimplifiedModel out;
  // The order matters: a scale and shift between two convolutions is offered to the earlier one
  // first, and the input pass takes what is left. Quantizing comes last, so that it works on the
  // folded weights and on the outputs as they are after folding.
  out.hard_swishes = graph.fold_hard_swishes();
  out.output_affines = graph.fold_output_affines();
  out.input_affines = graph.fold_input_affines();
  // The runtime fuses quantize-convolve-quantize into one 8-bit
  // convolution under a standard opset of 10 or later; a model at 9 moves
  // to 10 when that changes nothing else it says.
  bool to_opset_10 = false;
  // A runtime domain that isn't imported counts as version 1, the version written at the end; any
  // other version rules the pass out.
  if (!int8_convs.empty() && opsets_known && standard && *standard >= 9 && runtime.value_or(1) == 1 &&
      (*standard > 9 || graph.same_at_opset_10())) {
    out.int8_convs = graph.quantize_convs(int8_convs);
    // The version moves only if a convolution was really converted, so the Slices aren't rewritten
    // for nothing.
    if (out.int8_convs > 0 && *standard == 9) {
      graph.move_slice_bounds_to_inputs();
      to_opset_10 = true;
    }
  }
  // Runs after the convolutions, because it creates nodes of the runtime's domain, which
  // same_at_opset_10 would refuse. No minimum version of the standard set is needed here.
  if (!int8_matmuls.empty() && opsets_known && runtime.value_or(1) == 1)
    out.int8_matmuls = graph.quantize_matmuls(int8_matmuls);
  const std::size_t int8 = out.int8_convs + out.int8_matmuls;
  if (out.hard_swishes + out.output_affines + out.input_affines + int8 == 0) return std::nullopt;
  WireWriter w;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const Field& field = fields[i];
    if (i == *graph_at) {
      w.bytes_field(kModelGraph, graph.bytes());
    } else if (to_opset_10 && i == standard_at) {
      // The import's own spelling of the domain is kept, empty or "ai.onnx"; just the version
      // becomes 10. The read can't fail, as the same bytes were parsed when standard_at was set.
      w.bytes_field(kModelOpsetImport, opset_bytes(read_opset(field.payload)->domain, 10));
    } else {
      w.raw(field.whole);
    }
  }
  // The new nodes belong to the runtime's domain, and a model has to import each domain it uses;
  // an import already present was copied in the loop above.
  if (int8 > 0 && !runtime) w.bytes_field(kModelOpsetImport, opset_bytes(kRuntimeDomain, 1));
  out.bytes = std::move(w.out);
  return out;
}

}  // namespace pagewren::ocr::paddle::simplify
