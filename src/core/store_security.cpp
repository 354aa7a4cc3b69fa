#include "core/store_security.h"

namespace pagewren::core {

std::unique_ptr<StoreDecryptor> StoreDecryptor::create(const Dictionary& encrypt, const Dictionary& trailer) {
  (void)encrypt;
  (void)trailer;
  return nullptr;
}

}  // namespace pagewren::core
