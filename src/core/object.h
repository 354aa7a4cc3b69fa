#pragma once
// The PDF value model: every layer reads and writes PDF data as PdfObject.
//
// Byte sequences (names, strings, stream data) are held in std::string and
// viewed as std::string_view: they are bytes, no character set implied.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace pagewren::core {

using Bytes = std::string;
using BytesView = std::string_view;
using SharedBytes = std::shared_ptr<const Bytes>;

inline SharedBytes make_shared_bytes(Bytes b) { return std::make_shared<const Bytes>(std::move(b)); }

// A PDF name: its bytes without the slash, #XX escapes decoded.
using Name = std::string;

struct PdfString {
  Bytes bytes;
  bool hex = false;  // written as <..> when set, as (..) otherwise

  friend bool operator==(const PdfString& a, const PdfString& b) { return a.bytes == b.bytes; }
};

struct ObjectRef {
  std::uint32_t num = 0;
  std::uint16_t gen = 0;

  friend bool operator==(const ObjectRef&, const ObjectRef&) = default;
  friend auto operator<=>(const ObjectRef&, const ObjectRef&) = default;
};

class PdfObject;
using Array = std::vector<PdfObject>;

// Map from Name to PdfObject kept sorted by the unsigned byte order of the
// keys (std::string compares bytes as unsigned char), each key once.
class Dictionary {
 public:
  using Entry = std::pair<Name, PdfObject>;
  using const_iterator = std::vector<Entry>::const_iterator;
  using iterator = std::vector<Entry>::iterator;

  Dictionary() = default;

  // Builds from entries in any order; for a repeated key the last one wins.
  static Dictionary from_entries(std::vector<Entry> entries);

  const PdfObject* get(BytesView key) const;
  PdfObject* get_mut(BytesView key);
  bool contains(BytesView key) const { return get(key) != nullptr; }
  // Inserts or replaces.
  void set(BytesView key, PdfObject value);
  // Returns whether the key was present.
  bool remove(BytesView key);

  // Defined after PdfObject: members of std::vector<Entry> may only be
  // referenced once PdfObject is complete.
  std::size_t size() const;
  bool empty() const;
  void clear();
  void reserve(std::size_t n);
  const_iterator begin() const;
  const_iterator end() const;
  iterator begin();
  iterator end();
  const std::vector<Entry>& entries() const { return entries_; }

  friend bool operator==(const Dictionary& a, const Dictionary& b);

 private:
  std::vector<Entry> entries_;
};

// Where a stream's bytes are.
struct StreamSource {  // a range of the document's source bytes, read on demand
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  friend bool operator==(const StreamSource&, const StreamSource&) = default;
};
struct StreamEncoded {  // in memory, still encoded by the filters /Filter names
  SharedBytes data;
};
struct StreamDecoded {  // in memory, already decoded
  SharedBytes data;
};
using StreamBody = std::variant<StreamSource, StreamEncoded, StreamDecoded>;

struct PdfStream {
  StreamBody body;
  Dictionary dict;

  // Bytes held in memory (Encoded or Decoded), or nullptr for a Source body.
  const Bytes* held_bytes() const;
  bool is_source() const { return std::holds_alternative<StreamSource>(body); }
  bool is_decoded() const { return std::holds_alternative<StreamDecoded>(body); }

  // Same dictionary and same bytes (Source bodies: same range).
  friend bool operator==(const PdfStream& a, const PdfStream& b);
};

enum class ObjectKind : std::uint8_t {
  Null,
  Bool,
  Integer,
  Real,
  String,
  Name,
  Array,
  Dictionary,
  Stream,
  Reference,
};

struct NameTag {};  // disambiguates name construction from string construction

class PdfObject {
 public:
  using Storage = std::variant<std::monostate, bool, std::int64_t, double, PdfString, Name, Array,
                               Dictionary, PdfStream, ObjectRef>;

  PdfObject() = default;
  PdfObject(std::nullptr_t) {}
  PdfObject(bool b) : v_(b) {}
  PdfObject(int i) : v_(static_cast<std::int64_t>(i)) {}
  PdfObject(std::int64_t i) : v_(i) {}
  PdfObject(double d) : v_(d) {}
  PdfObject(PdfString s) : v_(std::move(s)) {}
  PdfObject(NameTag, Name n) : v_(std::in_place_index<5>, std::move(n)) {}
  PdfObject(Array a) : v_(std::move(a)) {}
  PdfObject(Dictionary d) : v_(std::move(d)) {}
  PdfObject(PdfStream s) : v_(std::move(s)) {}
  PdfObject(ObjectRef r) : v_(r) {}

