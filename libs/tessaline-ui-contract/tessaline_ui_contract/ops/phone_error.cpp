#include "tessaline_ui_contract/ops/phone_error.hpp"

#include "json/record_impl.hpp"

namespace tessaline_ui_contract::ops::phone {

HttpAnswer PhoneError::http_answer(std::uint16_t status) const { return phone_answer(*this, status); }

}  // namespace tessaline_ui_contract::ops::phone

// The readers and writers of this family's records, compiled once here.
namespace phone = tessaline_ui_contract::ops::phone;
TESSALINE_JSON_COMPILE(phone::PhoneErrorBody);
TESSALINE_JSON_COMPILE(phone::PhoneError);
