#pragma once
// The store's side of the security handler: what lives in the decryptor
// slot of a DocumentStore and what the object loader asks of it.
//
// It wraps the standard security handler of core/security.h, which provides
// (namespace pagewren::core):
//   Bytes trailer_file_id(const Dictionary& trailer);
//   Result<EncryptionParams> EncryptionParams::parse(const Dictionary& encrypt, BytesView file_id);
//   std::expected<SecurityHandler, CryptoError> SecurityHandler::create(EncryptionParams);
//   handler.has_file_key(), handler.params() (.v .r .p .key_length
//     .stream_method .string_method .encrypt_metadata),
//   std::expected<bool, CryptoError> handler.authenticate(BytesView password);  // true = owner
//   bool SecurityHandler::opens_without_password(const EncryptionParams&);
//   std::expected<Bytes, CryptoError> handler.decrypt_data(num, gen, BytesView, CryptMethod);
//   bool is_exempt_stream(const Dictionary& stream_dict, bool encrypt_metadata);
//   void decrypt_strings(PdfObject& obj, const SecurityHandler&, num, gen);
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/object.h"

namespace pagewren::core {

// The /Encrypt and /ID entries of the last trailer written in `source` (a
// classic trailer dictionary, or the dictionary of a cross-reference stream)
// that has /Encrypt or /Root, or an empty dictionary. (Trailers with neither,
// such as a linearized file's main trailer, are passed over.) A repair scan rebuilds the table and a trailer
// without them; these entries keep a repaired encrypted document encrypted
// instead of reading its encrypted bytes as plaintext.
Dictionary find_security_entries(BytesView source);

class StoreDecryptor {
 public:
  // The handler for an /Encrypt dictionary and the document's trailer (for
  // the file identifier). A dictionary that names another handler, cannot be
  // read or fails validation still gives a decryptor: the document stays
  // encrypted and every object read fails with read_error(); it is never
  // read as plaintext.
  static std::unique_ptr<StoreDecryptor> create(const Dictionary& encrypt, const Dictionary& trailer);

  virtual ~StoreDecryptor() = default;
  // A copy with the same parameters, file key and role.
  virtual std::unique_ptr<StoreDecryptor> clone() const = 0;

  virtual bool has_file_key() const = 0;
  // Set when the document's security handler cannot be used: the
  // Unsupported error that fails every object read (the /Encrypt object
  // itself excepted).
  virtual std::optional<CoreError> read_error() const { return std::nullopt; }
  // True when a stream with this dictionary is never encrypted (/Type /XRef,
  // or /Metadata while /EncryptMetadata is false).
  virtual bool is_exempt_stream(const Dictionary& stream_dict) const = 0;
  // Decrypts every string inside `obj` (a stream's dictionary included, its
  // body not); strings that fail to decrypt keep their bytes.
  virtual void decrypt_strings(PdfObject& obj, std::uint32_t number, std::uint16_t generation) const = 0;
  // Decrypts a stream body with the stream method.
  virtual std::expected<Bytes, CryptoError> decrypt_stream(std::uint32_t number, std::uint16_t generation,
                                                           BytesView data) const = 0;

  // Encrypts an object about to be written as (number, generation) with the
  // document's own key, as a reader will decrypt it: the strings inside `obj`
  // (a stream's dictionary included) and, when `body` is given, the stream
  // body; an exempt stream is left as it is. Fails without a key.
  virtual std::expected<void, CryptoError> encrypt_for_writing(PdfObject& obj, Bytes* body, std::uint32_t number,
                                                               std::uint16_t generation) const = 0;

  // Checks a password; on success keeps the file key and role and answers
  // true for the owner password. On failure nothing changes.
  virtual std::expected<bool, CryptoError> authenticate(BytesView password) = 0;
  virtual bool opens_without_password() const = 0;
  // /P as its 32 bits.
  virtual std::uint32_t permissions() const = 0;
  // "Standard V{} R{} {}-bit {}".
  virtual std::string description() const = 0;
};

}  // namespace pagewren::core
