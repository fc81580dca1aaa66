#include "common/Conversao.h"

#include "common/Error.h"

#include <charconv>

namespace lumbra {

int StrToInt(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    int value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
        (digits.front() == '-' && digits.size() == 1)) {
        throw Error("'" + std::string(text) + "' não é um valor inteiro válido");
    }
    return value;
}

}  // namespace lumbra
