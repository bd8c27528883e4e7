/*
 * Compiles the JSON reader and writer of `PersonMessage` in this one source.
 */
#include "tessaline_ui_contract/ops/phone_person_stand_in.hpp"

#include "tessaline_ui_contract/json/record_impl.hpp"

namespace phone = tessaline_ui_contract::ops::phone;
TESSALINE_JSON_COMPILE(phone::PersonMessage);
