#include "core/store_security.h"

#include "core/parse.h"
#include "core/security.h"

namespace pagewren::core {

namespace {

// The standard security handler in the store's decryptor slot.
class StandardDecryptor final : public StoreDecryptor {
 public:
  explicit StandardDecryptor(SecurityHandler h) : handler_(std::move(h)) {}

  std::unique_ptr<StoreDecryptor> clone() const override { return std::make_unique<StandardDecryptor>(handler_); }
  bool has_file_key() const override { return handler_.has_file_key(); }
  bool is_exempt_stream(const Dictionary& stream_dict) const override {
    return core::is_exempt_stream(stream_dict, handler_.params().encrypt_metadata);
  }
  void decrypt_strings(PdfObject& obj, std::uint32_t number, std::uint16_t generation) const override {
    core::decrypt_strings(obj, handler_, number, generation);
  }
  std::expected<Bytes, CryptoError> decrypt_stream(std::uint32_t number, std::uint16_t generation,
                                                   BytesView data) const override {
    return handler_.decrypt_data(number, generation, data, handler_.params().stream_method);
  }
  std::expected<void, CryptoError> encrypt_for_writing(PdfObject& obj, Bytes* body, std::uint32_t number,
                                                       std::uint16_t generation) const override {
    if (body != nullptr) {
      // An exempt stream is read as stored, dictionary strings included.
      const Dictionary* dict = obj.dict_or_stream_dict();
      if (dict != nullptr && is_exempt_stream(*dict)) return {};
      auto sealed = handler_.encrypt_data(number, generation, *body, handler_.params().stream_method);
      if (!sealed) return std::unexpected(sealed.error());
      *body = std::move(*sealed);
    }
    return handler_.encrypt_strings(obj, number, generation);
  }
  std::expected<bool, CryptoError> authenticate(BytesView password) override {
    return handler_.authenticate(password);
  }
  bool opens_without_password() const override { return handler_.opens_without_password(); }
  std::uint32_t permissions() const override { return static_cast<std::uint32_t>(handler_.params().p); }
  std::string description() const override { return handler_.description(); }

 private:
  SecurityHandler handler_;
};

// A security handler that cannot be used (another /Filter, or a standard
// /Encrypt that cannot be read or validated): the document stays encrypted
// and fails every object read rather than being read as plaintext.
class UnusableDecryptor final : public StoreDecryptor {
 public:
  UnusableDecryptor(UnusableEncryption u, std::uint32_t p) : unusable_(std::move(u)), p_(p) {}

  std::unique_ptr<StoreDecryptor> clone() const override { return std::make_unique<UnusableDecryptor>(*this); }
  bool has_file_key() const override { return false; }
  std::optional<CoreError> read_error() const override { return unusable_.error(); }
  bool is_exempt_stream(const Dictionary&) const override { return false; }
  void decrypt_strings(PdfObject&, std::uint32_t, std::uint16_t) const override {}
  std::expected<Bytes, CryptoError> decrypt_stream(std::uint32_t, std::uint16_t, BytesView) const override {
    return std::unexpected(refusal());
  }
  std::expected<void, CryptoError> encrypt_for_writing(PdfObject&, Bytes*, std::uint32_t,
                                                       std::uint16_t) const override {
    return std::unexpected(refusal());
  }
  std::expected<bool, CryptoError> authenticate(BytesView) override { return std::unexpected(refusal()); }
  bool opens_without_password() const override { return false; }
  std::uint32_t permissions() const override { return p_; }
  std::string description() const override {
    return unusable_.handler.empty() ? std::string("unreadable security handler")
                                     : unusable_.handler + " (unsupported)";
  }

 private:
  CryptoError refusal() const {
    return CryptoError::unsupported_handler(unusable_.handler.empty() ? std::string_view("unreadable /Encrypt")
                                                                      : std::string_view(unusable_.handler));
  }
  UnusableEncryption unusable_;
  std::uint32_t p_;
};

}  // namespace

namespace {

// /Encrypt and /ID of a trailer-like dictionary that has /Encrypt.
std::optional<Dictionary> security_entries_of(const PdfObject& o) {
  const Dictionary* d = o.dict_or_stream_dict();
  if (d == nullptr) return std::nullopt;
  const PdfObject* e = d->get("Encrypt");
  if (e == nullptr || !(e->is_ref() || e->is_dict())) return std::nullopt;
  Dictionary out;
  out.set("Encrypt", *e);
  if (const PdfObject* id = d->get("ID")) out.set("ID", *id);
  return out;
}

// A trailer-like dictionary that names the catalog. A linearized file's
// main trailer (last in the file) holds little more than /Size; its first-
// page trailer, near the start, holds /Root and /Encrypt.
bool is_whole_trailer(const PdfObject& o) {
  const Dictionary* d = o.dict_or_stream_dict();
  return d != nullptr && d->contains("Root");
}

}  // namespace

Dictionary find_security_entries(BytesView src) {
  // Bounded work on damaged input: look at the last few candidates only.
  constexpr int kMaxCandidates = 16;
  // Classic trailers, newest (last in the file) first.
  int tries = 0;
  for (std::size_t pos = src.rfind("trailer"); pos != BytesView::npos && tries < kMaxCandidates;
       pos = pos == 0 ? BytesView::npos : src.rfind("trailer", pos - 1), ++tries) {
    auto o = parse::parse_object_at(src, pos + 7);
    if (!o) continue;
    if (auto found = security_entries_of(*o)) return *found;
    if (is_whole_trailer(*o)) break;  // the newest trailer has no /Encrypt
  }
  // Cross-reference streams: the object around the last "/XRef" names.
  tries = 0;
  for (std::size_t pos = src.rfind("/XRef"); pos != BytesView::npos && tries < kMaxCandidates;
       pos = pos == 0 ? BytesView::npos : src.rfind("/XRef", pos - 1), ++tries) {
    const std::size_t obj = src.rfind(" obj", pos);
    if (obj == BytesView::npos) break;
    // Back to the start of "N G obj".
    std::size_t start = obj;
    int fields = 0;
    while (start > 0 && fields < 2) {
      while (start > 0 && src[start - 1] == ' ') --start;
      while (start > 0 && src[start - 1] >= '0' && src[start - 1] <= '9') --start;
      ++fields;
    }
    ParseOptions opts;
    opts.stream_mode = StreamBodyMode::SourceRange;
    auto parsed = parse::parse_indirect_at(src, start, opts);
    if (!parsed) continue;
    const Dictionary* d = parsed->object.dict_or_stream_dict();
    if (d == nullptr || d->get("Type") == nullptr || !d->get("Type")->is_name("XRef")) continue;
    if (auto found = security_entries_of(parsed->object)) return *found;
    if (is_whole_trailer(parsed->object)) break;  // the newest cross-reference stream has no /Encrypt
  }
  return {};
}

std::unique_ptr<StoreDecryptor> StoreDecryptor::create(const Dictionary& encrypt, const Dictionary& trailer) {
  SecurityState state = open_security(encrypt, trailer);
  if (auto* h = std::get_if<SecurityHandler>(&state)) return std::make_unique<StandardDecryptor>(std::move(*h));
  const PdfObject* p = encrypt.get("P");
  const auto pv = p != nullptr ? p->as_int() : std::nullopt;
  return std::make_unique<UnusableDecryptor>(std::move(std::get<UnusableEncryption>(state)),
                                             pv ? static_cast<std::uint32_t>(*pv) : 0u);
}


}  // namespace pagewren::core