  static PdfObject name(BytesView n) { return PdfObject(NameTag{}, Name(n)); }
  static PdfObject string(BytesView bytes, bool hex = false) { return PdfObject(PdfString{Bytes(bytes), hex}); }
  static PdfObject ref(std::uint32_t num, std::uint16_t gen = 0) { return PdfObject(ObjectRef{num, gen}); }

  ObjectKind kind() const { return static_cast<ObjectKind>(v_.index()); }
  bool is_null() const { return v_.index() == 0; }
  bool is_bool() const { return v_.index() == 1; }
  bool is_int() const { return v_.index() == 2; }
  bool is_real() const { return v_.index() == 3; }
  bool is_number() const { return is_int() || is_real(); }
  bool is_string() const { return v_.index() == 4; }
  bool is_name() const { return v_.index() == 5; }
  bool is_array() const { return v_.index() == 6; }
  bool is_dict() const { return v_.index() == 7; }
  bool is_stream() const { return v_.index() == 8; }
  bool is_ref() const { return v_.index() == 9; }

  std::optional<bool> as_bool() const {
    if (auto* b = std::get_if<1>(&v_)) return *b;
    return std::nullopt;
  }
  // Integer only.
  std::optional<std::int64_t> as_int() const {
    if (auto* i = std::get_if<2>(&v_)) return *i;
    return std::nullopt;
  }
  // Real only.
  std::optional<double> as_real() const {
    if (auto* d = std::get_if<3>(&v_)) return *d;
    return std::nullopt;
  }
  // Integer or Real, as double.
  std::optional<double> as_number() const {
    if (auto* i = std::get_if<2>(&v_)) return static_cast<double>(*i);
    if (auto* d = std::get_if<3>(&v_)) return *d;
    return std::nullopt;
  }
  const PdfString* as_string() const { return std::get_if<4>(&v_); }
  const Name* as_name() const { return std::get_if<5>(&v_); }
  const Array* as_array() const { return std::get_if<6>(&v_); }
  const Dictionary* as_dict() const { return std::get_if<7>(&v_); }
  const PdfStream* as_stream() const { return std::get_if<8>(&v_); }
  std::optional<ObjectRef> as_ref() const {
    if (auto* r = std::get_if<9>(&v_)) return *r;
    return std::nullopt;
  }
  PdfString* as_string_mut() { return std::get_if<4>(&v_); }
  Array* as_array_mut() { return std::get_if<6>(&v_); }
  Dictionary* as_dict_mut() { return std::get_if<7>(&v_); }
  PdfStream* as_stream_mut() { return std::get_if<8>(&v_); }

  // The dictionary of a Dictionary, or of a Stream; nullptr otherwise.
  const Dictionary* dict_or_stream_dict() const {
    if (auto* d = std::get_if<7>(&v_)) return d;
    if (auto* s = std::get_if<8>(&v_)) return &s->dict;
    return nullptr;
  }
  Dictionary* dict_or_stream_dict_mut() {
    if (auto* d = std::get_if<7>(&v_)) return d;
    if (auto* s = std::get_if<8>(&v_)) return &s->dict;
    return nullptr;
  }

  bool is_name(BytesView n) const {
    const Name* p = as_name();
    return p != nullptr && *p == n;
  }

  const Storage& storage() const { return v_; }
  Storage& storage() { return v_; }

  friend bool operator==(const PdfObject& a, const PdfObject& b);

 private:
  Storage v_;
};

inline std::size_t Dictionary::size() const { return entries_.size(); }
inline bool Dictionary::empty() const { return entries_.empty(); }
inline void Dictionary::clear() { entries_.clear(); }
inline void Dictionary::reserve(std::size_t n) { entries_.reserve(n); }
inline Dictionary::const_iterator Dictionary::begin() const { return entries_.begin(); }
inline Dictionary::const_iterator Dictionary::end() const { return entries_.end(); }
inline Dictionary::iterator Dictionary::begin() { return entries_.begin(); }
inline Dictionary::iterator Dictionary::end() { return entries_.end(); }

}  // namespace pagewren::core
