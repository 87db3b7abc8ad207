#include "service/engine/base64.h"

#include <openssl/evp.h>

namespace zorvic {

std::string EncodeBase64(std::string_view text) {
    // EVP_EncodeBlock writes the whole encoding without line breaks, plus a terminating zero.
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    return out;
}

}  // namespace zorvic
