#include "core/store_security.h"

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
  std::expected<bool, CryptoError> authenticate(BytesView password) override {
    return handler_.authenticate(password);
  }
  bool opens_without_password() const override { return handler_.opens_without_password(); }
  std::uint32_t permissions() const override { return static_cast<std::uint32_t>(handler_.params().p); }
  std::string description() const override { return handler_.description(); }

 private:
  SecurityHandler handler_;
};

// A handler that cannot be used: the document stays locked.
class UnusableDecryptor final : public StoreDecryptor {
 public:
  explicit UnusableDecryptor(UnusableEncryption u) : unusable_(std::move(u)) {}

  std::unique_ptr<StoreDecryptor> clone() const override { return std::make_unique<UnusableDecryptor>(unusable_); }
  std::optional<CoreError> unusable_error() const override { return unusable_.error(); }
  bool has_file_key() const override { return false; }
  bool is_exempt_stream(const Dictionary&) const override { return false; }
  void decrypt_strings(PdfObject&, std::uint32_t, std::uint16_t) const override {}
  std::expected<Bytes, CryptoError> decrypt_stream(std::uint32_t, std::uint16_t, BytesView) const override {
    return std::unexpected(CryptoError::password_required());
  }
  std::expected<bool, CryptoError> authenticate(BytesView) override {
    return std::unexpected(CryptoError::password_required());
  }
  bool opens_without_password() const override { return false; }
  std::uint32_t permissions() const override { return 0; }
  std::string description() const override { return {}; }

 private:
  UnusableEncryption unusable_;
};

}  // namespace

std::unique_ptr<StoreDecryptor> StoreDecryptor::create(const Dictionary& encrypt, const Dictionary& trailer) {
  SecurityState state = open_security(encrypt, trailer);
  if (auto* handler = std::get_if<SecurityHandler>(&state)) {
    return std::make_unique<StandardDecryptor>(std::move(*handler));
  }
  return std::make_unique<UnusableDecryptor>(std::move(std::get<UnusableEncryption>(state)));
}


}  // namespace pagewren::core
